/*
 * Runs AsyncConnection over real loopback TCP and checks how data, ends of stream, closes and
 * errors reach its callers. One listening server serves the whole run. A test either lets our side
 * dial it through connectPair, with a QTcpSocket as the peer, or adopts the accepted socket while
 * the peer is a raw descriptor that can half-close or reset. Both ends share one thread, so
 * settle's event loop is what moves the bytes. An orderly end shows as an empty optional, a socket
 * error as ConnectionError and our own close as CancelledError.
 */
#include "directlink/AsyncConnection.h"

#include "AwaitHelper.h"
#include "LoopbackPeer.h"

#include <QCoroTask>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace directlink;

namespace {
// A connected pair over loopback: our AsyncConnection on one end, a plain socket as the peer.
struct Pair
{
    std::shared_ptr<AsyncConnection> connection;
    // A child of the server that accepted it; tests delete it when done, so it does not linger
    // until the server goes.
    QTcpSocket *peer = nullptr;
};

// A receive that misses settle's deadline also comes back as an empty optional, with the test
// already marked as failed, so loops over this function still end.
std::optional<QByteArray> receiveNow(const std::shared_ptr<AsyncConnection> &connection)
{
    return awaithelper::settle(connection->receive());
}

// Collects the chunks of a stream until it ends.
QList<QByteArray> receiveAll(const std::shared_ptr<AsyncConnection> &connection)
{
    QList<QByteArray> chunks;
    while (std::optional<QByteArray> chunk = receiveNow(connection))
        chunks << *chunk;
    return chunks;
}
} // namespace

class TestAsyncConnection : public QObject
{
    Q_OBJECT

    QTcpServer m_server;

    Pair connectPair()
    {
        Pair pair;
        pair.connection = AsyncConnection::connectTo(QStringLiteral("127.0.0.1"), m_server.serverPort());
        awaithelper::settle(pair.connection->start());
        // The event loop run by settle may already have accepted the connection; waiting then
        // would be for a second one that does not come.
        if (!m_server.hasPendingConnections())
            m_server.waitForNewConnection(10000);
        pair.peer = m_server.nextPendingConnection();
        return pair;
    }

private Q_SLOTS:
    // No port is given, so the system picks a free one and tests ask serverPort() for it.
    void initTestCase() { QVERIFY(m_server.listen(QHostAddress::LocalHost)); }

    void cleanup()
    {
        // Let posted resumptions and deferred deletions run before the next test.
        QTest::qWait(10);
    }

    void sendArrivesWhole()
    {
        Pair pair = connectPair();
        QVERIFY(pair.peer);
        QByteArray big(1 << 20, 'a');
        awaithelper::settle(pair.connection->send(big));
        // An empty send must finish too, and must add nothing to what the peer gets.
        awaithelper::settle(pair.connection->send(QByteArray()));
        QByteArray got;
        // The condition is evaluated anew at each try and appends what has come since, so the size
        // grows towards 1048576; a further evaluation after that adds nothing.
        QTRY_VERIFY_WITH_TIMEOUT((got += pair.peer->readAll()).size() == big.size(), 10000);
        QCOMPARE(got, big);
        delete pair.peer;
    }

    void receiveIsCappedAndEndsOnlyWhenDrained()
    {
        Pair pair = connectPair();
        QByteArray sent(700 * 1024, '\0');
        // Neighbouring bytes differ and the pattern repeats every 256 bytes (i = 37 gives 259,
        // stored as 3), so most lost or swapped pieces show in the comparison.
        for (int i = 0; i < sent.size(); ++i)
            sent[i] = char(i * 7);
        // More than the kernel holds for a reader that has not started: the peer finishes only as we read.
        pair.peer->write(sent);
        // Qt sends what is still buffered before it closes, so the end of stream comes after the
        // last byte.
        pair.peer->disconnectFromHost();

        const QList<QByteArray> chunks = receiveAll(pair.connection);
        QByteArray joined;
        for (const QByteArray &chunk : chunks) {
            QVERIFY(!chunk.isEmpty());
            QVERIFY(chunk.size() <= AsyncConnection::maximumReceiveLength);
            joined += chunk;
        }
        QCOMPARE(joined.size(), sent.size());
        QCOMPARE(joined, sent);
        // With 716800 bytes, fewer than three chunks would mean one of at least 358400 bytes.
        QVERIFY(chunks.size() >= 3);
        // The end stays the end.
        QCOMPARE(receiveNow(pair.connection), std::nullopt);
        delete pair.peer;
    }

