/*
 * Speaks length-prefixed frames over a plain socket for tests. Incoming bytes move from the socket
 * into m_buffer through collect(), and takeFrame() cuts whole frames off its front; the waiting
 * methods repeat that while the event loop runs. Everything happens on the calling thread, so
 * there is no locking.
 */
#include "TestPeer.h"

#include <QTest>
#include <QtEndian>

#include <sys/socket.h>

// Five header bytes, then the payload: type 0x60 with a payload of 3 bytes starts 60 00 00 00 03.
QByteArray testFrame(quint8 type, const QByteArray &payload)
{
    QByteArray out(5, Qt::Uninitialized);
    out[0] = char(type);
    qToBigEndian<quint32>(quint32(payload.size()), out.data() + 1);
    return out + payload;
}

void fixSocketBuffers(qintptr descriptor)
{
    // Well under the default net.core.[rw]mem_max, so the kernel grants it as asked (and doubles it).
    const int size = 128 * 1024;
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

TestPeer::TestPeer() : m_socket(std::make_unique<QTcpSocket>()) {}

TestPeer::TestPeer(QTcpSocket *accepted) : m_socket(accepted)
{
    // A socket from nextPendingConnection() is a child of its server; detaching it leaves the
    // unique_ptr as sole owner and prevents a double delete.
    m_socket->setParent(nullptr);
}

TestPeer::~TestPeer()
{
    if (m_socket)
        m_socket->abort();
}

bool TestPeer::connectTo(quint16 port, int timeoutMs)
{
    // Binding first makes the socket, so its buffers are set before the handshake.
    if (m_socket->state() == QAbstractSocket::UnconnectedState && m_socket->bind(QHostAddress::LocalHost))
        fixSocketBuffers(m_socket->socketDescriptor());
    m_socket->connectToHost(QStringLiteral("127.0.0.1"), port);
    // Falling back to unconnected also ends the wait, so a refused connection fails at once
    // instead of using up the timeout.
    return QTest::qWaitFor([this] { return m_socket->state() == QAbstractSocket::ConnectedState
                                           || m_socket->state() == QAbstractSocket::UnconnectedState; },
                           timeoutMs)
        && m_socket->state() == QAbstractSocket::ConnectedState;
}

void TestPeer::sendFrame(quint8 type, const QByteArray &payload)
{
    sendRaw(testFrame(type, payload));
}

void TestPeer::sendRaw(const QByteArray &bytes)
{
    m_socket->write(bytes);
    m_socket->flush();
}

bool TestPeer::flush(int timeoutMs)
{
    return QTest::qWaitFor([this] { m_socket->flush(); return m_socket->bytesToWrite() == 0; }, timeoutMs);
}

void TestPeer::collect()
{
    // While reading is off the bytes stay in the socket, but frames already in m_buffer can still
    // be taken.
    if (m_reading && m_socket->bytesAvailable() > 0)
        m_buffer.append(m_socket->readAll());
}

std::optional<TestPeer::Frame> TestPeer::takeFrame()
{
    collect();
    if (m_buffer.size() < 5)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + 1);
    // Compared in 64 bits, as a length of 0xFFFFFFFF plus 5 would wrap to 4 in 32 bits and pass as
    // complete.
    if (quint64(m_buffer.size()) < quint64(length) + 5)
        return std::nullopt;
    Frame frame{static_cast<quint8>(m_buffer.at(0)), m_buffer.mid(5, qsizetype(length))};
    m_buffer.remove(0, qsizetype(length) + 5);
    return frame;
}

std::optional<TestPeer::Frame> TestPeer::nextFrame(int timeoutMs)
{
    std::optional<Frame> frame;
    (void)QTest::qWaitFor([&] { return bool(frame = takeFrame()); }, timeoutMs);
    return frame;
}

std::optional<TestPeer::Frame> TestPeer::waitForFrame(quint8 type, int timeoutMs)
{
    std::optional<Frame> found;
    (void)QTest::qWaitFor(
        [&] {
            // Drains what has arrived before waiting again; frames behind the match stay in
            // m_buffer for the next call.
            while (auto frame = takeFrame()) {
                if (frame->type == type) {
                    found = std::move(frame);
                    return true;
                }
                m_skipped.append(*frame);
            }
            return false;
        },
        timeoutMs);
    return found;
}

QList<TestPeer::Frame> TestPeer::pendingFrames()
{
    QList<Frame> frames;
    while (auto frame = takeFrame())
        frames.append(*frame);
    return frames;
}

bool TestPeer::waitForDisconnected(int timeoutMs)
{
    return QTest::qWaitFor(
        [this] {
            // Keeps emptying the socket while waiting, so frames sent just before the close can
            // still be taken afterwards.
            collect();
            return m_socket->state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
}

bool TestPeer::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void TestPeer::close()
{
    // Data still waiting to be written goes out before the connection closes, unlike abort(),
    // which discards it.
    m_socket->disconnectFromHost();
}

void TestPeer::abort()
{
    m_socket->abort();
}

void TestPeer::setReading(bool reading)
{
    // Zero means an unlimited buffer in Qt, so resuming lifts the limit.
    m_reading = reading;
    // A small read buffer makes Qt stop pulling bytes from the kernel while we do not read.
    m_socket->setReadBufferSize(reading ? 0 : 1);
}

TestServer::TestServer()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    fixSocketBuffers(m_server.socketDescriptor());
}

quint16 TestServer::port() const
{
    return m_server.serverPort();
}

std::unique_ptr<TestPeer> TestServer::accept(int timeoutMs)
{
    if (!QTest::qWaitFor([this] { return m_server.hasPendingConnections(); }, timeoutMs))
        return nullptr;
    // The peer owns its socket and may outlive this server.
    return std::make_unique<TestPeer>(m_server.nextPendingConnection());
}
