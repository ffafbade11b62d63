#pragma once

#include "room/FrameDispatcher.h"
#include "room/SessionDurations.h"

#include <QAbstractSocket>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <deque>
#include <memory>

class QTcpSocket;

// The network-thread side of a ChatSession: socket, receive path, timers and the send queue. Every
// member function runs on the network thread. Deletes itself once its facade has released it and its
// connection is closed.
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
    void requestClose();
    void release();

private:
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
        Stage stage = started;
        qint64 lastChunk = 0;
        qint64 sent = 0;
        QCryptographicHash checksum{QCryptographicHash::Sha256};
        QElapsedTimer keepalive;
    };

    void attachSocket();
    void becomeReady();
    void readAvailable();
    qint64 receive(char *into, qint64 size);
    qsizetype bufferedFrameSize() const;
    void compactReadBuffer();
    void socketError(QAbstractSocket::SocketError error);
    void socketDisconnected();
    void bytesWritten();
    void pump();
    void noteSynchronousDrain();
    void startFile(const Job &job);
    void advanceFile();
    QString sendFailure() const;
    bool writeFrame(quint8 type, QByteArrayView payload);
    void end(const QString &reason);
    void failQueuedFiles(const QString &reason);
    void closeConnection();
    void armDrainDeadline();
    void deleteIfDone();
    const SessionCallbacks &callbacks() const { return m_dispatcher.callbacks(); }

    SessionDurations m_durations;
    bool m_crossPlatform;
    FrameDispatcher m_dispatcher;
    QTcpSocket *m_socket = nullptr;
    QTimer m_heartbeat;
    QTimer m_liveness;
    QTimer m_drainDeadline;
    QElapsedTimer m_lastInbound;
    QByteArray m_readBuffer;
    qsizetype m_readStart = 0; // a partial frame waits at [m_readStart, m_readEnd) of m_readBuffer
    qsizetype m_readEnd = 0;
    QByteArray m_chunkBuffer; // outgoing file chunks, reused

    std::deque<Job> m_queue;
    std::unique_ptr<OutgoingFile> m_file;
    bool m_heartbeatQueued = false;
    bool m_inFlight = false;
    bool m_ready = false;
    bool m_readsDescriptor = false; // Qt buffers this socket: read past it, see startAccepted()
    bool m_ended = false;
    QString m_endReason;
    bool m_closeRequested = false;   // close() or a goodbye's close: no more sends
    bool m_closeAfterDrain = false;  // close once the frame in flight has drained
    bool m_released = false;
    bool m_pumping = false;
    bool m_pumpScheduled = false;
};
