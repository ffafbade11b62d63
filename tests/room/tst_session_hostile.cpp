// Sessions against peers that flood, stop reading, vanish or reset, over loopback sockets.
#include "common/SessionProbe.h"
#include "common/TestPeer.h"
#include "room/ChatSession.h"
#include "room/Frames.h"
#include "room/ReceivedFolder.h"
#include "room/SessionLimits.h"
#include "room/UnprovenConnections.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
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
        QCOMPARE(SessionLimits::sendQueueBytes, 32 * 1024 * 1024);
        QCOMPARE(SessionLimits::unprovenConnectionsPerSource, 16);
        QCOMPARE(SessionLimits::unprovenConnections, 256);
        QCOMPARE(SessionLimits::unprovenPayload, 64u * 1024);
        QCOMPARE(SessionDurations{}.unprovenLingerLimit, 2000ms);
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

    // At most perSource unproven connections from one address and total from all; a place let go is
    // free again.
    void unprovenConnectionsAreCappedPerSourceAndInAll()
    {
        DescriptorServer server;
        UnprovenConnections unproven(2, 3);
        const auto connectFrom = [&](const char *source) -> qintptr {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &address.sin_addr);
            ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
            address.sin_port = htons(server.serverPort());
            ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                return -1;
            m_clientFds.append(fd);
            return server.take();
        };
        QList<std::shared_ptr<UnprovenConnections::Place>> places;
        for (const char *source : {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
            const qintptr fd = connectFrom(source);
            QVERIFY(fd >= 0);
            places.append(unproven.take(fd));
        }
        QCOMPARE(places.size(), 5);
        QVERIFY(places[0] && places[1]);
        QVERIFY(!places[2]); // a third from 127.0.0.2
        QVERIFY(places[3]);
        QVERIFY(!places[4]); // three in all
        QCOMPARE(unproven.count(QHostAddress("127.0.0.2")), 2);
        QCOMPARE(unproven.total(), 3);
        places[0].reset();
        QCOMPARE(unproven.count(QHostAddress("127.0.0.2")), 1);
        QVERIFY(unproven.take(connectFrom("127.0.0.4")));
        QCOMPARE(unproven.total(), 2); // the place just taken was let go again
        places.clear();
        QCOMPARE(unproven.total(), 0);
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
        auto session = hostWithPeer(probe, peer);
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
        const int frames = queueCap ? 64 : 16;
        for (int i = 0; i < frames; ++i)
            session->send(Frames::roomText, big);
        QVERIFY(probe.waitFor("disconnected", 1, 10000));
        const QString reason = probe.last("disconnected")->text;
        if (queueCap)
            QCOMPARE(reason, QString("send failed: more than 32 MiB waiting for the other device"));
        else
            QCOMPARE(reason, QString("send failed: the other device took nothing for 0.5 s"));
        peer.setReading(true);
        QVERIFY(peer.waitForDisconnected());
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
};

QTEST_GUILESS_MAIN(TestSessionHostile)
#include "tst_session_hostile.moc"
