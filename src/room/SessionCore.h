#pragma once

#include "room/FrameDispatcher.h"
#include "room/LargeFrameBudget.h"
#include "room/RelayFlow.h"
#include "room/SessionDurations.h"
#include "room/UnprovenConnections.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <QUuid>
#include <deque>
#include <memory>
#include <optional>

class QHostInfo;
class QSocketNotifier;

// The network-thread side of a ChatSession: the connection's descriptor, the receive path, timers and the
// send queue. Every member function runs on the network thread. Deletes itself once its facade has
// released it and its connection is closed.
//
// The descriptor is read and written here directly, for accepted and connecting sockets alike: only
// there does an orderly end of stream look different from a reset.
class SessionCore : public QObject
{
public:
    SessionCore(const QString &outputDir, SessionCallbacks callbacks, bool crossPlatform,
                const SessionDurations &durations);
    ~SessionCore() override;

    void startGuest(const QString &host, quint16 port);
    void startAccepted(qintptr descriptor);
    void enqueueFrame(quint8 type, const QByteArray &payload);
    void enqueueGoodbye(quint8 type, const QByteArray &payload, bool close);
    void enqueueFile(const QString &path, const QUuid &fileId, const QString &name, qint64 size);
    void setAcceptsFiles(bool accepts);
    void limitUntilProven(int frames, std::shared_ptr<UnprovenConnections::Place> place);
    void shareLargeFrameBudget(const LargeFrameBudget &budget);
    void joinRelayFlow(RelayFlow flow);
    void markProven();
    void requestClose();
    void dropQueued();
    void release();

    // Cores not yet deleted, on any thread: connections still open or closing.
    static int liveCount();

private:
    // The connection's life. Whether the session has ended (onDisconnected reported) is apart from it:
    // a session ends once, at any point, and its connection is closed when the owner says so.
    enum class Link {
        idle,       // not started
        connecting, // looking up the host or waiting for the connect
        open,       // reading and sending
        closing,    // no new sends; what is queued before the close still goes out, then the write side shuts
        lingering,  // write side shut: incoming bytes are dropped until the peer's end, so ours is not reset
        closed,     // descriptor closed
    };

    struct Job
    {
        enum Kind { frame, heartbeat, goodbye, file } kind = frame;
        quint8 type = 0;
        QByteArray payload;
        bool closeAfter = false;
        QString path;
        QUuid fileId;
        QString name;
        qint64 size = 0;
    };

    struct OutgoingFile
    {
        enum Stage { started, chunkSent, keepaliveSent, endSent };
        QUuid id;
        std::unique_ptr<QFile> file;
        qint64 size = 0; // as announced in the file start: no more is sent, and less fails the file
        Stage stage = started;
        qint64 lastChunk = 0;
        qint64 sent = 0;
        qint64 reported = 0;
        QCryptographicHash checksum{QCryptographicHash::Sha256};
        QElapsedTimer keepalive;
    };

    // The one frame in flight: header and payload, written until the kernel has taken all of it.
    struct InFlight
    {
        bool active = false;
        char header[5] = {};
        QByteArray owned;      // the payload, unless it is a file chunk
        QByteArrayView payload;
        qsizetype written = 0;
    };

    void connectTo(const QHostAddress &address, quint16 port);
    void adopt(int fd);
    void connectFinished();
    void becomeReady();
    void readTurn();
    void scheduleReadTurn();
    void resumeReading();
    void timeLargeFrame();
    bool passRelayGate(quint8 type, qsizetype payloadSize);
    void updateRelayFullness();
    void leaveRelayFlow();
    void evicted();
    void dropIncoming();
    void writable();
    void pump();
    void schedulePump();
    bool writeInFlight();
    qint64 unsentBytes() const;
    void watchProgress();
    void checkProgress();
    void startFrame(quint8 type, QByteArray owned, QByteArrayView payload);
    bool nextWork();
    void startFile(const Job &job);
    void advanceFile();
    void reportFileProgress();
    void failQueuedFiles(const QString &reason);
    void end(const QString &reason);
    void endAndAbort(const QString &reason);
    void beginClosing();
    void shutDownWrite();
    void closeDescriptor(bool reset);
    void armDrainDeadline();
    void armGoodbyeDeadline();
    void cutAheadOfGoodbye();
    void deleteIfDone();
    bool sending() const { return m_link == Link::open || m_link == Link::closing; }
    const SessionCallbacks &callbacks() const { return m_dispatcher.callbacks(); }

    SessionDurations m_durations;
    bool m_crossPlatform;
    FrameDispatcher m_dispatcher;
    Link m_link = Link::idle;
    std::optional<QString> m_endReason; // set once the session has ended
    bool m_released = false;
    bool m_peerEnded = false; // the read side is done: end of stream or error seen

    int m_fd = -1;
    // Held until the key is proved or the descriptor is closed.
    std::shared_ptr<UnprovenConnections::Place> m_unprovenPlace;
    QSocketNotifier *m_readNotifier = nullptr; // children; deleted later, as they may be signalling
    QSocketNotifier *m_writeNotifier = nullptr;
    int m_lookupId = -1;
    quint16 m_port = 0;

    QTimer m_heartbeat;
    QTimer m_liveness;
    QTimer m_drainDeadline;
    QTimer m_goodbyeDeadline;
    QTimer m_progressWatch; // runs while the kernel holds bytes the peer has not acknowledged
    QTimer m_largeFrameDeadline;
    QTimer m_holdDeadline;
    quint64 m_timedLargeFrame = 0; // the dispatcher's number of the large frame the deadline is for
    QElapsedTimer m_lastInbound;
    qint64 m_sentBytes = 0;  // handed to the kernel, in all
    qint64 m_ackedBytes = 0; // of those, acknowledged by the peer when last looked at
    QElapsedTimer m_sinceProgress; // since the peer last took something, or nothing waited for it

    std::unique_ptr<RelayFlow::Member> m_relay; // from joinRelayFlow() until the session ends or closes
    bool m_relayFull = false;  // this session holds the other members back
    bool m_holdExpired = false; // it held them for relayHoldLimit and has not drained since

    std::deque<Job> m_queue;
    qint64 m_queuedBytes = 0;
    InFlight m_out;
    std::unique_ptr<OutgoingFile> m_file;
    QByteArray m_chunkBuffer; // outgoing file chunks, reused
    bool m_heartbeatQueued = false;
    bool m_pumping = false;
    bool m_pumpScheduled = false;
    bool m_readScheduled = false;
};
