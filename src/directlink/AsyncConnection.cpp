#include "directlink/AsyncConnection.h"

namespace directlink {

namespace {
std::exception_ptr socketFailure(const QTcpSocket &socket)
{
    return std::make_exception_ptr(ConnectionError(int(socket.error()), socket.errorString()));
}

std::exception_ptr notConnected()
{
    return std::make_exception_ptr(
        ConnectionError(int(QAbstractSocket::RemoteHostClosedError), QStringLiteral("The connection has ended")));
}
} // namespace

std::shared_ptr<AsyncConnection> AsyncConnection::adopt(QTcpSocket *socket)
{
    std::shared_ptr<AsyncConnection> connection(new AsyncConnection(socket));
    connection->m_didStart = socket->state() == QAbstractSocket::ConnectedState;
    connection->m_ended = socket->state() == QAbstractSocket::UnconnectedState;
    connection->attach();
    return connection;
}

std::shared_ptr<AsyncConnection> AsyncConnection::connectTo(const QString &host, quint16 port)
{
    std::shared_ptr<AsyncConnection> connection(new AsyncConnection(new QTcpSocket));
    connection->attach();
    connection->m_connection->connectToHost(host, port);
    return connection;
}

AsyncConnection::AsyncConnection(QTcpSocket *socket) : m_connection(socket)
{
    m_connection->setParent(nullptr);
}

AsyncConnection::~AsyncConnection()
{
    // Nobody can use the connection any more: end it instead of leaving an open socket behind.
    close();
}

void AsyncConnection::attach()
{
    QTcpSocket *socket = m_connection.get();
    QObject::connect(socket, &QAbstractSocket::stateChanged, socket,
                     [this](QAbstractSocket::SocketState state) { onStateChanged(state); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                     [this](QAbstractSocket::SocketError error) { onError(error); });
    QObject::connect(socket, &QIODevice::bytesWritten, socket, [this](qint64 bytes) { onBytesWritten(bytes); });
    QObject::connect(socket, &QIODevice::readyRead, socket, [this] { serveReceivers(); });
    QObject::connect(socket, &QIODevice::readChannelFinished, socket, [this] {
        m_ended = true;
        serveReceivers();
    });
}

QCoro::Task<void> AsyncConnection::start()
{
    if (m_closed)
        throw CancelledError();
    if (m_failure)
        std::rethrow_exception(m_failure);
    if (m_didStart)
        co_return;
    if (m_startContinuation)
        throw std::logic_error("AsyncConnection::start is already waiting");
    co_await Suspension<std::monostate>::suspend(
        [this](Suspension<std::monostate>::Resumer resumer) { m_startContinuation.emplace(std::move(resumer)); });
}

QCoro::Task<void> AsyncConnection::send(QByteArray data)
{
    if (m_closed)
        throw CancelledError();
    if (m_failure)
        std::rethrow_exception(m_failure);
    if (m_ended || m_connection->state() == QAbstractSocket::UnconnectedState)
        std::rethrow_exception(notConnected());
    const qint64 written = data.isEmpty() ? 0 : m_connection->write(data);
    if (written != data.size())
        std::rethrow_exception(socketFailure(*m_connection));
    m_queuedBytes += written;
    const qint64 target = m_queuedBytes;
    co_await Suspension<std::monostate>::suspend([this, target](Suspension<std::monostate>::Resumer resumer) {
        if (m_drainedBytes >= target && m_pendingSends.empty())
            resumer.resume(std::monostate{});
        else
            m_pendingSends.push_back({target, std::move(resumer)});
    });
}

QCoro::Task<std::optional<QByteArray>> AsyncConnection::receive()
{
    if (m_closed)
        throw CancelledError();
    co_return co_await Suspension<std::optional<QByteArray>>::suspend(
        [this](Suspension<std::optional<QByteArray>>::Resumer resumer) {
            m_pendingReceives.push_back(std::move(resumer));
            serveReceivers();
        });
}

void AsyncConnection::close()
{
    m_closed = true;
    QTcpSocket *socket = m_connection.get();
    QObject::disconnect(socket, nullptr, socket, nullptr);
    socket->abort();
    failAll(std::make_exception_ptr(CancelledError()));
}

void AsyncConnection::onStateChanged(QAbstractSocket::SocketState state)
{
    if (state == QAbstractSocket::ConnectedState && !m_didStart) {
        m_didStart = true;
        if (m_startContinuation) {
            auto resumer = std::move(*m_startContinuation);
            m_startContinuation.reset();
            resumer.resume(std::monostate{});
        }
    } else if (state == QAbstractSocket::UnconnectedState) {
        m_ended = true;
        // Whatever was still queued for writing is gone with the socket.
        failSends(m_failure ? m_failure : notConnected());
        if (m_startContinuation) {
            auto resumer = std::move(*m_startContinuation);
            m_startContinuation.reset();
            resumer.fail(m_failure ? m_failure : notConnected());
        }
        serveReceivers();
    }
}

void AsyncConnection::onError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // An orderly end of the peer's stream: readers get what is buffered, then the end.
        m_ended = true;
    } else if (!m_failure) {
        m_failure = socketFailure(*m_connection);
        failSends(m_failure);
        if (m_startContinuation) {
            auto resumer = std::move(*m_startContinuation);
            m_startContinuation.reset();
            resumer.fail(m_failure);
        }
    }
    serveReceivers();
}

void AsyncConnection::onBytesWritten(qint64 bytes)
{
    m_drainedBytes += bytes;
    while (!m_pendingSends.empty() && m_pendingSends.front().drainedTarget <= m_drainedBytes) {
        m_pendingSends.front().resumer.resume(std::monostate{});
        m_pendingSends.pop_front();
    }
}

void AsyncConnection::serveReceivers()
{
    while (!m_pendingReceives.empty()) {
        auto &front = m_pendingReceives.front();
        if (!m_closed && m_connection->bytesAvailable() > 0)
            front.resume(m_connection->read(maximumReceiveLength));
        else if (m_failure)
            front.fail(m_failure);
        else if (m_ended)
            front.resume(std::nullopt);
        else
            break;
        m_pendingReceives.pop_front();
    }
}

void AsyncConnection::failSends(std::exception_ptr error)
{
    std::deque<PendingSend> sends = std::move(m_pendingSends);
    m_pendingSends.clear();
    for (PendingSend &send : sends)
        send.resumer.fail(error);
}

void AsyncConnection::failAll(std::exception_ptr error)
{
    failSends(error);
    if (m_startContinuation) {
        auto resumer = std::move(*m_startContinuation);
        m_startContinuation.reset();
        resumer.fail(error);
    }
    auto receives = std::move(m_pendingReceives);
    m_pendingReceives.clear();
    for (auto &receive : receives)
        receive.fail(error);
}

} // namespace directlink
