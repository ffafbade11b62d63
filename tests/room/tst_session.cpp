// Sessions over loopback sockets: against each other and against a raw test peer.
#include "common/SessionProbe.h"
#include "common/TestPeer.h"
#include "room/ChatSession.h"
#include "room/Frames.h"
#include "room/ReceivedFolder.h"

#include <QSemaphore>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>

using namespace std::chrono_literals;

namespace {

// Shortened timings for the tests that wait on timers, so they end within seconds. Fields not set
// here keep their defaults, such as goodbyeQueueLimit at 2000 ms.
SessionDurations fast()
{
    SessionDurations d;
    d.heartbeatInterval = 100ms;
    d.livenessInterval = 50ms;
    // Four heartbeat intervals, so a peer that sends every 100 ms stays under it with room for a
    // late frame. The log text expected in liveness() spells this value out as 0.400000s; change
    // both together.
    d.livenessLimit = 400ms;
    d.closeDrainLimit = 300ms;
    return d;
}

} // namespace

// Each test builds its own probe, peer and session, and the probe records the session's callbacks
// as events to wait for and compare. Whatever the callbacks write to is declared before the
// session: locals are destroyed in reverse order, so the session goes first and never calls into a
// dead object.
class TestSession : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // A session adopting the server side of a connection from a fresh test peer.
    std::shared_ptr<ChatSession> hostWithPeer(SessionProbe &probe, TestPeer &peer, bool crossPlatform = false,
                                              const SessionDurations &durations = {})
    {
        // Without explicit durations the session runs on the defaults, with heartbeats 5 s apart.
        // Tests that look at every frame the peer got rely on no heartbeat slipping in between.
        return sessionWithPeer(m_dir.path(), probe, peer, {crossPlatform, false, durations});
    }

