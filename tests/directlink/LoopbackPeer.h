#pragma once

#include "directlink/AsyncConnection.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

// The far end of a real loopback connection as a plain non-blocking descriptor, so a test can half-close,
// reset, or push without anyone reading. Every wait runs the event loop, which serves our side.
class LoopbackPeer
{
public:
    // What the connection's kernel buffers are asked for: our side's receive buffer and the peer's send
    // buffer. Fixed sizes turn autotuning off, so what the kernel holds does not depend on the machine.
    static constexpr int socketBuffer = 64 * 1024;
    // What a send may queue beyond the send buffer: the segment under way when the buffer filled.
    static constexpr qint64 sendOverrun = 64 * 1024;

    LoopbackPeer() = default;
    explicit LoopbackPeer(int descriptor) : m_fd(descriptor) {}
    LoopbackPeer(LoopbackPeer &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)), m_holdLimit(other.m_holdLimit)
    {
    }
    LoopbackPeer &operator=(LoopbackPeer &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        std::swap(m_holdLimit, other.m_holdLimit);
        return *this;
    }
    ~LoopbackPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int descriptor() const { return m_fd; }

    bool writeAll(QByteArray bytes, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!bytes.isEmpty()) {
            const ssize_t n = ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
            if (n > 0)
                bytes.remove(0, n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            else if (!waitUntilReady(QSocketNotifier::Write, deadline))
                return false;
        }
        return true;
    }

    // Reads until `size` bytes have come, or the stream ends, or the time is up.
    QByteArray read(qsizetype size, int timeoutMs = 10000) { return collect(size, timeoutMs).first; }

    // Reads until the stream ends; false when it did not end in time.
    std::pair<QByteArray, bool> readToEnd(int timeoutMs = 10000) { return collect(-1, timeoutMs); }

    void shutdownWrite() { ::shutdown(m_fd, SHUT_WR); }

    // An orderly close; whatever arrives afterwards is answered with a reset.
    void close()
    {
        ::close(m_fd);
        m_fd = -1;
    }

    // Closes with a reset (SO_LINGER 0) instead of an orderly end.
    void reset()
    {
        const linger abortive{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(m_fd);
        m_fd = -1;
    }

    // Writes `block` over and over, each copy whole, until `cap` bytes went out or the kernel has taken
    // nothing more for `patienceMs` while our side was served; returns the bytes it took.
    qint64 pushUntilHeldBack(const QByteArray &block, qint64 cap, int patienceMs = 500)
    {
        qint64 pushed = 0;
        while (pushed < cap) {
            const qsizetype offset = qsizetype(pushed % block.size());
            const ssize_t n = ::send(m_fd, block.constData() + offset, size_t(block.size() - offset), MSG_NOSIGNAL);
            if (n > 0)
                pushed += n;
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
            else if (!waitUntilReady(QSocketNotifier::Write, QDeadlineTimer(patienceMs)))
                break;
        }
        return pushed;
    }

    // The most this connection can hold between the peer and a reader that has stopped: our receive
    // buffer and the peer's send buffer as the kernel reports them, the send's overrun, and one receive.
    qint64 kernelHoldLimit() const { return m_holdLimit; }

    // A fresh connection to `server`: its accepted side adopted as our connection, the other end this peer.
    static std::pair<std::shared_ptr<directlink::AsyncConnection>, LoopbackPeer> connect(QTcpServer &server)
    {
        LoopbackPeer peer(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        // Set before the handshake, so the window scale fits them; an accepted socket takes the listener's.
        setBuffer(int(server.socketDescriptor()), SO_RCVBUF);
        setBuffer(peer.m_fd, SO_SNDBUF);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server.serverPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(peer.m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        if (!server.hasPendingConnections())
            server.waitForNewConnection(10000);
        QTcpSocket *accepted = server.nextPendingConnection();
        if (!accepted)
            return {};
        peer.m_holdLimit = buffer(int(accepted->socketDescriptor()), SO_RCVBUF) + buffer(peer.m_fd, SO_SNDBUF) +
                           sendOverrun + directlink::AsyncConnection::maximumReceiveLength;
        return {directlink::AsyncConnection::adopt(accepted), std::move(peer)};
    }

    // Waits until our side's descriptor holds an error, such as the reset the peer sent.
    static bool waitForError(int descriptor, int timeoutMs = 10000)
    {
        pollfd poll{descriptor, 0, 0};
        return ::poll(&poll, 1, timeoutMs) == 1 && (poll.revents & POLLERR);
    }

private:
    static void setBuffer(int descriptor, int option)
    {
        const int size = socketBuffer;
        ::setsockopt(descriptor, SOL_SOCKET, option, &size, sizeof size);
    }

    static qint64 buffer(int descriptor, int option)
    {
        int size = 0;
        socklen_t length = sizeof size;
        ::getsockopt(descriptor, SOL_SOCKET, option, &size, &length);
        return size;
    }

    // Runs the event loop, sleeping between events, until the descriptor is ready or the deadline passes.
    bool waitUntilReady(QSocketNotifier::Type type, QDeadlineTimer deadline) const
    {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QSocketNotifier notifier(qintptr(m_fd), type);
        bool ready = false;
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
            ready = true;
            loop.quit();
        });
        QTimer::singleShot(std::max<qint64>(deadline.remainingTime(), 0), &loop, &QEventLoop::quit);
        loop.exec();
        // The deadline and readiness may come in one turn of a loop busy with our side.
        pollfd now{m_fd, short(type == QSocketNotifier::Read ? POLLIN : POLLOUT), 0};
        return ready || ::poll(&now, 1, 0) == 1;
    }

    std::pair<QByteArray, bool> collect(qsizetype size, int timeoutMs)
    {
        QByteArray got;
        QDeadlineTimer deadline(timeoutMs);
        char buffer[65536];
        while (size < 0 || got.size() < size) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0)
                got.append(buffer, n);
            else if (n == 0)
                return {got, true};
            else if (errno != EAGAIN && errno != EINTR)
                return {got, false};
            else if (!waitUntilReady(QSocketNotifier::Read, deadline))
                return {got, false};
        }
        return {got, false};
    }

    int m_fd = -1;
    qint64 m_holdLimit = 0;
};
