#include "directlink/DuplexRouter.h"

#include "AwaitHelper.h"
#include "LoopbackPeer.h"
#include "MemoryChannel.h"

#include <QTcpServer>
#include <QtTest>

using namespace directlink;
using awaithelper::settle;

namespace {
const QByteArray P = QByteArray::fromHex("42564c4e01");

QByteArray frame(int type, const QByteArray &payload) { return encodeFrame(LinkFrameType(type), payload); }

// Everything an endpoint hands out until its queue ends.
QList<QByteArray> drainEndpoint(DuplexEndpoint &endpoint)
{
    QList<QByteArray> pieces;
    while (std::optional<QByteArray> piece = settle(endpoint.receive()))
        pieces << *piece;
    return pieces;
}

QList<int> typesOf(const QList<QByteArray> &pieces)
{
    QList<int> types;
    for (const QByteArray &piece : pieces)
        types << int(quint8(piece.at(P.size())));
    return types;
}

void settleEvents() { QTest::qWait(20); }

QCoro::Task<qint64> countUntilEnd(std::shared_ptr<DuplexEndpoint> endpoint)
{
    qint64 count = 0;
    while (co_await endpoint->receive())
        ++count;
    co_return count;
}

// A started router over a fresh loopback connection, and the peer at its other end.
std::pair<std::shared_ptr<DuplexRouter>, LoopbackPeer> loopbackRouter()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return {};
    auto [connection, peer] = LoopbackPeer::connect(server);
    if (!connection)
        return {};
    auto router = DuplexRouter::create(connection);
    router->start();
    return {router, std::move(peer)};
}
} // namespace