private slots:
    // Qt Test runs this once before the other tests. A failed check here makes it skip them all,
    // so none runs with an unusable folder.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        setReceivedFolder(m_dir.path());
    }

    // Pins the defaults, so that changing one fails here first. They belong together: the liveness
    // limit of 45 s leaves space for nine heartbeats of 5 s.
    void defaultDurations()
    {
        const SessionDurations d;
        QCOMPARE(d.heartbeatInterval, 5000ms);
        QCOMPARE(d.livenessInterval, 2000ms);
        QCOMPARE(d.livenessLimit, 45000ms);
        QCOMPARE(d.fileKeepaliveInterval, 5000ms);
        QCOMPARE(d.closeDrainLimit, 10000ms);
        QCOMPARE(d.goodbyeQueueLimit, 2000ms);
        QCOMPARE(d.writeProgressLimit, 60000ms);
        QCOMPARE(d.keepaliveIdle, 20000ms);
        QCOMPARE(d.keepaliveInterval, 5000ms);
        QCOMPARE(d.keepaliveProbes, 4);
    }

    void twoSessionsExchangeEveryFrameType()
    {
        DescriptorServer server;
        SessionProbe hostProbe, guestProbe;
        auto host = ChatSession::create(m_dir.path(), hostProbe.callbacks(), false);
        auto guest = ChatSession::create(m_dir.path(), guestProbe.callbacks(), false);
        // The guest dials first, so that there is a connection for take() to hand to the host.
        guest->start(QStringLiteral("127.0.0.1"), server.serverPort());
        // Sent before the connection is ready: waits for it.
        const RoomHello hello{1, "", "G", "Guest", "macos", false, {}};
        guest->send(hello);
        host->start(server.take());
        QVERIFY(hostProbe.waitFor("connected"));
        QVERIFY(guestProbe.waitFor("connected"));

        // The slashes in "ch/1" and "hello / world" have to survive the round trip, as JSON allows
        // a slash to be written either plain or escaped.
        const RoomHello challenge{1, "ROOM", "H", "Host", "macos", true, QString("ch/1")};
        const RoomRoster roster{1, "ROOM", {{"H", "Host", "macos", true, 1}, {"G", "Guest", "macos", false, 2}}};
        const RoomText text{1, "ROOM", "M", "G", "Guest", "hello / world", 3};
        const RoomFileMeta meta{1, "ROOM", "F", "G", "Guest", "a.txt", 4};
        const RoomAuth auth{1, "ROOM", "proof"};
        const RoomBye bye{1, "ROOM", "G", "Guest", false, QString("later")};
        host->send(challenge);
        host->send(roster);
        guest->send(auth);
        guest->send(text);
        guest->send(meta);
        guest->sendText(QStringLiteral("plain"));
        guest->send(Frames::peerHello, Frames::encodePeerHello("", "Ann"));
        guest->send(XPlatHello::frameType, jsonData(XPlatHello{}));
        guest->send(XPlatAck::frameType, jsonData(XPlatAck{}));
        guest->send(XPlatComplete::frameType, jsonData(XPlatComplete{}));
        guest->send(XPlatCancel::frameType, jsonData(XPlatCancel{"s", "r"}));
        // With false as the second argument a goodbye leaves the session open: the peer bye after
        // this one still goes out, and the connection lasts until close() below.
        guest->sendRoomBye(bye, false);
        guest->sendPeerBye(QStringLiteral("see you"), false);

        // The peer bye was sent last and frames keep their order, so once it is here every earlier
        // event has been recorded and the list can be compared as a whole.
        QVERIFY(hostProbe.waitFor("peerBye"));
        QStringList kinds;
        for (const auto &e : hostProbe.events())
            kinds << e.kind;
        // "connected" plus the guest's twelve frames in sending order. The hello sent before the
        // connection was ready must come first among them.
        QCOMPARE(kinds, (QStringList{"connected", "roomHello", "roomAuth", "roomText", "roomFileMeta", "text",
                                     "peerHello", "xpHello", "xpAck", "xpComplete", "xpCancel", "roomBye", "peerBye"}));
        QCOMPARE(hostProbe.last("roomHello")->as<RoomHello>(), hello);
        QCOMPARE(hostProbe.last("roomAuth")->as<RoomAuth>(), auth);
        QCOMPARE(hostProbe.last("roomText")->as<RoomText>(), text);
        QCOMPARE(hostProbe.last("roomFileMeta")->as<RoomFileMeta>(), meta);
        QCOMPARE(hostProbe.last("text")->text, QString("plain"));
        QCOMPARE(hostProbe.last("peerHello")->text, QString("Ann"));
        QCOMPARE(hostProbe.last("xpCancel")->as<XPlatCancel>(), (XPlatCancel{"s", "r"}));
        QCOMPARE(hostProbe.last("roomBye")->as<RoomBye>(), bye);
        QCOMPARE(hostProbe.last("peerBye")->text, QString("see you"));

        // The roster was sent after the challenge, so its arrival means that the roomHello checked
        // next is there too.
        QVERIFY(guestProbe.waitFor("roomRoster"));
        QCOMPARE(guestProbe.last("roomHello")->as<RoomHello>(), challenge);
        QCOMPARE(guestProbe.last("roomRoster")->as<RoomRoster>(), roster);

        // Closing one side ends both, each exactly once.
        guest->close();
        QVERIFY(guestProbe.waitFor("disconnected"));
        QVERIFY(hostProbe.waitFor("disconnected"));
        // The reason depends on who ended it: the side that called close() gets "disconnected",
        // the other one learns that its peer closed.
        QCOMPARE(guestProbe.last("disconnected")->text, QString("disconnected"));
        QCOMPARE(hostProbe.last("disconnected")->text, QString("peer closed the connection"));
        // waitFor() returns at the first event, so a second report needs some time to show up
        // before the counts mean anything.
        QTest::qWait(200);
        QCOMPARE(guestProbe.count("disconnected"), 1);
        QCOMPARE(hostProbe.count("disconnected"), 1);
    }

    void framesBeforePeerCloseAreDispatched()
    {
        SessionProbe probe;
        TestPeer peer;
        auto session = hostWithPeer(probe, peer);
        QVERIFY(session);
        peer.sendRaw(testFrame(Frames::text, "one") + testFrame(Frames::text, "two"));
        // Closing right after the write lets the data and the end of the stream reach the session
        // almost together. The end must not overtake the two frames.
        peer.close();
        QVERIFY(probe.waitFor("disconnected"));
        QStringList seen;
        for (const auto &e : probe.events())
            seen << e.kind + ":" + e.text;
        QCOMPARE(seen, (QStringList{"connected:", "text:one", "text:two", "disconnected:peer closed the connection"}));
        // Closing a session that has already ended must not report a second end.
        session->close();
        QTest::qWait(100);
        QCOMPARE(probe.count("disconnected"), 1);
    }

    void oversizedFrameEndsTheSession()
    {
        SessionProbe probe;
        TestPeer peer;
        auto session = hostWithPeer(probe, peer);
        QVERIFY(session);
        // The header announces 4294967295 bytes and none follow. The session has to give up on the
        // header alone, or it would wait for the payload; the good frame ahead of it still counts.
        peer.sendRaw(testFrame(Frames::text, "ok") + Frames::header(Frames::fileChunk, 0xffffffffu));
        QVERIFY(probe.waitFor("disconnected"));
        QVERIFY(probe.last("disconnected")->text.startsWith("frame too large"));
        QCOMPARE(probe.last("text")->text, QString("ok"));
        // The connection is cancelled, not left open.
        QVERIFY(peer.waitForDisconnected());
    }

    void connectionFailure()
    {
        quint16 closedPort;
        {
            // Port 0 lets the system pick a free port. The server is gone at the end of the block,
            // so nothing listens there and the connection attempt is refused.
            QTcpServer s;
            s.listen(QHostAddress::LocalHost, 0);
            closedPort = s.serverPort();
        }
        SessionProbe probe;
        auto session = ChatSession::create(m_dir.path(), probe.callbacks(), false);
        session->start(QStringLiteral("127.0.0.1"), closedPort);
        QVERIFY(probe.waitFor("disconnected"));
        // Only the prefix is compared, because the rest is an error text that may differ between
        // systems.
        QVERIFY2(probe.last("disconnected")->text.startsWith("connection failed: "),
                 qPrintable(probe.last("disconnected")->text));
        QCOMPARE(probe.count("connected"), 0);
    }

    void closeOvertakesQueuedSends()
    {
        SessionProbe probe;
        TestPeer peer;
        auto session = hostWithPeer(probe, peer);
        QVERIFY(session);
        // 400 chunks of 65536 bytes make 25 MiB, so a good part is still queued when close() is
        // called.
        const QByteArray chunk(65536, 'x');
        for (int i = 0; i < 400; ++i) // more than the kernel holds, less than the queue's cap
            session->send(Frames::fileChunk, chunk);
        session->close();
        QVERIFY(probe.waitFor("disconnected"));
        QCOMPARE(probe.last("disconnected")->text, QString("disconnected"));
        QVERIFY(peer.waitForDisconnected(10000));
        // Counted only after the disconnect, when no more frames can come. Fewer than 400 shows
        // that close() dropped the rest of the queue instead of writing it out.
        const auto frames = peer.pendingFrames();
        QVERIFY2(frames.size() < 400, qPrintable(QString::number(frames.size())));
        // What did arrive is whole frames.
        for (const auto &f : frames)
            QCOMPARE(f.payload.size(), chunk.size());
        QTest::qWait(100);
        QCOMPARE(probe.count("disconnected"), 1);
    }

    void goodbyeBeforeReleaseIsStillWritten_data()
    {
        QTest::addColumn<bool>("roomBye");
        QTest::newRow("peer bye") << false;
        QTest::newRow("room bye") << true;
    }

    // The goodbye is sent with true, which ends the session after it, and the owner lets go at
    // once. Both the goodbye and the end of the connection must still reach the peer.
    void goodbyeBeforeReleaseIsStillWritten()
    {
        QFETCH(bool, roomBye);
        SessionProbe probe;
        TestPeer peer;
        auto session = hostWithPeer(probe, peer);
        QVERIFY(session);
        session->sendText(QStringLiteral("before"));
        const RoomBye bye{1, "R", "H", "Host", true, {}};
        if (roomBye)
            session->sendRoomBye(bye, true);
        else
            session->sendPeerBye(QStringLiteral("The room was closed"), true);
        session.reset();

        // The "before" text is ahead of the goodbye on the wire, so the wait is for a frame type
        // and not for the next frame.
        const auto frame = peer.waitForFrame(roomBye ? Frames::roomBye : Frames::peerBye);
        QVERIFY(frame);
        if (roomBye)
            QCOMPARE(decodeRoomBye(frame->payload), bye);
        else
            QCOMPARE(frame->payload, QByteArray("The room was closed"));
        QVERIFY(peer.waitForDisconnected());
    }

    void releaseWithoutGoodbyeCloses()
    {
        SessionProbe probe;
        TestPeer peer;
        auto session = hostWithPeer(probe, peer);
        QVERIFY(session);
        // Dropping the owner's reference is enough to end the connection; close() was not called.
        session.reset();
        QVERIFY(peer.waitForDisconnected());
    }

    // The owner may free what its callbacks use once it has let go: a callback under way is waited for,
    // and none runs afterwards.
    void releaseWaitsForACallbackUnderWay()
    {
        // Atomic because the callback runs on another thread: the test blocks in tryAcquire()
        // without an event loop, and the callback still has to get in.
        std::atomic<int> texts{0};
        std::atomic<bool> finished{false};
        QSemaphore entered;
        ChatSession::Callbacks callbacks;
        callbacks.onText = [&](const QString &) {
            // Only the first text signals and sleeps. The flag is set after the 300 ms, so if
            // reset() returned early it would still be false.
            if (texts++ == 0) {
                entered.release();
                QThread::msleep(300);
                finished = true;
            }
        };
        DescriptorServer server;
        TestPeer peer;
        QVERIFY(peer.connectTo(server.serverPort()));
        auto session = ChatSession::create(m_dir.path(), callbacks, false);
        session->start(server.take());
        peer.sendRaw(testFrame(Frames::text, "one") + testFrame(Frames::text, "two"));
        // Makes sure that the callback is inside its sleep when the session is released; otherwise
        // there would be nothing to wait for.
        QVERIFY(entered.tryAcquire(1, 10000));
        session.reset();
        QVERIFY(finished);
        // Whether "two" was delivered before the release is left open, so the count is taken now
        // and only has to stay the same.
        const int atRelease = texts;
        peer.sendFrame(Frames::text, "three");
        QTest::qWait(300);
        QCOMPARE(texts.load(), atRelease);
    }

    void goodbyeToAPeerThatStopsReadingGivesUp_data()
    {
        QTest::addColumn<bool>("released");
        QTest::newRow("owner keeps the session") << false;
        QTest::newRow("owner releases the session") << true;
    }

    void goodbyeToAPeerThatStopsReadingGivesUp()
    {
        QFETCH(bool, released);
        SessionProbe probe;
        TestPeer peer;
        // Set before connecting, so the small buffer applies from the start and the peer's side
        // takes in little while it does not read.
        peer.socket()->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        auto session = hostWithPeer(probe, peer, false, fast());
        QVERIFY(session);
        peer.setReading(false);
        // Far more than the kernel buffers hold, so a frame stays in flight.
        const QByteArray big(8 * 1024 * 1024, 'x');
        session->send(Frames::fileChunk, big);
        session->send(Frames::fileChunk, big);
        // Gives the first frame time to fill the buffers and get stuck, so that the goodbye is
        // queued behind a write that cannot finish.
        QTest::qWait(300);
        session->sendPeerBye(QStringLiteral("bye"), true);
        if (!released) {
            // Without a bound this would wait for the peer for ever.
            QVERIFY(probe.waitFor("disconnected", 1, 5000));
            QCOMPARE(probe.last("disconnected")->text, QString("disconnected"));
            return;
        }
        session.reset();
        // Five times the 300 ms closeDrainLimit from fast(), so the session should have given up
        // before the peer reads again.
        QTest::qWait(1500);
        // Had the session kept waiting, the peer would now get the rest and the goodbye.
        peer.setReading(true);
        QVERIFY(peer.waitForDisconnected(10000));
        // Checked after the disconnect, when the goodbye would be among the received frames if it
        // had been written.
        QVERIFY(!peer.waitForFrame(Frames::peerBye, 100));
    }

    void heartbeats()
    {
        SessionProbe probe;
        TestPeer peer;
        auto session = hostWithPeer(probe, peer, false, fast());
        QVERIFY(session);
        for (int i = 0; i < 3; ++i) {
            // Takes the next frame of whatever type, so this also shows that an idle session sends
            // nothing but heartbeats, with empty payloads.
            const auto frame = peer.nextFrame(3000);
            QVERIFY(frame);
            QCOMPARE(frame->type, quint8(Frames::heartbeat));
            QCOMPARE(frame->payload, QByteArray());
        }
    }

    // Silence ends only a cross-platform session. A room session with the same short limit has to
    // outlast the same silence.
    void liveness_data()
    {
        QTest::addColumn<bool>("crossPlatform");
        QTest::addColumn<bool>("peerTalks");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("cross-platform, silent peer") << true << false << true;
        QTest::newRow("cross-platform, peer sends heartbeats") << true << true << false;
        QTest::newRow("room session, silent peer") << false << false << false;
    }

    void liveness()
    {
        QFETCH(bool, crossPlatform);
        QFETCH(bool, peerTalks);
        QFETCH(bool, dropped);
        SessionProbe probe;
        TestPeer peer;
        // Has to be registered before the session can log it. Qt Test also fails the test if the
        // message never comes, so the row that expects a drop checks the log as well.
        if (crossPlatform && !peerTalks)
            QTest::ignoreMessage(QtCriticalMsg, "Peer silent for 0.400000s — closing");
        auto session = hostWithPeer(probe, peer, crossPlatform, fast());
        QVERIFY(session);
        QElapsedTimer t;
        t.start();
        // Runs for more than three times the 400 ms limit. A talking peer sends about every 100 ms
        // and so keeps resetting the silence.
        while (t.elapsed() < 1500) {
            if (peerTalks)
                peer.sendFrame(Frames::heartbeat, {});
            QTest::qWait(100);
        }
        QCOMPARE(probe.count("disconnected"), dropped ? 1 : 0);
        if (dropped) {
            QCOMPARE(probe.last("disconnected")->text, QString("The other device stopped responding"));
            QVERIFY(peer.waitForDisconnected());
        }
    }

    // Aborting with 12.5 MiB on its way can make reading and writing fail at about the same time,
    // and close() follows on top. All of it together may report only one end.
    void peerResetEndsOnce()
    {
        SessionProbe probe;
        TestPeer peer;
        auto session = hostWithPeer(probe, peer);
        QVERIFY(session);
        const QByteArray chunk(65536, 'x');
        for (int i = 0; i < 200; ++i)
            session->send(Frames::fileChunk, chunk);
        QTest::qWait(50);
        peer.abort();
        QVERIFY(probe.waitFor("disconnected"));
        session->close();
        QTest::qWait(300);
        QCOMPARE(probe.count("disconnected"), 1);
    }
};

// Runs the tests under a QCoreApplication: sockets and timers get an event loop, and no display is
// needed.
QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