    // Nothing is read while nobody receives, so TCP holds the peer back instead of our memory filling up.
    void unreadPeerIsHeldBack()
    {
        auto [connection, peer] = LoopbackPeer::connect(m_server);
        QVERIFY(connection);
        const qint64 limit = peer.kernelHoldLimit();
        // The cap is twice the limit, so a connection that reads ahead overshoots the limit
        // instead of being stopped by the cap just below it.
        const qint64 pushed = peer.pushUntilHeldBack(QByteArray(65536, 'x'), 2 * limit);
        QVERIFY2(pushed < limit, qPrintable(QStringLiteral("the peer pushed %1 of %2 bytes").arg(pushed).arg(limit)));
        const std::optional<QByteArray> first = receiveNow(connection);
        QVERIFY(first && !first->isEmpty() && first->size() <= AsyncConnection::maximumReceiveLength);
    }

    void peerHalfCloseEndsOnlyReceiving()
    {
        auto [connection, peer] = LoopbackPeer::connect(m_server);
        QVERIFY(connection);
        QVERIFY(peer.writeAll("question"));
        peer.shutdownWrite();
        QByteArray got;
        for (const QByteArray &chunk : receiveAll(connection))
            got += chunk;
        QCOMPARE(got, QByteArray("question"));
        // Our direction stays open until we close it.
        awaithelper::settle(connection->send("answer"));
        // Asks for exactly the six bytes of the answer, since the stream has not ended yet and
        // reading to the end would run into the deadline.
        QCOMPARE(peer.read(6), QByteArray("answer"));
        QCOMPARE(receiveNow(connection), std::nullopt);
        connection->close();
        // Nothing follows the answer, and the end arrives in time.
        QCOMPARE(peer.readToEnd(), std::pair(QByteArray(), true));
    }

    void resetIsAnError_data()
    {
        QTest::addColumn<QByteArray>("unread");
        QTest::newRow("idle") << QByteArray();
        // Bytes that come in together with the reset are lost with it.
        QTest::newRow("bytes before the reset") << QByteArray("lost");
    }

    void resetIsAnError()
    {
        QFETCH(QByteArray, unread);
        auto [connection, peer] = LoopbackPeer::connect(m_server);
        QVERIFY(connection);
        if (!unread.isEmpty())
            QVERIFY(peer.writeAll(unread));
        peer.reset();
        // This polls the descriptor without running the event loop, so the reset is already in the
        // socket before our side gets a turn, and the receive below has to meet it.
        QVERIFY(LoopbackPeer::waitForError(connection->socketDescriptor()));
        QString failure;
        try {
            const std::optional<QByteArray> got = receiveNow(connection);
            // A receive that returns at all is wrong here; the text records whether it gave bytes
            // or an end, for the message below.
            failure = got ? QStringLiteral("bytes: ") + QString::fromLatin1(*got) : QStringLiteral("end of stream");
        } catch (const ConnectionError &error) {
            QCOMPARE(QString::fromStdString(error.what()), qt_error_string(ECONNRESET));
        }
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The connection stays failed, for sends too.
        QVERIFY_THROWS_EXCEPTION(ConnectionError, receiveNow(connection));
        QVERIFY_THROWS_EXCEPTION(ConnectionError, awaithelper::settle(connection->send("x")));
    }

    void closeWakesPendingWaits()
    {
        Pair pair = connectPair();
        // A QCoro task starts running when it is called, so this receive is already waiting when
        // the close comes.
        QCoro::Task<std::optional<QByteArray>> pending = pair.connection->receive();
        QTest::qWait(20);
        QVERIFY(!pending.isReady());
        pair.connection->close();
        QVERIFY_THROWS_EXCEPTION(CancelledError, awaithelper::settle(std::move(pending)));
        // Closing again is harmless; later calls fail the same way.
        pair.connection->close();
        QVERIFY_THROWS_EXCEPTION(CancelledError, awaithelper::settle(pair.connection->receive()));
        QVERIFY_THROWS_EXCEPTION(CancelledError, awaithelper::settle(pair.connection->send("x")));
        QTRY_COMPARE_WITH_TIMEOUT(pair.peer->state(), QAbstractSocket::UnconnectedState, 10000);
        delete pair.peer;
    }

