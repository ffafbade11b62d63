#include "room/ChatSession.h"

#include "room/Frames.h"
#include "room/NetworkThread.h"
#include "room/SessionCore.h"

#include <QDir>
#include <QMutexLocker>
#include <QRecursiveMutex>

// Callbacks run on the network thread while the owner may release the session on its own: the owner's
// release closes the gate, waiting for a callback that is under way, and a closed gate lets none through.
// Recursive, so a callback may release its own session.
struct ChatSessionGate
{
    QRecursiveMutex mutex;
    bool open = true;
};

namespace {

// Replaces callback with one that runs it only while the gate is open, and closedAnswer otherwise.
template<typename R, typename... Args>
void passThroughGate(std::function<R(Args...)> &callback, std::function<R(Args...)> closedAnswer,
                     const std::shared_ptr<ChatSessionGate> &gate)
{
    callback = [gate, inner = std::move(callback), closed = std::move(closedAnswer)](Args... args) -> R {
        QMutexLocker lock(&gate->mutex);
        return gate->open ? inner(args...) : closed(args...);
    };
}

template<auto... Members>
void gateCallbacks(SessionCallbacks &callbacks, const std::shared_ptr<ChatSessionGate> &gate)
{
    // Sized so that a callback added to SessionCallbacks and left off this list fails the build.
    static_assert(sizeof(SessionCallbacks) == sizeof...(Members) * sizeof(std::function<void()>));
    const SessionCallbacks defaults;
    (passThroughGate(callbacks.*Members, defaults.*Members, gate), ...);
}

} // namespace

ChatSession::ChatSession(const QString &outputDir, Callbacks callbacks, bool crossPlatform,
                         const SessionDurations &durations)
    : m_outputDir(outputDir), m_crossPlatform(crossPlatform), m_gate(std::make_shared<ChatSessionGate>())
{
    QDir().mkpath(outputDir); // a failure shows later, when a file cannot be opened
    using C = SessionCallbacks;
    gateCallbacks<&C::onConnected, &C::onText, &C::onIncomingFileStart, &C::onIncomingFileProgress,
                  &C::onIncomingFileComplete, &C::onOutgoingFileProgress, &C::onOutgoingFileComplete,
                  &C::onFileFailed, &C::onXPHello, &C::onXPAck, &C::onXPComplete, &C::onXPCancel, &C::onRoomHello,
                  &C::onRoomRoster, &C::onRoomText, &C::onRoomFileMeta, &C::onRoomBye, &C::onRoomAuth,
                  &C::onPeerHello, &C::onPeerBye, &C::onDisconnected>(callbacks, m_gate);
    auto *core = new SessionCore(outputDir, std::move(callbacks), crossPlatform, durations);
    QObject *context = NetworkThread::context();
    core->moveToThread(NetworkThread::thread());
    m_core = core;
    // Parented on the network thread so a session still open at shutdown is deleted there.
    QMetaObject::invokeMethod(context, [core, context] { core->setParent(context); }, Qt::QueuedConnection);
}

ChatSession::~ChatSession()
{
    {
        QMutexLocker lock(&m_gate->mutex);
        m_gate->open = false;
    }
    post([](SessionCore &core) { core.release(); });
}

std::shared_ptr<ChatSession> ChatSession::create(const QString &outputDir, Callbacks callbacks, bool crossPlatform,
                                                 const SessionDurations &durations)
{
    return std::make_shared<ChatSession>(outputDir, std::move(callbacks), crossPlatform, durations);
}

void ChatSession::post(std::function<void(SessionCore &)> work)
{
    SessionCore *core = m_core.data();
    if (!core)
        return; // the network thread has already shut down
    QMetaObject::invokeMethod(core, [core, work = std::move(work)] { work(*core); }, Qt::QueuedConnection);
}

void ChatSession::start(const QString &host, quint16 port)
{
    post([host, port](SessionCore &core) { core.startGuest(host, port); });
}

void ChatSession::start(qintptr socketDescriptor)
{
    post([socketDescriptor](SessionCore &core) { core.startAccepted(socketDescriptor); });
}

void ChatSession::send(quint8 type, const QByteArray &payload)
{
    post([type, payload](SessionCore &core) { core.enqueueFrame(type, payload); });
}

void ChatSession::send(const RoomHello &record)
{
    send(RoomHello::frameType, jsonData(record));
}

void ChatSession::send(const RoomRoster &record)
{
    send(RoomRoster::frameType, jsonData(record));
}

void ChatSession::send(const RoomText &record)
{
    send(RoomText::frameType, jsonData(record));
}

void ChatSession::send(const RoomFileMeta &record)
{
    send(RoomFileMeta::frameType, jsonData(record));
}

void ChatSession::send(const RoomAuth &record)
{
    send(RoomAuth::frameType, jsonData(record));
}

void ChatSession::sendText(const QString &text)
{
    send(Frames::text, text.toUtf8());
}

void ChatSession::sendRoomBye(const RoomBye &bye, bool close)
{
    const QByteArray payload = jsonData(bye);
    post([payload, close](SessionCore &core) { core.enqueueGoodbye(Frames::roomBye, payload, close); });
}

void ChatSession::sendPeerBye(const QString &reason, bool close)
{
    const QByteArray payload = reason.toUtf8();
    post([payload, close](SessionCore &core) { core.enqueueGoodbye(Frames::peerBye, payload, close); });
}

void ChatSession::sendFile(const QString &path, const QUuid &fileId, const QString &name, qint64 size)
{
    post([path, fileId, name, size](SessionCore &core) { core.enqueueFile(path, fileId, name, size); });
}

void ChatSession::setAcceptsFiles(bool accepts)
{
    post([accepts](SessionCore &core) { core.setAcceptsFiles(accepts); });
}

void ChatSession::requireProof(int frames, std::shared_ptr<UnprovenConnections::Place> place)
{
    post([frames, place = std::move(place)](SessionCore &core) mutable {
        core.limitUntilProven(frames, std::move(place));
    });
}

void ChatSession::markProven()
{
    post([](SessionCore &core) { core.markProven(); });
}

void ChatSession::shareLargeFrameBudget(const LargeFrameBudget &budget)
{
    post([budget](SessionCore &core) { core.shareLargeFrameBudget(budget); });
}

void ChatSession::joinRelayFlow(const RelayFlow &flow)
{
    post([flow](SessionCore &core) { core.joinRelayFlow(flow); });
}

void ChatSession::close()
{
    post([](SessionCore &core) { core.requestClose(); });
}

void ChatSession::dropQueued()
{
    post([](SessionCore &core) { core.dropQueued(); });
}

int ChatSession::openCount()
{
    return SessionCore::liveCount();
}
