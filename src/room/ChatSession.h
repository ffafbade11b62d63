#pragma once

#include "room/CrossPlatformPayloads.h"
#include "room/LargeFrameBudget.h"
#include "room/RelayFlow.h"
#include "room/RoomRecords.h"
#include "room/SessionCallbacks.h"
#include "room/SessionDurations.h"
#include "room/UnprovenConnections.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QtGlobal>
#include <memory>

class SessionCore;
struct ChatSessionGate;

// One framed room-protocol session over one TCP connection. A main-thread facade, held by its owner
// through std::shared_ptr: every call returns at once and posts its work, in call order, to the session's
// core on the network thread, where the socket, the timers and the send queue live and where every
// callback runs.
//
// Outgoing frames, files and goodbyes form one queue with at most one frame in flight; close() overtakes
// that queue. Releasing the last reference drops what is queued after the last goodbye; what comes before
// it, a file under way included, is still written before the goodbye and the close, for at most
// goodbyeQueueLimit: then a file under way is cut and the rest dropped, so the goodbye goes next. Without
// a goodbye, releasing closes after the frame in flight. No callback runs after release: the
// release waits for a callback under way on the network thread, so the owner may free what its callbacks
// use as soon as it has let go of the session.
class ChatSession
{
public:
    using Callbacks = SessionCallbacks;

    // outputDir is created if missing; received files go to receivedFilesDirectory() at each file start.
    ChatSession(const QString &outputDir, Callbacks callbacks, bool crossPlatform,
                const SessionDurations &durations = {});
    ~ChatSession();
    ChatSession(const ChatSession &) = delete;
    ChatSession &operator=(const ChatSession &) = delete;

    static std::shared_ptr<ChatSession> create(const QString &outputDir, Callbacks callbacks, bool crossPlatform,
                                               const SessionDurations &durations = {});

    // Connects to a host (guest side).
    void start(const QString &host, quint16 port);
    // Adopts a socket accepted by a listener (host side). The descriptor is owned by the session from here.
    void start(qintptr socketDescriptor);

    // One frame of any type.
    void send(quint8 type, const QByteArray &payload);
    void send(const RoomHello &record);
    void send(const RoomRoster &record);
    void send(const RoomText &record);
    void send(const RoomFileMeta &record);
    void send(const RoomAuth &record);
    // Plain text frame, for peers that speak no room records.
    void sendText(const QString &text);
    // Goodbyes; with close set, the connection closes once the goodbye is written, and what is queued
    // ahead of it may keep it waiting only for goodbyeQueueLimit. Kept even when the owner releases the
    // session right after the call.
    void sendRoomBye(const RoomBye &bye, bool close);
    void sendPeerBye(const QString &reason, bool close);
    // Streams a local file: start frame, 64 KiB chunks, end frame. Reported through the outgoing file
    // callbacks and onFileFailed under fileId.
    void sendFile(const QString &path, const QUuid &fileId, const QString &name, qint64 size);

    // Whether incoming file frames may create files; false until set. Takes effect between two frames.
    void setAcceptsFiles(bool accepts);

    // Host side: at most `frames` frames are dispatched before markProven(), each of at most
    // SessionLimits::unprovenPayload bytes; a peer that sends more is cut off and the session ends. The
    // place, if any, is held until markProven() or until the connection's descriptor is closed.
    void requireProof(int frames, std::shared_ptr<UnprovenConnections::Place> place = {});
    void markProven();
    // Host side: incoming frames too large for the session's own receive buffer wait, unread, for a share
    // of this budget, and must then arrive in full within largeFrameLimit. Call before start().
    void shareLargeFrameBudget(const LargeFrameBudget &budget);
    // Host side: once the key is proved, this member is read only while the room can relay what it sends,
    // and while its own send queue is full the other members of the flow are not read.
    void joinRelayFlow(const RelayFlow &flow);

    // Stops the timers, drops queued sends, fails a running file, and closes the connection after the
    // frame in flight. Ends the session with "disconnected" unless it ended before.
    void close();
    // Drops the sends still queued and cuts a file under way (reported as failed), leaving the connection
    // open: a goodbye sent next goes out right after the frame in flight instead of behind a long file.
    void dropQueued();

    // Sessions, released or not, whose connection has not finished closing; any thread.
    static int openCount();

    QString outputDir() const { return m_outputDir; }
    bool crossPlatform() const { return m_crossPlatform; }

private:
    void post(std::function<void(SessionCore &)> work);

    QString m_outputDir;
    bool m_crossPlatform;
    QPointer<SessionCore> m_core; // lives on the network thread; deletes itself after release
    std::shared_ptr<ChatSessionGate> m_gate; // closed on release; every callback passes it
};
