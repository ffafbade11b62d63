#include "room/ChatSession.h"

#include "room/Frames.h"
#include "room/NetworkThread.h"
#include "room/SessionCore.h"

#include <QDir>

ChatSession::ChatSession(const QString &outputDir, Callbacks callbacks, bool crossPlatform,
                         const SessionDurations &durations)
    : m_outputDir(outputDir), m_crossPlatform(crossPlatform)
{
    QDir().mkpath(outputDir); // a failure shows later, when a file cannot be opened
    auto *core = new SessionCore(outputDir, std::move(callbacks), crossPlatform, durations);
    QObject *context = NetworkThread::context();
    core->moveToThread(NetworkThread::thread());
    m_core = core;
    // Parented on the network thread so a session still open at shutdown is deleted there.
    QMetaObject::invokeMethod(context, [core, context] { core->setParent(context); }, Qt::QueuedConnection);
}

ChatSession::~ChatSession()
{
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

void ChatSession::close()
{
    post([](SessionCore &core) { core.requestClose(); });
}