class TestDuplexRouter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { settleEvents(); }

    void routesEveryTypeByTheTable()
    {
        auto wire = std::make_shared<MemoryChannel>();
        auto router = DuplexRouter::create(wire);
        router->start();
        QByteArray stream = P;
        for (int type = 1; type <= 11; ++type)
            stream += frame(type, QByteArray(type, char('a' + type)));
        // Split mid-frame so the router has to reassemble.
        wire->feed(stream.left(17));
        wire->feed(stream.mid(17));
        wire->end();

        const QList<QByteArray> inbound = drainEndpoint(*router->receiveSide());
        const QList<QByteArray> outbound = drainEndpoint(*router->sendSide());
        QCOMPARE(typesOf(inbound), (QList<int>{1, 3, 4, 5, 6, 7, 8, 9}));
        QCOMPARE(typesOf(outbound), (QList<int>{2, 9}));
        // Every piece is the preamble and one re-encoded frame; type 9 reaches both sides identically.
        QCOMPARE(inbound.first(), P + frame(1, "b"));
        QCOMPARE(inbound.last(), outbound.last());
        QCOMPARE(outbound.last(), P + frame(9, QByteArray(9, 'j')));

        // A reader running its own decoder over the pieces sees one stream with the repeats dropped.
        FrameDecoder reader;
        for (const QByteArray &piece : inbound)
            reader.buffer += piece;
        QList<int> decoded;
        while (std::optional<LinkFrame> next = reader.nextFrame())
            decoded << int(next->type);
        QCOMPARE(decoded, typesOf(inbound));
        QCOMPARE(wire->closeCount, 0);
    }

    void droppedTypesLeaveNoTrace()
    {
        auto wire = std::make_shared<MemoryChannel>();
        auto router = DuplexRouter::create(wire);
        router->start();
        router->start();
        wire->feed(P + frame(1, "x") + frame(10, "gone") + frame(1, "y") + frame(11, {}));
        wire->end();
        QCOMPARE(drainEndpoint(*router->receiveSide()), (QList<QByteArray>{P + frame(1, "x"), P + frame(1, "y")}));
        QCOMPARE(drainEndpoint(*router->sendSide()), QList<QByteArray>{});
        // Started twice, one loop: one receive per fed chunk and one for the end.
        QCOMPARE(wire->receiveCount, 2);
    }

    void decodeErrorsEndTheLoopButKeepTheConnection_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("inboundPieces");
        QTest::newRow("not the preamble") << QByteArray("HTTP/1.1 200 OK\r\n") << 0;
        QTest::newRow("oversized frame") << P + frame(1, "a") + QByteArray::fromHex("0300800001") << 1;
        QTest::newRow("unknown type") << P + frame(3, "a") + frame(12, "b") + frame(3, "c") << 1;
    }

    void decodeErrorsEndTheLoopButKeepTheConnection()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, inboundPieces);
        auto wire = std::make_shared<MemoryChannel>();
        auto router = DuplexRouter::create(wire);
        router->start();
        wire->feed(stream);
        QCOMPARE(drainEndpoint(*router->receiveSide()).size(), inboundPieces);
        QCOMPARE(drainEndpoint(*router->sendSide()).size(), 0);
        QCOMPARE(wire->closeCount, 0);
        router->stop();
        QCOMPARE(wire->closeCount, 1);
    }

    void stopDuringAReceive()
    {
        auto wire = std::make_shared<MemoryChannel>();
        auto router = DuplexRouter::create(wire);
        std::weak_ptr<DuplexRouter> watch = router;
        router->start();
        QTRY_VERIFY(wire->isWaiting());
        QCoro::Task<std::optional<QByteArray>> reader = router->receiveSide()->receive();

        router->stop();
        QCOMPARE(wire->closeCount, 1);
        QVERIFY(router->inbound()->isFinished());
        QVERIFY(router->outbound()->isFinished());
        QCOMPARE(settle(std::move(reader)), std::nullopt);
        // The loop ends on the woken receive and lets go of the router.
        router.reset();
        QTRY_VERIFY(watch.expired());
    }

    void writesShareOnePreamble()
    {
        auto wire = std::make_shared<MemoryChannel>();
        auto router = DuplexRouter::create(wire);
        settle(router->receiveSide()->send(P + frame(1, "a")));
        settle(router->sendSide()->send(P + frame(2, "b")));
        settle(router->sendSide()->send(P));
        settle(router->receiveSide()->send(P));
        settle(router->receiveSide()->send(P.left(3)));
        settle(router->sendSide()->send(frame(4, "c")));
        QCOMPARE(wire->written, (QList<QByteArray>{P + frame(1, "a"), frame(2, "b"), P.left(3), frame(4, "c")}));
        // Endpoints never end the shared connection themselves.
        router->receiveSide()->close();
        QCOMPARE(wire->closeCount, 0);
    }

    void failedWriteStillCountsThePreamble()
    {
        auto wire = std::make_shared<MemoryChannel>();
        wire->close();
        WriteGate gate;
        QVERIFY_THROWS_EXCEPTION(CancelledError, settle(gate.write(P, wire)));
        QVERIFY(gate.sentPreamble());
    }

    void queueWaitPushFinish()
    {
        FrameQueue queue;
        QCoro::Task<std::optional<QByteArray>> waiting = queue.next();
        settleEvents();
        QVERIFY(!waiting.isReady());
        queue.push("one");
        QCOMPARE(settle(std::move(waiting)), std::optional<QByteArray>("one"));
        QCOMPARE(queue.size(), 0);

        QCoro::Task<std::optional<QByteArray>> ended = queue.next();
        queue.finish();
        QCOMPARE(settle(std::move(ended)), std::nullopt);

        FrameQueue full;
        full.push("a");
        full.push("b");
        full.push("c");
        full.finish();
        full.push("dropped");
        full.finish();
        QCOMPARE(settle(full.next()), std::optional<QByteArray>("a"));
        QCOMPARE(settle(full.next()), std::optional<QByteArray>("b"));
        QCOMPARE(settle(full.next()), std::optional<QByteArray>("c"));
        QCOMPARE(settle(full.next()), std::nullopt);
    }

    // A task that has not ended in time fails its own test, and the binary goes on to the next.
    void aTaskThatDoesNotEndInTimeFailsItsTest()
    {
        FrameQueue queue;
        QEXPECT_FAIL("", "nothing is pushed before the deadline", Continue);
        QCOMPARE(settle(queue.next(), 100), std::nullopt);
        // The task was left waiting; ending it now lets it go.
        queue.finish();
        settleEvents();
    }

    // Over a real connection: the peer's end of stream ends the reading, while both endpoints still write.
    void servesARealConnectionAfterThePeerHalfCloses()
    {
        auto [router, peer] = loopbackRouter();
        QVERIFY(router);
        QVERIFY(peer.writeAll(P + frame(1, "offer") + frame(10, "x") + frame(2, "ack")));
        peer.shutdownWrite();
        QCOMPARE(drainEndpoint(*router->receiveSide()), QList<QByteArray>{P + frame(1, "offer")});
        QCOMPARE(drainEndpoint(*router->sendSide()), QList<QByteArray>{P + frame(2, "ack")});

        settle(router->receiveSide()->send(P + frame(3, "accept")));
        settle(router->sendSide()->send(P + frame(4, "data")));
        const QByteArray expected = P + frame(3, "accept") + frame(4, "data");
        QCOMPARE(peer.read(expected.size()), expected);
        router->stop();
        QCOMPARE(peer.readToEnd(), std::pair(QByteArray(), true));
    }

    // A frame whose queue is full waits, and nothing more is read meanwhile; frames for the other queue
    // that came before it still go through.
    void aFullQueueHoldsBackReadingNotTheOtherQueue()
    {
        auto wire = std::make_shared<MemoryChannel>();
        auto router = DuplexRouter::create(wire);
        router->start();
        const QByteArray big(1 << 20, 'x');
        QByteArray piece = P + frame(1, big);
        piece.squeeze();
        const int fitting = int(FrameQueue::capacity / FrameQueue::cost(piece));
        QByteArray stream = P;
        for (int i = 0; i < fitting; ++i)
            stream += frame(1, big);
        wire->feed(stream + frame(2, "a") + frame(1, big) + frame(2, "b"));
        wire->feed(frame(2, "c"));

        QCOMPARE(settle(router->sendSide()->receive()), P + frame(2, "a"));
        settleEvents();
        QCOMPARE(router->inbound()->size(), fitting);
        QVERIFY(router->inbound()->heldBytes() <= FrameQueue::capacity);
        QCOMPARE(router->outbound()->size(), 0);
        QCOMPARE(wire->receiveCount, 1);

        // One piece taken makes room: the waiting frame goes in and reading goes on.
        QCOMPARE(settle(router->receiveSide()->receive()), P + frame(1, big));
        QCOMPARE(settle(router->sendSide()->receive()), P + frame(2, "b"));
        QCOMPARE(settle(router->sendSide()->receive()), P + frame(2, "c"));
        QCOMPARE(router->inbound()->size(), fitting);

        // Stopping lets go of what was queued.
        router->stop();
        QCOMPARE(router->inbound()->size(), 0);
        QCOMPARE(router->inbound()->heldBytes(), 0);
        QCOMPARE(settle(router->receiveSide()->receive()), std::nullopt);
    }

    void aQueueNobodyReadsHoldsThePeerBack_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("payloadSize");
        QTest::newRow("1 MiB frames") << 1 << (1 << 20);
        // Empty frames cost the queues far more than the wire; type 9 fills both.
        QTest::newRow("empty frames to both queues") << 9 << 0;
    }

    void aQueueNobodyReadsHoldsThePeerBack()
    {
        QFETCH(int, type);
        QFETCH(int, payloadSize);
        auto [router, peer] = loopbackRouter();
        QVERIFY(router);
        QVERIFY(peer.writeAll(P));
        const QByteArray one = frame(type, QByteArray(payloadSize, 'p'));
        QByteArray block;
        while (block.size() < 65536)
            block += one;

        // What the kernel holds, full queues, and one frame waiting for room.
        const qint64 cap = peer.kernelHoldLimit() + FrameQueue::capacity + block.size();
        const qint64 pushed = peer.pushUntilHeldBack(block, cap);
        QVERIFY2(pushed < cap, qPrintable(QStringLiteral("the peer pushed %1 of %2 bytes").arg(pushed).arg(cap)));
        QVERIFY(router->inbound()->heldBytes() <= FrameQueue::capacity);
        QVERIFY(router->outbound()->heldBytes() <= FrameQueue::capacity);

        // Held back, nothing lost: every whole frame the peer got in arrives once the readers come.
        peer.shutdownWrite();
        QCoro::Task<qint64> inbound = countUntilEnd(router->receiveSide());
        QCoro::Task<qint64> outbound = countUntilEnd(router->sendSide());
        const qint64 frames = pushed / one.size();
        // Empty frames fill the queues with over half a million pieces: seconds with sanitizers, and more on
        // a busy machine.
        QCOMPARE(settle(std::move(inbound), 120000), frames);
        QCOMPARE(settle(std::move(outbound), 120000), type == 9 ? frames : 0);
        router->stop();
    }

    void droppedRouterEndsItsLoop_data()
    {
        QTest::addColumn<bool>("waitingForRoom");
        QTest::newRow("waiting for bytes") << false;
        QTest::newRow("waiting for room") << true;
    }

    // Without its owners the router goes, and its loop ends at the next frame instead of reading on.
    void droppedRouterEndsItsLoop()
    {
        QFETCH(bool, waitingForRoom);
        auto wire = std::make_shared<MemoryChannel>();
        auto router = DuplexRouter::create(wire);
        std::weak_ptr<DuplexRouter> watch = router;
        std::shared_ptr<DuplexEndpoint> reader = router->receiveSide();
        router->start();
        if (waitingForRoom) {
            QByteArray stream = P;
            while (stream.size() < FrameQueue::capacity + (4 << 20))
                stream += frame(1, QByteArray(1 << 20, 'x'));
            wire->feed(stream);
        }
        QTRY_VERIFY(wire->isWaiting() || router->inbound()->heldBytes() > FrameQueue::capacity / 2);
        settleEvents();
        const int receives = wire->receiveCount;

        router.reset();
        QVERIFY(watch.expired());
        wire->feed(P + frame(1, "late"));
        settleEvents();
        // What was queued before is still there; nothing after it, and the connection is read no more.
        qint64 pieces = 0;
        while (std::optional<QByteArray> piece = settle(reader->receive())) {
            QVERIFY(*piece != P + frame(1, "late"));
            ++pieces;
        }
        QCOMPARE(pieces > 0, waitingForRoom);
        QCOMPARE(wire->receiveCount, receives);
        // The loop has let go of the connection: only the test and the endpoint hold it.
        QTRY_COMPARE(wire.use_count(), 2);
    }

    // After a bad preamble nothing more is read: TCP holds the peer back, whatever it keeps sending.
    void badPreambleHoldsThePeerBack()
    {
        auto [router, peer] = loopbackRouter();
        QVERIFY(router);
        const qint64 limit = peer.kernelHoldLimit();
        const qint64 pushed = peer.pushUntilHeldBack(QByteArray(65536, 'x'), 2 * limit);
        QVERIFY2(pushed < limit, qPrintable(QStringLiteral("the peer pushed %1 of %2 bytes").arg(pushed).arg(limit)));
        QCOMPARE(settle(router->receiveSide()->receive()), std::nullopt);
        QCOMPARE(settle(router->sendSide()->receive()), std::nullopt);
        router->stop();
    }
};

QTEST_GUILESS_MAIN(TestDuplexRouter)
#include "tst_duplexrouter.moc"
