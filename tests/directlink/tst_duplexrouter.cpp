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

    // After a bad preamble nothing more is read: TCP holds the peer back, whatever it keeps sending.
    void badPreambleHoldsThePeerBack()
    {
        auto [router, peer] = loopbackRouter();
        QVERIFY(router);
        const qint64 limit = LoopbackPeer::kernelHoldLimit();
        const qint64 pushed = peer.pushUntilHeldBack(QByteArray(65536, 'x'), 2 * limit);
        QVERIFY2(pushed < limit, qPrintable(QStringLiteral("the peer pushed %1 bytes").arg(pushed)));
        QCOMPARE(settle(router->receiveSide()->receive()), std::nullopt);
        QCOMPARE(settle(router->sendSide()->receive()), std::nullopt);
        router->stop();
    }
};

QTEST_GUILESS_MAIN(TestDuplexRouter)
#include "tst_duplexrouter.moc"
