/*
 * Covers the state objects around a transfer: the session recorder, the enumerations with their
 * raw strings, value equality, change signals and teardown. The first groups are plain value
 * checks. The teardown tests give an object running work, destroy it, and then look from outside
 * for the effects: cancelled tokens, answered waits, closed channels and dropped connections. Some
 * of those effects need the event loop, so the tests wait for them with QTRY macros or settle.
 */
#include "directlink/MacSession.h"
#include "directlink/SessionRecorder.h"
#include "directlink/TransferState.h"

#include "AwaitHelper.h"
#include "MemoryChannel.h"

#include <QSignalSpy>
#include <QtTest>

using namespace directlink;
using awaithelper::settle;
using Snapshot = InMemorySessionRecorder::Snapshot;

namespace {
// Stands in for a long-running task. The token is held by value, so the coroutine keeps it alive
// after its owner is gone; sawCancel is a plain pointer, so the flag must outlive the coroutine.
QCoro::Task<void> runUntilCancelled(std::shared_ptr<CancelToken> token, bool *sawCancel)
{
    // Yielding on each pass lets the test code on the same thread go on and cancel the token; a
    // plain loop would never end.
    while (!token->isCancelled())
        co_await postedYield();
    *sawCancel = true;
}
} // namespace

class TestTransferModels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs after each test function and spins the event loop briefly, so work still queued by one
    // test can finish before the next begins.
    void cleanup() { QTest::qWait(10); }

    void recorder()
    {
        InMemorySessionRecorder recorder;
        // Marking an id that was never seen creates its record, here with zero progress, no error
        // and no paths.
        recorder.markCancelled("new");
        QCOMPARE(recorder.sessions().value("new"), (Snapshot{TransferState::cancelled, 0, std::nullopt, {}}));

        recorder.markInterrupted("new", "Wi-Fi lost");
        QCOMPARE(recorder.sessions().value("new"), (Snapshot{TransferState::interrupted, 0, "Wi-Fi lost", {}}));
        // Cancelling carries no message of its own and must leave the earlier interruption text in
        // place.
        recorder.markCancelled("new");
        QCOMPARE(recorder.sessions().value("new").error, std::optional<QString>("Wi-Fi lost"));

        // Received paths live only under "_received", and the same key keeps the later path.
        recorder.recordReceivedPath("/tmp/a.jpg", "k1");
        recorder.recordReceivedPath("/tmp/b.jpg", "k1");
        recorder.recordReceivedPath("/tmp/c.pdf", "k2");
        // A separate transfer is marked after the paths were stored, to show that they do not leak
        // into its record.
        recorder.markInterrupted("t1", "gone");
        QVERIFY(recorder.sessions().value("t1").receivedPaths.isEmpty());
        const QHash<QString, QString> paths{{"k1", "/tmp/b.jpg"}, {"k2", "/tmp/c.pdf"}};
        // Storing a path creates the "_received" record in state created, since no transfer has
        // marked it yet.
        QCOMPARE(recorder.sessions().value("_received"), (Snapshot{TransferState::created, 0, std::nullopt, paths}));

        // A transfer that happens to use that id shares the record and keeps the paths.
        recorder.markCancelled("_received");
        QCOMPARE(recorder.sessions().value("_received"), (Snapshot{TransferState::cancelled, 0, std::nullopt, paths}));
        // The three records are "new", "t1" and "_received"; marking an id again must not add
        // another.
        QCOMPARE(recorder.sessions().size(), 3);
    }

    // Each raw string is tried against both enumerations, and -1 means it must not match. "PHOTO"
    // is therefore a file kind but no transfer state. Case and padding count, so "photo" and "
    // APP" match neither.
    void rawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("kind");
        QTest::newRow("waiting") << "WAITING_FOR_ACCEPT" << int(TransferState::waitingForAccept) << -1;
        QTest::newRow("waiting lower case") << "waiting_for_accept" << -1 << -1;
        QTest::newRow("interrupted") << "INTERRUPTED" << int(TransferState::interrupted) << -1;
        QTest::newRow("photo") << "PHOTO" << -1 << int(ZovadFileKind::photo);
        QTest::newRow("photo lower case") << "photo" << -1 << -1;
        QTest::newRow("other") << "OTHER" << -1 << int(ZovadFileKind::other);
        QTest::newRow("padded") << " APP" << -1 << -1;
        QTest::newRow("empty") << "" << -1 << -1;
    }

    void rawValues()
    {
        QFETCH(QString, raw);
        QFETCH(int, state);
        QFETCH(int, kind);
        const auto s = TransferStates::fromRawValue(raw);
        QCOMPARE(s ? int(*s) : -1, state);
        const auto k = ZovadFileKinds::fromRawValue(raw);
        QCOMPARE(k ? int(*k) : -1, kind);
        // JSON decoding goes through the same exact match.
        const QByteArray json = '"' + raw.toUtf8() + '"';
        QCOMPARE(TransferStates::fromJson(json).has_value(), state >= 0);
        QCOMPARE(ZovadFileKinds::fromJson(json).has_value(), kind >= 0);
    }

    // Fixes the order of allCases as well as the spelling of each raw value, so reordering or
    // renaming an entry fails here.
    void enumerationsRoundTripInOrder()
    {
        QStringList raws;
        for (TransferState state : TransferStates::allCases()) {
            raws << TransferStates::rawValue(state);
            QCOMPARE(TransferStates::fromJson(TransferStates::toJson(state)), state);
        }
        QCOMPARE(raws, (QStringList{"CREATED", "CONNECTING", "CONNECTED", "WAITING_FOR_ACCEPT", "TRANSFERRING",
                                    "COMPLETED", "FAILED", "CANCELLED", "INTERRUPTED"}));
        raws.clear();
        for (ZovadFileKind kind : ZovadFileKinds::allCases()) {
            raws << ZovadFileKinds::rawValue(kind);
            QCOMPARE(ZovadFileKinds::fromJson(ZovadFileKinds::toJson(kind)), kind);
        }
        QCOMPARE(raws, (QStringList{"PHOTO", "VIDEO", "DOCUMENT", "AUDIO", "APP", "ARCHIVE", "OTHER"}));
        // Without quotes PHOTO is not valid JSON, and an array holding the right string is still
        // not a string.
        QVERIFY(!ZovadFileKinds::fromJson("PHOTO").has_value());
        QVERIFY(!ZovadFileKinds::fromJson("[\"PHOTO\"]").has_value());
    }

    void equality()
    {
        // Equality looks at both the kind of link and its text: a different text or a different
        // kind is enough to separate two values.
        QVERIFY(!(MacSession::Link::disconnected("a") == MacSession::Link::disconnected("b")));
        QVERIFY(MacSession::Link::connected("x") == MacSession::Link::connected("x"));
        QVERIFY(!(MacSession::Link::connected("x") == MacSession::Link::disconnected("x")));

        const SecureInvite invite{"ssid", "pw", "10.0.0.1", 80, "S", 1, 2, "tok"};
        SecureInvite otherToken = invite;
        otherToken.tok = "tok2";
        QVERIFY(MacLinkService::State::waiting(invite) == MacLinkService::State::waiting(invite));
        // The waiting state compares the whole invite it carries, so a new token alone makes it a
        // different state.
        QVERIFY(!(MacLinkService::State::waiting(invite) == MacLinkService::State::waiting(otherToken)));
        QVERIFY(!(MacLinkService::State::refused("r") == MacLinkService::State::failed("r")));

        const TransferRow row{"1", "a.jpg", ZovadFileKind::photo, TransferRow::Direction::receiving, 10, 5,
                              TransferState::transferring, "1 MB/s", std::nullopt, std::nullopt};
        TransferRow changed = row;
        // Only one optional label differs, which must still make the rows unequal.
        changed.etaLabel = "1 s";
        QVERIFY(row == TransferRow(row));
        QVERIFY(!(row == changed));
    }

    // Three setter calls lead to one signal in each half. The first passes the value the object
    // already starts with, the second changes it, and the third repeats it.
    void publishedFieldsNotifyOnlyOnChange()
    {
        MacSession session(nullptr, nullptr, nullptr);
        QSignalSpy link(&session, &MacSession::linkChanged);
        session.setLink(MacSession::Link::waitingForDevice());
        session.setLink(MacSession::Link::connected("Pixel"));
        session.setLink(MacSession::Link::connected("Pixel"));
        QCOMPARE(link.count(), 1);

        ZovadTransferSender sender(nullptr);
        QSignalSpy bytes(&sender, &ZovadTransferSender::bytesSentChanged);
        sender.setBytesSent(0);
        sender.setBytesSent(10);
        sender.setBytesSent(10);
        QCOMPARE(bytes.count(), 1);
    }

    // Gives a session a router with a pending reader, a running task and a signal connection, then
    // destroys it and checks that each of them has ended.
    void sessionTearDownStopsEverything()
    {
        auto wire = std::make_shared<MemoryChannel>();
        auto router = DuplexRouter::create(wire);
        router->start();
        // Waits until a read on the channel is in progress, so that teardown has to interrupt it
        // rather than prevent it.
        QTRY_VERIFY(wire->isWaiting());
        QCoro::Task<std::optional<QByteArray>> reader = router->receiveSide()->receive();

        auto token = std::make_shared<CancelToken>();
        bool sawCancel = false;
        auto session = std::make_unique<MacSession>(std::make_shared<MacLinkService>(LinkMode::wifi), nullptr, nullptr);
        session->router = router;
        session->receiveTask.emplace(runUntilCancelled(token, &sawCancel), token);
        QObject source;
        int deliveries = 0;
        // The source object is its own context and outlives the session, so only the session's bag
        // can end this connection.
        session->bag << connect(&source, &QObject::objectNameChanged, &source, [&deliveries] { ++deliveries; });

        session.reset();
        // The test still holds the router, so the single close must come from the session's
        // teardown and not from the last reference going away.
        QCOMPARE(wire->closeCount, 1);
        QCOMPARE(settle(std::move(reader)), std::nullopt);
        // The task notices the cancelled token only when it next resumes, which takes a turn of
        // the event loop.
        QTRY_VERIFY(sawCancel);
        source.setObjectName("x");
        QCOMPARE(deliveries, 0);
    }

    void receiverTearDownAnswersAPendingDecision()
    {
        auto receiver = std::make_unique<ZovadTransferReceiver>(std::make_shared<InMemorySessionRecorder>());
        // The coroutine is now suspended on a decision. Destroying the receiver must answer it
        // with false, or whoever awaits it would hang.
        QCoro::Task<bool> decision = receiver->awaitDecision();
        QVERIFY(receiver->isAwaitingDecision());
        receiver.reset();
        QCOMPARE(settle(std::move(decision)), false);

        ZovadTransferReceiver answered(nullptr);
        QCoro::Task<bool> accepted = answered.awaitDecision();
        // The counterpart without teardown: an explicit decision reaches the waiting coroutine as
        // given.
        answered.decide(true);
        QCOMPARE(settle(std::move(accepted)), true);
    }

    // Uses a real loopback connection so that the closing of the live socket can be seen from the
    // peer's side.
    void linkServiceTearDownEndsItsWork()
    {
        auto service = std::make_unique<MacLinkService>(LinkMode::hotspot);
        static_assert(std::is_same_v<MacLinkService::NetworkKind, NetworkKind>);
        auto token = std::make_shared<CancelToken>();
        bool sawCancel = false;
        service->authTask.emplace(runUntilCancelled(token, &sawCancel), token);
        service->listener = std::make_unique<QTcpServer>();
        QVERIFY(service->listener->listen(QHostAddress::LocalHost));
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, service->listener->serverPort());
        QVERIFY(service->listener->waitForNewConnection(10000));
        service->live.reset(service->listener->nextPendingConnection());
        // The server is the parent of sockets it hands out. Detaching this one leaves live as its
        // sole owner; otherwise destroying the listener first would delete a socket that live
        // still holds.
        service->live->setParent(nullptr);
        service->inviteTimer = std::make_unique<QTimer>();
        // The timer is still running at teardown, so the service is destroyed with an invite
        // timeout pending.
        service->inviteTimer->start(1000);

        service.reset();
        QTRY_VERIFY(sawCancel);
        QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QAbstractSocket::UnconnectedState, 10000);
    }
};

QTEST_GUILESS_MAIN(TestTransferModels)
#include "tst_transfermodels.moc"
