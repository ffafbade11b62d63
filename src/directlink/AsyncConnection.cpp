#include "directlink/AsyncConnection.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace directlink {

namespace {
std::exception_ptr socketFailure(const QTcpSocket &socket)
{
    return std::make_exception_ptr(ConnectionError(int(socket.error()), socket.errorString()));
}

// A failure of the established connection, with the system's own text ("Connection reset by peer").
std::exception_ptr systemFailure(int code)
{
    QAbstractSocket::SocketError kind = QAbstractSocket::NetworkError;
    if (code == ETIMEDOUT)
        kind = QAbstractSocket::SocketTimeoutError;
    else if (code == ENOMEM || code == ENOBUFS)
        kind = QAbstractSocket::SocketResourceError;
    return std::make_exception_ptr(ConnectionError(int(kind), qt_error_string(code)));
}

std::exception_ptr notConnected()
{
    return std::make_exception_ptr(
        ConnectionError(int(QAbstractSocket::RemoteHostClosedError), QStringLiteral("The connection has ended")));
}

// The error the socket holds, if any, without waiting.
int pendingError(int descriptor)
{
    pollfd poll{descriptor, 0, 0};
    if (::poll(&poll, 1, 0) != 1 || !(poll.revents & POLLERR))
        return 0;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
        return errno;
    return error;
}

struct ReadOutcome
{
    enum class Kind { bytes, wouldBlock, ended, failed } kind;
    QByteArray bytes;
    int error = 0;
};

// Reads into `buffer`, which is kept from one receive to the next: a fresh array for every read would be
// mapped and handed back to the system each time. A short read is handed out as an exact copy; a long one
// as the buffer itself, which is replaced on the next read only if its receiver still holds it.
ReadOutcome readSome(int descriptor, QByteArray &buffer, qsizetype limit)
{
    if (buffer.isDetached() && buffer.capacity() >= limit)
        buffer.resize(limit);
    else
        buffer = QByteArray(limit, Qt::Uninitialized);
    ssize_t count;
    do {
        count = ::recv(descriptor, buffer.data(), size_t(limit), 0);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {ReadOutcome::Kind::wouldBlock, {}, 0};
        return {ReadOutcome::Kind::failed, {}, errno};
    }
    if (count == 0)
        return {ReadOutcome::Kind::ended, {}, 0};
    // An error that has come in together with these bytes wins; the bytes are lost with the connection.
    // A reset after the peer's own end of stream (EPIPE) is not one: those bytes were sent before it
    // closed, and the end follows them.
    if (const int error = pendingError(descriptor); error && error != EPIPE)
        return {ReadOutcome::Kind::failed, {}, error};
    if (count < limit / 2)
        return {ReadOutcome::Kind::bytes, QByteArray(buffer.constData(), count), 0};
    buffer.truncate(count);
    return {ReadOutcome::Kind::bytes, buffer, 0};
}
} // namespace

std::shared_ptr<AsyncConnection> AsyncConnection::adopt(QTcpSocket *socket)
{
    std::shared_ptr<AsyncConnection> connection(new AsyncConnection(socket));
    if (socket->state() == QAbstractSocket::ConnectedState) {
        connection->m_didStart = true;
        connection->takeDescriptor();
    }
    connection->releaseSocket();
    return connection;
}

std::shared_ptr<AsyncConnection> AsyncConnection::connectTo(const QString &host, quint16 port)
{
    std::shared_ptr<AsyncConnection> connection(new AsyncConnection(new QTcpSocket));
    connection->watchConnecting();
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

void AsyncConnection::watchConnecting()
{
    QTcpSocket *socket = m_connection.get();
    QObject::connect(socket, &QAbstractSocket::stateChanged, socket,
                     [this](QAbstractSocket::SocketState state) { onConnectingStateChanged(state); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [this] { onConnectingError(); });
}

void AsyncConnection::onConnectingStateChanged(QAbstractSocket::SocketState state)
{
    if (state == QAbstractSocket::ConnectedState) {
        // From here on Qt's socket must not act on the connection: take a descriptor of our own now and
        // let go of Qt's once its signal has returned.
        QObject::disconnect(m_connection.get(), nullptr, m_connection.get(), nullptr);
        takeDescriptor();
        std::weak_ptr<AsyncConnection> weak = weak_from_this();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                if (std::shared_ptr<AsyncConnection> self = weak.lock())
                    self->releaseSocket();
            },
            Qt::QueuedConnection);
        if (m_failure)
            return;
        m_didStart = true;
        if (m_startContinuation) {
            auto resumer = std::move(*m_startContinuation);
            m_startContinuation.reset();
            resumer.resume(std::monostate{});
        }
    } else if (state == QAbstractSocket::UnconnectedState) {
        // Qt sets a failed connect's error before it reports this state: refused, unreachable and the rest
        // arrive here first, and should say so.
        fail(m_connection->error() == QAbstractSocket::UnknownSocketError ? notConnected()
                                                                           : socketFailure(*m_connection));
    }
}

void AsyncConnection::onConnectingError()
{
    fail(socketFailure(*m_connection));
}

