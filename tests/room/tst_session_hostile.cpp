// Sessions against peers that flood, stop reading, vanish or reset, over loopback sockets.
#include "common/SessionProbe.h"
#include "common/TestPeer.h"
#include "room/ChatSession.h"
#include "room/Frames.h"
#include "room/LargeFrameBudget.h"
#include "room/NetworkThread.h"
#include "room/RelayFlow.h"
#include "room/ReceivedFolder.h"
#include "room/SessionLimits.h"
#include "room/UnprovenConnections.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <numeric>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The peer's end of a connection: orderly (FIN, with shutdown so unread bytes cannot turn it into a reset)
// or a reset (RST, through a zero linger).
void endPeer(TestPeer &peer, bool reset)
{
    const int fd = int(peer.socket()->socketDescriptor());
    if (reset) {
        const linger abortive{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        peer.abort();
    } else {
        ::shutdown(fd, SHUT_WR);
    }
}

// The seconds an "acknowledged nothing" reason quotes; -1 for any other reason.
double quotedWait(const QString &reason)
{
    static const QRegularExpression form(
        QStringLiteral("^connection lost: the other device acknowledged nothing for (\\d+(\\.\\d)?) s$"));
    const QRegularExpressionMatch match = form.match(reason);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

// A blocking socket to 127.0.0.1:port whose receive buffer is as small as the kernel allows, set before the
// connection so that even its first window is small; -1 on failure.
int smallWindowConnect(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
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

const QString resetReason = QStringLiteral("receive failed: Connection reset by peer");
const QString closedReason = QStringLiteral("peer closed the connection");

} // namespace

class TestSessionHostile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QList<int> m_clientFds;

    std::shared_ptr<ChatSession> hostWithPeer(SessionProbe &probe, TestPeer &peer,
                                              const SessionDurations &durations = {})
    {
        return sessionWithPeer(m_dir.path(), probe, peer, {false, false, durations});
    }

    // A descriptor accepted by the server for a connection from the given loopback address; -1 on failure.
    qintptr connectFrom(DescriptorServer &server, const char *source)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &address.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        address.sin_port = htons(server.serverPort());
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        m_clientFds.append(fd);
        return server.take();
    }

    // A host's session of a member that has proved the key, its large frames under the budget.
    std::shared_ptr<ChatSession> memberSession(SessionProbe &probe, TestPeer &peer, const LargeFrameBudget &budget,
                                               const SessionDurations &durations = {})
    {
        DescriptorServer server;
        if (!peer.connectTo(server.serverPort()))
            return nullptr;
        auto session = ChatSession::create(m_dir.path(), probe.callbacks(), false, durations);
        session->requireProof(4);
        session->markProven();
        session->shareLargeFrameBudget(budget);
        session->start(server.take());
        return probe.waitFor("connected") ? session : nullptr;
    }

    // A host's session of a joiner that may send 4 frames before the proof, proven already or not.
    std::shared_ptr<ChatSession> joinerSession(SessionProbe &probe, TestPeer &peer, bool proven)
    {
        DescriptorServer server;
        if (!peer.connectTo(server.serverPort()))
            return nullptr;
        auto session = ChatSession::create(m_dir.path(), probe.callbacks(), false);
        session->requireProof(4);
        if (proven)
            session->markProven();
        session->start(server.take());
        return session;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        setReceivedFolder(m_dir.path());
    }

    void cleanupTestCase()
    {
        for (int fd : std::as_const(m_clientFds))
            ::close(fd);
    }

    void defaults()
    {
        QCOMPARE(SessionLimits::unprovenFrames, 32);
        QCOMPARE(SessionLimits::sendQueueBytes, 64 * 1024 * 1024);
        QCOMPARE(SessionLimits::relayQueueFull, 16 * 1024 * 1024);
        QCOMPARE(SessionLimits::relayQueueResume, 8 * 1024 * 1024);
        QCOMPARE(SessionLimits::relayInTransitBytes, 16 * 1024 * 1024);
        QCOMPARE(SessionDurations{}.relayHoldLimit, 30000ms);
        QCOMPARE(SessionLimits::unprovenConnectionsPerSource, 16);
        QCOMPARE(SessionLimits::unprovenConnections, 256);
        QCOMPARE(SessionLimits::unprovenPayload, 64u * 1024);
        QCOMPARE(SessionDurations{}.unprovenLingerLimit, 2000ms);
        QCOMPARE(SessionLimits::unprovenEvictionsPending, 16);
        QCOMPARE(SessionLimits::largeFrameBudget, 96 * 1024 * 1024);
        QCOMPARE(SessionDurations{}.largeFrameLimit, 60000ms);
    }

    // One peer streaming tiny frames as fast as it can does not hold up another session: the network
    // thread serves each a bounded amount per turn.
    void aFloodingPeerDoesNotStallTheOthers()
    {
        DescriptorServer server;
        constexpr int floodFrames = 2'000'000;
        const int floodFd = rawConnect(server.serverPort());
        QVERIFY(floodFd >= 0);
        const qintptr floodSide = server.take();
        std::thread flooder([floodFd] {
            QByteArray block;
            for (int i = 0; i < 10'000; ++i)
                block += testFrame(Frames::text, "x");
            for (int sent = 0; sent < floodFrames; sent += 10'000) {
                for (qsizetype done = 0; done < block.size();) {
                    const ssize_t n = ::send(floodFd, block.constData() + done, size_t(block.size() - done), MSG_NOSIGNAL);
                    if (n <= 0)
                        return;
                    done += n;
                }
            }
        });
        std::atomic<int> flooded{0};
        std::atomic<int> floodedWhenOtherSpoke{-1};
        ChatSession::Callbacks floodCallbacks;
        floodCallbacks.onText = [&](const QString &) { ++flooded; };
        ChatSession::Callbacks otherCallbacks;
        otherCallbacks.onText = [&](const QString &) { floodedWhenOtherSpoke = flooded.load(); };

        auto floodSession = ChatSession::create(m_dir.path(), floodCallbacks, false);
        floodSession->start(floodSide);
        QVERIFY(QTest::qWaitFor([&] { return flooded > 0; }, 10000));
        // The other member starts speaking while the flood is under way.
        TestPeer member;
        QVERIFY(member.connectTo(server.serverPort()));
        auto other = ChatSession::create(m_dir.path(), otherCallbacks, false);
        other->start(server.take());
        member.sendFrame(Frames::text, "hello");
        QVERIFY(QTest::qWaitFor([&] { return floodedWhenOtherSpoke >= 0; }, 30000));
        QVERIFY2(floodedWhenOtherSpoke < floodFrames / 2, qPrintable(QString::number(floodedWhenOtherSpoke)));
        ::shutdown(floodFd, SHUT_RDWR);
        flooder.join();
        ::close(floodFd);
    }

    void framesBeforeTheProofAreBounded_data()
    {
        QTest::addColumn<bool>("proven");
        QTest::newRow("never proven: cut off") << false;
        QTest::newRow("proven: no limit") << true;
    }

    void framesBeforeTheProofAreBounded()
    {
        QFETCH(bool, proven);
        SessionProbe probe;
        TestPeer peer;
        auto session = joinerSession(probe, peer, proven);
        QVERIFY(session);
        QByteArray burst;
        for (int i = 0; i < 100; ++i)
            burst += testFrame(Frames::text, QByteArray::number(i));
        peer.sendRaw(burst);
        if (proven) {
            QVERIFY(probe.waitFor("text", 100));
            QCOMPARE(probe.count("disconnected"), 0);
            return;
        }
        QVERIFY(probe.waitFor("disconnected"));
        QCOMPARE(probe.last("disconnected")->text, QString("too many frames before the room key was proved"));
        QCOMPARE(probe.count("text"), 4);
        QVERIFY(peer.waitForDisconnected());
    }

    // Before the proof a header may announce at most 64 KiB; a larger one resets the connection at once,
    // before its payload arrives. After the proof the usual 8 MiB limit holds.
    void payloadsBeforeTheProofAreSmall_data()
    {
        QTest::addColumn<bool>("proven");
        QTest::addColumn<quint32>("length");
        QTest::addColumn<bool>("cut");
        QTest::newRow("64 KiB before") << false << 64u * 1024 << false;
        QTest::newRow("one byte more before") << false << 64u * 1024 + 1 << true;
        QTest::newRow("8 MiB before") << false << Frames::maxPayload << true;
        QTest::newRow("1 MiB after") << true << 1024u * 1024 << false;
    }
    void payloadsBeforeTheProofAreSmall()
    {
        QFETCH(bool, proven);
        QFETCH(quint32, length);
        QFETCH(bool, cut);
        SessionProbe probe;
        TestPeer peer;
        auto session = joinerSession(probe, peer, proven);
        QVERIFY(session);
        QByteArray header(5, 0);
        header[0] = char(Frames::text);
        qToBigEndian<quint32>(length, header.data() + 1);
        peer.sendRaw(header); // the payload never comes: only its announcement
        if (!cut) {
            peer.sendRaw(QByteArray(qsizetype(length), 'x'));
            QVERIFY(probe.waitFor("text"));
            QCOMPARE(probe.count("disconnected"), 0);
            return;
        }
        QVERIFY(probe.waitFor("disconnected"));
        QCOMPARE(probe.last("disconnected")->text,
                 QStringLiteral("frame too large: %1 bytes announced, the limit is 65536 bytes").arg(length));
        QVERIFY(peer.waitForDisconnected());
        QCOMPARE(probe.count("text"), 0);
    }

    // A turned-away joiner that holds its socket open still counts against its address until the host
    // resets it, a short while after the goodbye went out; a proven one stops counting at once.
    void anUnprovenConnectionCountsUntilItsDescriptorCloses()
    {
        DescriptorServer server;
        UnprovenConnections unproven;
        const QHostAddress local(QHostAddress::LocalHost);

        // The turned-away peer never reads past the goodbye and never closes its end.
        SessionProbe rejectedProbe, provenProbe;
        const int rejectedPeer = rawConnect(server.serverPort());
        QVERIFY(rejectedPeer >= 0);
        m_clientFds.append(rejectedPeer);
        auto rejected = ChatSession::create(m_dir.path(), rejectedProbe.callbacks(), false);
        const qintptr rejectedFd = server.take();
        rejected->requireProof(4, unproven.take(rejectedFd));
        rejected->start(rejectedFd);
        TestPeer provenPeer;
        QVERIFY(provenPeer.connectTo(server.serverPort()));
        auto proven = ChatSession::create(m_dir.path(), provenProbe.callbacks(), false);
        const qintptr provenFd = server.take();
        proven->requireProof(4, unproven.take(provenFd));
        proven->start(provenFd);
        QCOMPARE(unproven.count(local), 2);

        proven->markProven();
        QTRY_COMPARE(unproven.count(local), 1);

        // Turned away as the store does it: a goodbye, then the store lets go at once.
        const QByteArray big = testFrame(Frames::text, QByteArray(60'000, 'x'));
        QCOMPARE(::send(rejectedPeer, big.constData(), size_t(big.size()), MSG_NOSIGNAL), ssize_t(big.size()));
        QVERIFY(rejectedProbe.waitFor("text"));
        rejected->sendPeerBye(QStringLiteral("go away"), true);
        rejected.reset();
        const timeval wait{10, 0};
        ::setsockopt(rejectedPeer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char header[5];
        QCOMPARE(::recv(rejectedPeer, header, sizeof header, MSG_WAITALL), ssize_t(sizeof header));
        QCOMPARE(quint8(header[0]), Frames::peerBye);
        // The goodbye is out and the host shut its side, yet the descriptor stays until the linger ends.
        QCOMPARE(unproven.count(local), 1);
        // Reset after the 2 s linger, well before the 10 s bound of a goodbye to a peer that does not read.
        QTRY_COMPARE_WITH_TIMEOUT(unproven.total(), 0, 7000);
        QCOMPARE(provenProbe.count("disconnected"), 0);
    }

    // At most perSource unproven connections from one address and total from all. With every place taken, a
    // newcomer from an address holding fewer takes the place of the oldest connection of the address
    // holding the most; that one counts in all until it is let go, and while a few wait for that only an
    // address holding none may take more.
    void unprovenConnectionsAreCappedAndNewcomersTakePlaces()
    {
        DescriptorServer server;
        UnprovenConnections unproven(2, 3, 1);
        QList<std::shared_ptr<UnprovenConnections::Place>> places;
        QList<int> evicted;
        const auto take = [&](const char *source) -> int {
            const qintptr fd = connectFrom(server, source);
            if (fd < 0)
                return -2;
            auto place = unproven.take(fd);
            if (!place)
                return -1;
            const int index = int(places.size());
            place->onEvicted([&evicted, index] { evicted.append(index); });
            places.append(std::move(place));
            return index;
        };
        const QHostAddress two("127.0.0.2"), three("127.0.0.3"), four("127.0.0.4");

        QCOMPARE(take("127.0.0.2"), 0);
        QCOMPARE(take("127.0.0.2"), 1);
        QCOMPARE(take("127.0.0.2"), -1); // a third from one address, places free or not
        QCOMPARE(take("127.0.0.3"), 2);  // three in all now
        QVERIFY(evicted.isEmpty());

        QCOMPARE(take("127.0.0.3"), 3); // .3 holds fewer than .2: .2's oldest goes
        QCOMPARE(evicted, QList<int>{0});
        QVERIFY(places[0]->evicted() && !places[1]->evicted());
        QCOMPARE(unproven.count(two), 1);
        QCOMPARE(unproven.count(three), 2);
        QCOMPARE(unproven.total(), 4); // until the evicted one is let go

        QCOMPARE(take("127.0.0.2"), -1); // holds fewer, but one eviction already waits to close
        QCOMPARE(take("127.0.0.4"), 4);  // holds none: takes .3's oldest all the same
        QCOMPARE(evicted, (QList<int>{0, 2}));
        QCOMPARE(unproven.total(), 5);
        places[0].reset();
        places[2].reset();
        QCOMPARE(unproven.total(), 3);

        QCOMPARE(take("127.0.0.2"), -1); // every address holds one: none holds more than the newcomer's
        QCOMPARE(unproven.count(two), 1);
        QCOMPARE(unproven.count(three), 1);
        QCOMPARE(unproven.count(four), 1);

        // The oldest of the places held one to an address goes; a session that asks after its place was
        // taken is told at once.
        QCOMPARE(take("127.0.0.5"), 5);
        QCOMPARE(evicted, (QList<int>{0, 2, 1}));
        bool told = false;
        places[1]->onEvicted([&told] { told = true; });
        QVERIFY(told);
        places.clear();
        QCOMPARE(unproven.total(), 0);
    }

    // The session of an evicted place is reset at once, without a goodbye, and lets its place go.
    void anEvictedConnectionIsResetAtOnce()
    {
        DescriptorServer server;
        UnprovenConnections unproven(16, 1);
        SessionProbe probe;
        const qintptr oldFd = connectFrom(server, "127.0.0.2");
        QVERIFY(oldFd >= 0);
        const int oldPeer = m_clientFds.last();
        auto old = ChatSession::create(m_dir.path(), probe.callbacks(), false);
        old->requireProof(4, unproven.take(oldFd));
        old->start(oldFd);
        QVERIFY(probe.waitFor("connected"));

        auto newcomer = unproven.take(connectFrom(server, "127.0.0.3"));
        QVERIFY(newcomer);
        QVERIFY(probe.waitFor("disconnected"));
        QCOMPARE(probe.last("disconnected")->text, QString("turned away: a newcomer took the place of this connection"));
        QTRY_COMPARE(unproven.total(), 1);
        const timeval wait{10, 0};
        ::setsockopt(oldPeer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char bytes[65536];
        ssize_t n = 0;
        while ((n = ::recv(oldPeer, bytes, sizeof bytes, 0)) > 0) {
        }
        QCOMPARE(n, ssize_t(-1));
        QCOMPARE(errno, ECONNRESET);
        QCOMPARE(probe.count("peerBye"), 0);
    }

    // Shares are granted in the order they were asked for, as the bytes come back; a share larger than
    // the whole budget waits until nothing else is held; one dropped while waiting gives up its place.
    void theLargeFrameBudgetGrantsInOrder()
    {
        LargeFrameBudget budget(100);
        QList<int> granted;
        const auto ask = [&](qint64 bytes, int name) {
            return budget.request(bytes, [&granted, name] { granted.append(name); });
        };
        auto a = ask(60, 1);
        auto b = ask(40, 2);
        QVERIFY(a->granted() && b->granted());
        auto c = ask(30, 3);
        auto d = ask(150, 4);
        auto e = ask(10, 5); // would fit once c is in, but waits behind d
        QVERIFY(!c->granted() && !d->granted() && !e->granted());
        QCOMPARE(budget.waiting(), 3);
        b.reset();
        QCOMPARE(granted, QList<int>{3});
        QCOMPARE(budget.inUse(), 90);
        d.reset(); // gives up its place: e is next and fits
        QCOMPARE(granted, (QList<int>{3, 5}));
        QCOMPARE(budget.inUse(), 100);
        auto f = ask(150, 6);
        a.reset();
        c.reset();
        QCOMPARE(granted, (QList<int>{3, 5}));
        e.reset();
        QCOMPARE(granted, (QList<int>{3, 5, 6}));
        QCOMPARE(budget.inUse(), 150);
        QVERIFY(!ask(1, 7)->granted());
        f.reset();
        QCOMPARE(budget.inUse(), 0);
        QCOMPARE(budget.waiting(), 0);
    }

    // Members that send all but the last byte of large frames hold at most the budget: the rest wait,
    // unread, and get their share as frames complete or their sessions end. Another member's texts pass
    // meanwhile.
    void partialLargeFramesWaitForTheBudget()
    {
        constexpr qsizetype frameSize = Frames::headerSize + 1024 * 1024;
        LargeFrameBudget budget(2 * frameSize);
        QByteArray frame = testFrame(Frames::text, QByteArray(frameSize - Frames::headerSize, 'f'));
        SessionProbe probes[5];
        TestPeer peers[5];
        std::shared_ptr<ChatSession> sessions[5];
        for (int i = 0; i < 5; ++i) {
            sessions[i] = memberSession(probes[i], peers[i], budget);
            QVERIFY(sessions[i]);
        }
        // Sent one after the other, so the first two hold the budget and the next two wait in order.
        for (int i = 0; i < 4; ++i) {
            peers[i].sendRaw(frame.first(frame.size() - 1));
            if (i < 2)
                QTRY_COMPARE(budget.inUse(), (i + 1) * frameSize);
            else
                QTRY_COMPARE(budget.waiting(), i - 1);
        }
        peers[4].sendFrame(Frames::text, "still flowing");
        QVERIFY(probes[4].waitFor("text"));

        peers[0].sendRaw(frame.last(1));
        QVERIFY(probes[0].waitFor("text"));
        QTRY_COMPARE(budget.waiting(), 1); // the third got the first one's share
        QCOMPARE(budget.inUse(), 2 * frameSize);
        peers[2].sendRaw(frame.last(1));
        QVERIFY(probes[2].waitFor("text"));

        endPeer(peers[1], true); // a holder goes: the fourth gets its share
        QVERIFY(probes[1].waitFor("disconnected"));
        QTRY_COMPARE(budget.waiting(), 0);
        peers[3].sendRaw(frame.last(1));
        QVERIFY(probes[3].waitFor("text"));
        QTRY_COMPARE(budget.inUse(), 0);
        for (int i : {0, 2, 3})
            QCOMPARE(probes[i].last("text")->text.size(), frameSize - Frames::headerSize);
        QCOMPARE(probes[4].count("disconnected"), 0);
    }

    // A frame holding a share must arrive in full within the limit, counted from when it got the share,
    // not from when it began waiting for one.
    void aLargeFrameLeftHalfSentEndsItsSession()
    {
        constexpr qsizetype frameSize = Frames::headerSize + 1024 * 1024;
        LargeFrameBudget budget(frameSize);
        SessionDurations durations;
        durations.largeFrameLimit = 3s;
        const QByteArray frame = testFrame(Frames::text, QByteArray(frameSize - Frames::headerSize, 'f'));
        SessionProbe stalled, waiting;
        TestPeer stalledPeer, waitingPeer;
        auto first = memberSession(stalled, stalledPeer, budget, durations);
        auto second = memberSession(waiting, waitingPeer, budget, durations);
        QVERIFY(first && second);
        QElapsedTimer clock;
        clock.start();
        stalledPeer.sendRaw(frame.first(frameSize / 2));
        QTRY_COMPARE(budget.inUse(), frameSize);
        waitingPeer.sendRaw(frame.first(frame.size() - 1));
        QTRY_COMPARE(budget.waiting(), 1);

        QVERIFY(stalled.waitFor("disconnected", 1, 20000));
        QVERIFY2(clock.elapsed() >= 2900, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(stalled.last("disconnected")->text, QString("receive failed: a large frame was still incomplete after 3 s"));
        QVERIFY(stalledPeer.waitForDisconnected());
        QTRY_COMPARE(budget.waiting(), 0);
        waitingPeer.sendRaw(frame.last(1));
        QVERIFY(waiting.waitFor("text"));
        QCOMPARE(waiting.count("disconnected"), 0);
        QTRY_COMPARE(budget.inUse(), 0);
    }

    // The end of the peer's stream or a reset is noticed at once, on both kinds of socket, idle or while a
    // frame waits for the peer, and named for what it was.
    void theEndOfThePeerIsNoticedAtOnce_data()
    {
        QTest::addColumn<bool>("guest");
        QTest::addColumn<bool>("sending");
        QTest::addColumn<bool>("reset");
        for (bool guest : {false, true}) {
            for (bool sending : {false, true}) {
                for (bool reset : {false, true}) {
                    QTest::addRow("%s, %s, %s", guest ? "guest" : "accepted", sending ? "frame in flight" : "idle",
                                  reset ? "reset" : "orderly end")
                        << guest << sending << reset;
                }
            }
        }
    }

    void theEndOfThePeerIsNoticedAtOnce()
    {
        QFETCH(bool, guest);
        QFETCH(bool, sending);
        QFETCH(bool, reset);
        SessionProbe probe;
        std::shared_ptr<ChatSession> session;
        std::unique_ptr<TestPeer> peer;
        TestServer server;
        if (guest) {
            session = ChatSession::create(m_dir.path(), probe.callbacks(), false);
            session->start(QStringLiteral("127.0.0.1"), server.port());
            peer = server.accept();
            QVERIFY(peer);
            QVERIFY(probe.waitFor("connected"));
        } else {
            peer = std::make_unique<TestPeer>();
            session = hostWithPeer(probe, *peer);
            QVERIFY(session);
        }
        if (sending) {
            // Far more than the kernel buffers hold while the peer reads nothing: a frame stays in flight.
            peer->setReading(false);
            const QByteArray chunk(4 * 1024 * 1024, 'x');
            for (int i = 0; i < 4; ++i)
                session->send(Frames::fileChunk, chunk);
            QTest::qWait(300);
        }
        QElapsedTimer clock;
        clock.start();
        endPeer(*peer, reset);
        QVERIFY(probe.waitFor("disconnected", 1, 3000));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        const QString reason = probe.last("disconnected")->text;
        if (!reset)
            QCOMPARE(reason, closedReason);
        else if (sending)
            // Both directions meet the reset; either may see it first.
            QVERIFY2(reason == resetReason || reason == "send failed: Connection reset by peer"
                         || reason == "send failed: Broken pipe",
                     qPrintable(reason));
        else
            QCOMPARE(reason, resetReason);
        // What the owner sends afterwards shows as lost, not as sent.
        session->sendText(QStringLiteral("late"));
        QTest::qWait(100);
        QCOMPARE(probe.count("disconnected"), 1);
    }

    // A guest sending a file notices the host's end mid-file and fails the file.
    void theHostsEndFailsAFileUnderWay()
    {
        QTemporaryDir dir;
        QFile big(dir.filePath("big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(64 * 1024 * 1024));
        big.close();
        SessionProbe probe;
        TestServer server;
        auto session = ChatSession::create(m_dir.path(), probe.callbacks(), false);
        session->start(QStringLiteral("127.0.0.1"), server.port());
        auto host = server.accept();
        QVERIFY(host);
        QVERIFY(probe.waitFor("connected"));
        host->setReading(false);
        const QUuid id = QUuid::createUuid();
        session->sendFile(big.fileName(), id, "big.bin", big.size());
        QVERIFY(probe.waitFor("outgoingFileProgress"));
        endPeer(*host, false);
        QVERIFY(probe.waitFor("fileFailed", 1, 3000));
        QCOMPARE(probe.last("fileFailed")->fileId, id);
        QCOMPARE(probe.last("fileFailed")->text, closedReason);
        QCOMPARE(probe.last("disconnected")->text, closedReason);
        QCOMPARE(probe.count("outgoingFileComplete"), 0);
    }

    // Leaving: a file under way and the frames queued before the goodbye all go out before it.
    void releaseAfterAGoodbyeSendsWhatCameBefore()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("eight.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray(8 * 1024 * 1024, 'e')) == 8 * 1024 * 1024);
        file.close();
        SessionProbe probe;
        TestPeer peer;
        // The order is what counts here, not how fast this machine moves 8 MiB: the goodbye's bound is
        // tested on its own.
        SessionDurations durations;
        durations.goodbyeQueueLimit = durations.closeDrainLimit;
        auto session = hostWithPeer(probe, peer, durations);
        QVERIFY(session);
        session->sendFile(file.fileName(), QUuid::createUuid(), "eight.bin", file.size());
        session->sendText(QStringLiteral("after the file"));
        session->sendPeerBye(QStringLiteral("The room was closed"), true);
        session->sendText(QStringLiteral("after the goodbye"));
        session.reset();

        int chunks = 0;
        QList<quint8> order;
        for (;;) {
            const auto frame = peer.nextFrame(10000);
            QVERIFY(frame);
            if (frame->type == Frames::heartbeat)
                continue;
            if (frame->type == Frames::fileChunk) {
                ++chunks;
                continue;
            }
            order << frame->type;
            if (frame->type == Frames::text)
                QCOMPARE(frame->payload, QByteArray("after the file"));
            if (frame->type == Frames::peerBye)
                break;
        }
        QCOMPARE(chunks, 128);
        QCOMPARE(order, (QList<quint8>{Frames::fileStart, Frames::fileEnd, Frames::text, Frames::peerBye}));
        QVERIFY(peer.waitForDisconnected());
        QVERIFY(peer.pendingFrames().isEmpty());
    }

    // A member that stops reading is cut off before its backlog grows without bound.
    void aPeerThatStopsReadingIsCutOff_data()
    {
        QTest::addColumn<bool>("queueCap");
        QTest::newRow("queued bytes over the cap") << true;
        QTest::newRow("no write progress within the deadline") << false;
    }

    void aPeerThatStopsReadingIsCutOff()
    {
        QFETCH(bool, queueCap);
        SessionDurations durations;
        durations.writeProgressLimit = queueCap ? 60s : 500ms;
        SessionProbe probe;
        TestPeer peer;
        auto session = hostWithPeer(probe, peer, durations);
        QVERIFY(session);
        peer.setReading(false);
        const QByteArray big(1024 * 1024, 'x');
        const int frames = queueCap ? 80 : 16;
        for (int i = 0; i < frames; ++i)
            session->send(Frames::roomText, big);
        QVERIFY(probe.waitFor("disconnected", 1, 10000));
        const QString reason = probe.last("disconnected")->text;
        if (queueCap)
            QCOMPARE(reason, QString("send failed: more than 64 MiB waiting for the other device"));
        else
            QVERIFY2(quotedWait(reason) >= 0.5, qPrintable(reason));
        peer.setReading(true);
        QVERIFY(peer.waitForDisconnected());
    }

    // Two members' sessions sharing a flow, the test relaying each text the sender's session reports to the
    // receiver's, as the room does. While the receiver's queue is full the sender is not read; how that
    // ends depends on the receiver's reader.
    void aFullReceiverHoldsTheSenderBack_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::newRow("reads once the sender is held: nobody is cut") << "catches up";
        QTest::newRow("takes nothing: cut, and the sender goes on") << "takes nothing";
        QTest::newRow("holds the sender for the hold limit: the sender goes on") << "too slow";
    }

    void aFullReceiverHoldsTheSenderBack()
    {
        QFETCH(QString, reader);
        SessionDurations receiverDurations;
        if (reader == "takes nothing")
            receiverDurations.writeProgressLimit = 500ms;
        if (reader == "too slow")
            receiverDurations.relayHoldLimit = 300ms;
        RelayFlow flow(QCoreApplication::instance(), NetworkThread::context());

        DescriptorServer server;
        const int senderFd = rawConnect(server.serverPort());
        const qintptr senderSide = server.take();
        const int receiverFd = rawConnect(server.serverPort());
        const qintptr receiverSide = server.take();
        QVERIFY(senderFd >= 0 && senderSide >= 0 && receiverFd >= 0 && receiverSide >= 0);

        SessionProbe senderProbe, receiverProbe;
        auto receiver = ChatSession::create(m_dir.path(), receiverProbe.callbacks(), false, receiverDurations);
        std::atomic<int> relayed{0};
        ChatSession::Callbacks callbacks = senderProbe.callbacks();
        callbacks.onText = [&relayed, target = std::weak_ptr<ChatSession>(receiver)](const QString &text) {
            ++relayed;
            QMetaObject::invokeMethod(QCoreApplication::instance(), [target, text] {
                if (auto session = target.lock())
                    session->send(Frames::text, text.toUtf8());
            }, Qt::QueuedConnection);
        };
        auto sender = ChatSession::create(m_dir.path(), callbacks, false);
        for (auto [session, fd] : {std::pair{sender, senderSide}, std::pair{receiver, receiverSide}}) {
            session->requireProof(4);
            session->markProven();
            session->joinRelayFlow(flow);
            session->start(fd);
        }

        // 96 texts of 1 MiB, each starting with its number: three times the receiver's full mark and more
        // than any queue may hold.
        constexpr int texts = 96;
        std::thread writer([senderFd] {
            for (int i = 0; i < texts; ++i) {
                QByteArray text = QByteArray::number(i) + ':';
                text.append(1024 * 1024 - text.size(), 'x');
                const QByteArray frame = testFrame(Frames::text, text);
                if (::send(senderFd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) != frame.size())
                    return;
            }
        });
        const auto finish = qScopeGuard([&] {
            ::shutdown(senderFd, SHUT_RDWR);
            ::shutdown(receiverFd, SHUT_RDWR);
            writer.join();
            ::close(senderFd);
            ::close(receiverFd);
        });

        if (reader == "catches up") {
            QTRY_COMPARE_WITH_TIMEOUT(flow.fullMembers(), 1, 20000);
            QVERIFY(relayed < texts);
            QList<int> numbers;
            std::atomic<int> read{0};
            std::thread readerThread([&numbers, &read, receiverFd] {
                QByteArray buffer;
                char chunk[65536];
                while (read < texts) {
                    while (buffer.size() >= Frames::headerSize) {
                        const qsizetype size = Frames::headerSize + qFromBigEndian<quint32>(buffer.constData() + 1);
                        if (buffer.size() < size)
                            break;
                        if (quint8(buffer.at(0)) == Frames::text) {
                            const QByteArray payload = buffer.mid(Frames::headerSize, 16);
                            numbers << payload.left(payload.indexOf(':')).toInt();
                            ++read;
                        }
                        buffer.remove(0, size);
                    }
                    const ssize_t n = ::recv(receiverFd, chunk, sizeof chunk, 0);
                    if (n <= 0)
                        return;
                    buffer.append(chunk, n);
                }
            });
            const bool all = QTest::qWaitFor([&] { return read == texts; }, 60000);
            if (!all)
                ::shutdown(receiverFd, SHUT_RDWR);
            readerThread.join();
            QVERIFY2(all, qPrintable(QString("%1 of %2 texts arrived").arg(read.load()).arg(texts)));
            QList<int> expected(texts);
            std::iota(expected.begin(), expected.end(), 0);
            QCOMPARE(numbers, expected);
            QCOMPARE(receiverProbe.count("disconnected"), 0);
        } else {
            QVERIFY(receiverProbe.waitFor("disconnected", 1, 20000));
            const QString reason = receiverProbe.last("disconnected")->text;
            if (reader == "takes nothing")
                QVERIFY2(quotedWait(reason) >= 0.5, qPrintable(reason));
            else
                QCOMPARE(reason, QString("send failed: more than 64 MiB waiting for the other device"));
            QTRY_COMPARE_WITH_TIMEOUT(relayed.load(), texts, 20000);
        }
        QCOMPARE(senderProbe.count("disconnected"), 0);
    }

    // A slow reader that keeps taking bytes is not cut off, however long the whole takes.
    void aSlowReaderIsNotCutOff()
    {
        SessionDurations durations;
        durations.writeProgressLimit = 500ms;
        DescriptorServer server;
        const int fd = rawConnect(server.serverPort());
        QVERIFY(fd >= 0);
        SessionProbe probe;
        auto session = ChatSession::create(m_dir.path(), probe.callbacks(), false, durations);
        session->start(server.take());
        const QByteArray big(1024 * 1024, 'x');
        constexpr int frames = 16;
        for (int i = 0; i < frames; ++i)
            session->send(Frames::roomText, big);
        // About 3 MB/s, in small sips with pauses between them.
        std::atomic<qint64> received{0};
        std::thread reader([&] {
            const qint64 wanted = frames * (big.size() + Frames::headerSize);
            char chunk[32768];
            while (received < wanted) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    return;
                received += n;
                std::this_thread::sleep_for(10ms);
            }
        });
        const bool all = QTest::qWaitFor([&] { return received >= frames * (big.size() + Frames::headerSize); }, 60000);
        const int ends = probe.count("disconnected");
        ::shutdown(fd, SHUT_RDWR);
        reader.join();
        ::close(fd);
        QVERIFY(all);
        QCOMPARE(ends, 0);
    }

    // A member that keeps taking data is never cut, however small its receive buffer. The kernel probes the
    // shut window of the first pause, then keeps data moving through a window smaller than what it queued;
    // where it counted that as one long probe, a TCP user timeout cut such a reader at its next pause.
    void aReaderWithASmallWindowIsNotCutBetweenPauses()
    {
        SessionDurations durations;
        durations.writeProgressLimit = 2s;
        DescriptorServer server;
        const int fd = smallWindowConnect(server.serverPort());
        QVERIFY(fd >= 0);
        const timeval wake{0, 100 * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
        SessionProbe probe;
        auto session = ChatSession::create(m_dir.path(), probe.callbacks(), false, durations);
        session->start(server.take());
        QFile file(m_dir.filePath("endless.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(64) << 30)); // sparse: more than gets read
        file.close();
        session->sendFile(file.fileName(), QUuid::createUuid(), "endless.bin", file.size());

        // A quarter of the limit without reading, then three quarters at full speed, four times over.
        constexpr int rounds = 4;
        std::array<qint64, rounds> taken{};
        std::atomic<bool> done{false};
        std::thread reader([&] {
            std::vector<char> chunk(65536);
            for (qint64 &bytes : taken) {
                std::this_thread::sleep_for(500ms);
                const auto until = std::chrono::steady_clock::now() + 1500ms;
                while (std::chrono::steady_clock::now() < until) {
                    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                        break;
                    bytes += std::max<ssize_t>(0, n);
                }
            }
            done = true;
        });
        const bool finished = QTest::qWaitFor([&] { return done.load(); }, 30000);
        const auto end = probe.last("disconnected"); // before this side's end makes one
        ::shutdown(fd, SHUT_RDWR);
        reader.join();
        ::close(fd);
        QVERIFY(finished);
        QVERIFY2(!end, qPrintable(end ? end->text : QString()));
        for (const qint64 bytes : taken)
            QVERIFY2(bytes > 0, qPrintable(QString("taken per round: %1, %2, %3, %4")
                                               .arg(taken[0]).arg(taken[1]).arg(taken[2]).arg(taken[3])));
    }

    // A peer that takes nothing more is ended once the limit has passed since it last took anything, and the
    // reason says how long that was: also when it took a little after the session's writes had backed up,
    // too little for the kernel to wake the blocked writer.
    void theReasonQuotesHowLongThePeerTookNothing()
    {
        SessionDurations durations;
        durations.writeProgressLimit = 3s;
        DescriptorServer server;
        const int fd = rawConnect(server.serverPort());
        QVERIFY(fd >= 0);
        SessionProbe probe;
        auto session = ChatSession::create(m_dir.path(), probe.callbacks(), false, durations);
        session->start(server.take());
        const QByteArray big(1024 * 1024, 'x');
        for (int i = 0; i < 16; ++i)
            session->send(Frames::roomText, big);

        // Bytes waiting unread; the time since they last grew is the time since the peer last took some.
        QElapsedTimer sinceTaken;
        sinceTaken.start();
        int held = 0;
        const auto settle = [&] {
            QElapsedTimer quiet;
            quiet.start();
            while (quiet.elapsed() < 300) {
                int now = 0;
                ::ioctl(fd, FIONREAD, &now);
                if (now > held) {
                    sinceTaken.restart();
                    quiet.restart();
                }
                held = now;
                QTest::qWait(5);
            }
        };
        settle(); // both buffers full, the session's writes blocked
        const int before = held;
        std::vector<char> sip(64 * 1024); // at least a segment, so that the window opens
        int sips = 0;
        const auto moved = [&] { return held > before - sips * int(sip.size()); };
        while (!moved() && sips < 4) {
            QCOMPARE(::recv(fd, sip.data(), sip.size(), MSG_WAITALL), ssize_t(sip.size()));
            ++sips;
            held -= int(sip.size());
            settle();
        }
        QVERIFY2(moved(), "the sips moved nothing");
        QVERIFY(probe.waitFor("disconnected", 1, 15000));
        const double waited = sinceTaken.elapsed() / 1000.0;
        ::close(fd);
        const QString reason = probe.last("disconnected")->text;
        const double quoted = quotedWait(reason);
        QVERIFY2(quoted >= 3.0, qPrintable(reason));
        QVERIFY2(quoted <= waited + 0.1 && waited < quoted + 1.0,
                 qPrintable(QString("%1 s after the peer last took anything: %2").arg(waited).arg(reason)));
    }

    // A side that only receives is ended the same way once its heartbeats go unacknowledged (the peer
    // sends a file and reads nothing), and its reason is as true for it as for a sender.
    void aReceiverWhosePeerAcknowledgesNothingIsEndedAsLost()
    {
        SessionDurations durations;
        durations.heartbeatInterval = 1ms; // fills the peer's small window soon
        durations.writeProgressLimit = 1s;
        DescriptorServer server;
        const int fd = smallWindowConnect(server.serverPort());
        QVERIFY(fd >= 0);
        SessionProbe probe;
        auto session = ChatSession::create(m_dir.path(), probe.callbacks(), false, durations);
        session->setAcceptsFiles(true);
        session->start(server.take());
        const QByteArray frames = testFrame(Frames::fileStart, Frames::encodeFileStart("held.bin", 100))
                                  + testFrame(Frames::fileChunk, "part");
        QCOMPARE(::send(fd, frames.constData(), size_t(frames.size()), MSG_NOSIGNAL), ssize_t(frames.size()));
        QVERIFY(probe.waitFor("incomingFileProgress"));

        QVERIFY(probe.waitFor("disconnected", 1, 20000));
        ::close(fd);
        const QString reason = probe.last("disconnected")->text;
        QVERIFY2(quotedWait(reason) >= 1.0, qPrintable(reason));
        QCOMPARE(probe.count("fileFailed"), 1);
        QCOMPARE(probe.last("fileFailed")->text, reason);
    }
};

QTEST_GUILESS_MAIN(TestSessionHostile)
#include "tst_session_hostile.moc"
