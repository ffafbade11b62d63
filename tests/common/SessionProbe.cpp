/*
 * Turns session callbacks into a list of events that a test can wait for, and sets up the sockets
 * such a session runs on. Callbacks append under m_mutex from the session's thread, while the test
 * thread reads copies, so no reader holds a reference into the list. sessionWithPeer() joins the
 * pieces: it connects a peer to a temporary listener, hands the accepted descriptor to a new
 * session and waits for its "connected" event.
 */
#include "SessionProbe.h"

#include "TestPeer.h"

#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

void SessionProbe::record(Event event)
{
    QMutexLocker lock(&m_mutex);
    m_events.append(std::move(event));
}

// The lambdas capture this probe, so it must outlive every call the session makes to them.
ChatSession::Callbacks SessionProbe::callbacks()
{
    ChatSession::Callbacks c;
    c.onConnected = [this] { record({QStringLiteral("connected"), {}, {}, 0, {}}); };
    c.onText = [this](const QString &t) { record({QStringLiteral("text"), t, {}, 0, {}}); };
    c.onIncomingFileStart = [this](const QString &name, qint64 size) {
        // The session expects the receiver to name the transfer, so the id made here is both
        // recorded and returned; a test finds the later progress and completion events by it.
        const QUuid id = QUuid::createUuid();
        record({QStringLiteral("incomingFileStart"), name, id, size, {}});
        return id;
    };
    c.onIncomingFileProgress = [this](const QUuid &id, qint64 n) {
        record({QStringLiteral("incomingFileProgress"), {}, id, n, {}});
    };
    c.onIncomingFileComplete = [this](const QUuid &id, const QString &path) {
        record({QStringLiteral("incomingFileComplete"), path, id, 0, {}});
    };
    c.onOutgoingFileProgress = [this](const QUuid &id, qint64 n) {
        record({QStringLiteral("outgoingFileProgress"), {}, id, n, {}});
    };
    c.onOutgoingFileComplete = [this](const QUuid &id) {
        record({QStringLiteral("outgoingFileComplete"), {}, id, 0, {}});
    };
    c.onFileFailed = [this](const QUuid &id, const QString &m) { record({QStringLiteral("fileFailed"), m, id, 0, {}}); };
    c.onXPHello = [this](const XPlatHello &r) { record({QStringLiteral("xpHello"), {}, {}, 0, r}); };
    c.onXPAck = [this](const XPlatAck &r) { record({QStringLiteral("xpAck"), {}, {}, 0, r}); };
    c.onXPComplete = [this](const XPlatComplete &r) { record({QStringLiteral("xpComplete"), {}, {}, 0, r}); };
    c.onXPCancel = [this](const XPlatCancel &r) { record({QStringLiteral("xpCancel"), {}, {}, 0, r}); };
    c.onRoomHello = [this](const RoomHello &r) { record({QStringLiteral("roomHello"), {}, {}, 0, r}); };
    c.onRoomRoster = [this](const RoomRoster &r) { record({QStringLiteral("roomRoster"), {}, {}, 0, r}); };
    c.onRoomText = [this](const RoomText &r) { record({QStringLiteral("roomText"), {}, {}, 0, r}); };
    c.onRoomFileMeta = [this](const RoomFileMeta &r) { record({QStringLiteral("roomFileMeta"), {}, {}, 0, r}); };
    c.onRoomBye = [this](const RoomBye &r) { record({QStringLiteral("roomBye"), {}, {}, 0, r}); };
    c.onRoomAuth = [this](const RoomAuth &r) { record({QStringLiteral("roomAuth"), {}, {}, 0, r}); };
    c.onPeerHello = [this](const QString &name) { record({QStringLiteral("peerHello"), name, {}, 0, {}}); };
    c.onPeerBye = [this](const QString &reason) { record({QStringLiteral("peerBye"), reason, {}, 0, {}}); };
    c.onDisconnected = [this](const QString &reason) { record({QStringLiteral("disconnected"), reason, {}, 0, {}}); };
    return c;
}

QList<SessionProbe::Event> SessionProbe::events() const
{
    QMutexLocker lock(&m_mutex);
    return m_events;
}

QList<SessionProbe::Event> SessionProbe::events(const QString &kind) const
{
    QMutexLocker lock(&m_mutex);
    QList<Event> out;
    for (const Event &e : m_events) {
        if (e.kind == kind)
            out.append(e);
    }
    return out;
}

int SessionProbe::count(const QString &kind) const
{
    // Takes no lock itself: events() does, and QMutex is not recursive, so locking here as well
    // would deadlock.
    return int(events(kind).size());
}

std::optional<SessionProbe::Event> SessionProbe::last(const QString &kind) const
{
    // Works on one snapshot, so an event arriving or a clear() in between cannot upset the empty
    // check.
    const auto list = events(kind);
    if (list.isEmpty())
        return std::nullopt;
    return list.last();
}

bool SessionProbe::waitFor(const QString &kind, int n, int timeoutMs) const
{
    // Counts everything since construction or the last clear(), so an event that came before the
    // call satisfies it at once. To wait for a second "roomText", pass n = 2 or clear first.
    return QTest::qWaitFor([&] { return count(kind) >= n; }, timeoutMs);
}

void SessionProbe::clear()
{
    QMutexLocker lock(&m_mutex);
    m_events.clear();
}

DescriptorServer::DescriptorServer()
{
    // Port 0 lets the system choose a free port, which callers read with serverPort().
    listen(QHostAddress::LocalHost, 0);
    // The descriptor exists only once listening has begun, and accepted sockets inherit these
    // buffer sizes.
    fixSocketBuffers(socketDescriptor());
}

qintptr DescriptorServer::take(int timeoutMs)
{
    if (!QTest::qWaitFor([this] { return !m_fds.isEmpty(); }, timeoutMs))
        return -1;
    // Oldest first; the descriptor leaves the list, and closing it becomes the caller's job.
    return m_fds.takeFirst();
}

int rawConnect(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Must precede connect(), because the TCP window scale is settled in the handshake.
    fixSocketBuffers(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::shared_ptr<ChatSession> sessionWithPeer(const QString &dir, SessionProbe &probe, TestPeer &peer,
                                             const PeerSessionOptions &options)
{
    // Needed only until the descriptor is taken; an accepted socket lives on after its listener
    // closes.
    DescriptorServer server;
    if (!peer.connectTo(server.serverPort()))
        return nullptr;
    auto session = ChatSession::create(dir, probe.callbacks(), options.crossPlatform, options.durations);
    // Set before start(), so the choice holds from the first frame the session reads.
    session->setAcceptsFiles(options.acceptsFiles);
    session->start(server.take());
    // A probe that still holds a "connected" event from an earlier session would pass this wait
    // immediately, so clear it before reuse.
    return probe.waitFor("connected") ? session : nullptr;
}