void AsyncConnection::takeDescriptor()
{
    m_descriptor = ::fcntl(int(m_connection->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (m_descriptor < 0) {
        fail(systemFailure(errno));
        return;
    }
    ::fcntl(m_descriptor, F_SETFL, ::fcntl(m_descriptor, F_GETFL) | O_NONBLOCK);
}

void AsyncConnection::releaseSocket()
{
    if (!m_connection)
        return;
    // Whatever Qt read before it let go comes first.
    m_early += m_connection->readAll();
    QTcpSocket *socket = m_connection.release();
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    // Closes only Qt's descriptor; the connection lives on in ours.
    socket->abort();
    socket->deleteLater();
    if (m_descriptor >= 0)
        attach();
    else
        m_receiveEnded = true;
    serveReceivers();
    flushSends();
    if (m_descriptor < 0)
        failSends(m_failure ? m_failure : notConnected());
}

void AsyncConnection::attach()
{
    m_readNotifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Read);
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Write);
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    QObject::connect(m_readNotifier.get(), &QSocketNotifier::activated, m_readNotifier.get(),
                     [this] { serveReceivers(); });
    QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, m_writeNotifier.get(),
                     [this] { flushSends(); });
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
    if (m_sendFailure)
        std::rethrow_exception(m_sendFailure);
    if (!m_connection && m_descriptor < 0)
        std::rethrow_exception(notConnected());
    // Only trivial captures: GCC 12 destroys a lambda with a QByteArray capture in a co_await twice.
    const QByteArray *payload = &data;
    co_await Suspension<std::monostate>::suspend([this, payload](Suspension<std::monostate>::Resumer resumer) {
        m_pendingSends.push_back({*payload, 0, std::move(resumer)});
        flushSends();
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
    if (m_connection) {
        QTcpSocket *socket = m_connection.release();
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        socket->abort();
        socket->deleteLater();
    }
    m_readNotifier.reset();
    m_writeNotifier.reset();
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
    const std::exception_ptr cancelled = std::make_exception_ptr(CancelledError());
    failStart(cancelled);
    failSends(cancelled);
    auto receives = std::move(m_pendingReceives);
    m_pendingReceives.clear();
    for (auto &receive : receives)
        receive.fail(cancelled);
}

void AsyncConnection::updateNotifiers()
{
    if (!m_readNotifier)
        return;
    const bool usable = !m_closed && !m_failure;
    // Reading only for a waiting receiver is what lets TCP hold back a peer that nobody reads.
    m_readNotifier->setEnabled(usable && !m_receiveEnded && !m_pendingReceives.empty());
    m_writeNotifier->setEnabled(usable && !m_sendFailure && !m_pendingSends.empty());
}

void AsyncConnection::serveReceivers()
{
    while (!m_pendingReceives.empty()) {
        auto &front = m_pendingReceives.front();
        if (m_failure) {
            front.fail(m_failure);
        } else if (!m_early.isEmpty()) {
            front.resume(m_early.left(maximumReceiveLength));
            m_early.remove(0, std::min<qsizetype>(m_early.size(), maximumReceiveLength));
        } else if (m_receiveEnded) {
            front.resume(std::nullopt);
        } else if (!m_readNotifier) {
            break; // not connected yet
        } else {
            ReadOutcome outcome = readSome(m_descriptor, m_receiveBuffer, maximumReceiveLength);
            if (outcome.kind == ReadOutcome::Kind::wouldBlock)
                break;
            if (outcome.kind == ReadOutcome::Kind::failed) {
                // Fails this receiver with the others.
                fail(systemFailure(outcome.error));
                return;
            }
            if (outcome.kind == ReadOutcome::Kind::ended) {
                // The peer has finished sending; our own sends go on until close.
                m_receiveEnded = true;
                front.resume(std::nullopt);
            } else {
                front.resume(std::move(outcome.bytes));
            }
        }
        m_pendingReceives.pop_front();
    }
    updateNotifiers();
}

void AsyncConnection::flushSends()
{
    if (!m_writeNotifier || m_failure || m_sendFailure)
        return;
    while (!m_pendingSends.empty()) {
        PendingSend &front = m_pendingSends.front();
        while (front.written < front.data.size()) {
            const ssize_t count = ::send(m_descriptor, front.data.constData() + front.written,
                                         size_t(front.data.size() - front.written), MSG_NOSIGNAL);
            if (count >= 0) {
                front.written += count;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                updateNotifiers();
                return;
            } else if (errno == EPIPE) {
                // The peer has closed its end: only sending is over. What it sent before that is still
                // delivered, then the end of stream, as the kernel reports them.
                m_sendFailure = systemFailure(errno);
                failSends(m_sendFailure);
                updateNotifiers();
                return;
            } else if (errno != EINTR) {
                // A reset or a lost connection ends both directions; bytes still unread are lost with it.
                fail(systemFailure(errno));
                return;
            }
        }
        auto resumer = std::move(front.resumer);
        m_pendingSends.pop_front();
        resumer.resume(std::monostate{});
    }
    updateNotifiers();
}

void AsyncConnection::fail(std::exception_ptr error)
{
    if (!m_failure)
        m_failure = std::move(error);
    failStart(m_failure);
    failSends(m_failure);
    serveReceivers();
}

void AsyncConnection::failStart(std::exception_ptr error)
{
    if (!m_startContinuation)
        return;
    auto resumer = std::move(*m_startContinuation);
    m_startContinuation.reset();
    resumer.fail(std::move(error));
}

void AsyncConnection::failSends(std::exception_ptr error)
{
    std::deque<PendingSend> sends = std::move(m_pendingSends);
    m_pendingSends.clear();
    for (PendingSend &send : sends)
        send.resumer.fail(error);
}

} // namespace directlink