    void releasingTheLastOwnerClosesTheSocket()
    {
        Pair pair = connectPair();
        QCoro::Task<std::optional<QByteArray>> pending = pair.connection->receive();
        // Drops the test's only owner while a receive is suspended. If the waiting task kept the
        // connection alive, the socket would stay open and the receive would run into settle's
        // deadline.
        pair.connection.reset();
        QVERIFY_THROWS_EXCEPTION(CancelledError, awaithelper::settle(std::move(pending)));
        QTRY_COMPARE_WITH_TIMEOUT(pair.peer->state(), QAbstractSocket::UnconnectedState, 10000);
        delete pair.peer;
    }

    void connectFailureReachesStart()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // The port was free a moment ago and nobody listens on it once the server closes, so the
        // connect is refused rather than left to time out.
        const quint16 port = closed.serverPort();
        closed.close();
        auto connection = AsyncConnection::connectTo(QStringLiteral("127.0.0.1"), port);
        try {
            awaithelper::settle(connection->start());
            QFAIL("the connection started");
        } catch (const ConnectionError &error) {
            // The socket's own error, not a generic end.
            QCOMPARE(error.socketError(), int(QAbstractSocket::ConnectionRefusedError));
            QCOMPARE(QString::fromStdString(error.what()), QStringLiteral("Connection refused"));
        }
        QVERIFY(!connection->didStart());
    }

    void receivingOutlivesAFailedSend_data()
    {
        QTest::addColumn<bool>("peerResets");
        QTest::addColumn<bool>("sendSeesTheError");
        // Compared only in rows where sendSeesTheError is true.
        QTest::addColumn<int>("sendError");
        // The peer closes after sending; our next write draws its reset, after its end of stream.
        QTest::newRow("orderly close, a send fails") << false << true << EPIPE;
        QTest::newRow("orderly close, the reset still pending") << false << false << EPIPE;
        // A reset without an end of stream takes unread bytes with it, whichever side notices it first.
        QTest::newRow("reset") << true << true << ECONNRESET;
    }

    void receivingOutlivesAFailedSend()
    {
        QFETCH(bool, peerResets);
        QFETCH(bool, sendSeesTheError);
        QFETCH(int, sendError);
        auto [connection, peer] = LoopbackPeer::connect(m_server);
        QVERIFY(connection);
        const QByteArray sent = "sixteen bytes!!!";
        QVERIFY(peer.writeAll(sent));
        if (peerResets) {
            peer.reset();
        } else {
            peer.close();
            // This send succeeds because the kernel takes the bytes before the closed peer can
            // answer; the answer is the reset awaited below.
            awaithelper::settle(connection->send("ack1"));
        }
        QVERIFY(LoopbackPeer::waitForError(connection->socketDescriptor()));

        const QString sendFailure = qt_error_string(sendError);
        // When this is skipped, the error is still pending in the socket as receiving begins, so
        // the receive path is the first to meet it.
        if (sendSeesTheError) {
            try {
                awaithelper::settle(connection->send("ack2"));
                QFAIL("the send succeeded");
            } catch (const ConnectionError &error) {
                QCOMPARE(QString::fromStdString(error.what()), sendFailure);
            }
        }
        if (peerResets) {
            QVERIFY_THROWS_EXCEPTION(ConnectionError, receiveNow(connection));
        } else {
            QByteArray got;
            for (const QByteArray &chunk : receiveAll(connection))
                got += chunk;
            // The sixteen bytes came before the peer's end of stream, so they must still be
            // readable although the socket holds an error.
            QCOMPARE(got, sent);
            QCOMPARE(receiveNow(connection), std::nullopt);
        }
        // Sending stays over.
        QVERIFY_THROWS_EXCEPTION(ConnectionError, awaithelper::settle(connection->send("ack3")));
    }

    void adoptedSocketEndsWhenThePeerLeaves()
    {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
        QVERIFY(client.waitForConnected(10000));
        // waitForConnected does not run the event loop, so the server has not accepted yet and
        // needs no check for a pending connection as in connectPair.
        QVERIFY(m_server.waitForNewConnection(10000));
        auto connection = AsyncConnection::adopt(m_server.nextPendingConnection());
        // An adopted socket is connected already, so it counts as started without a call to
        // start().
        QVERIFY(connection->didStart());
        QCoro::Task<std::optional<QByteArray>> pending = connection->receive();
        // The write is buffered and goes out once settle runs the event loop, when the receive is
        // already waiting.
        client.write("hi");
        QCOMPARE(awaithelper::settle(std::move(pending)), std::optional<QByteArray>("hi"));
        // The client has no unread bytes, so even an abort ends the stream in order here, not with
        // a reset.
        client.abort();
        QCOMPARE(receiveNow(connection), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestAsyncConnection)
#include "tst_asyncconnection.moc"
