#pragma once

#include "directlink/AsyncConnection.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <utility>

// The far end of a real loopback connection as a plain non-blocking descriptor, so a test can half-close,
// reset, or push without anyone reading. Every wait runs the event loop, which serves our side.
class LoopbackPeer
{
public:
    LoopbackPeer() = default;
    explicit LoopbackPeer(int descriptor) : m_fd(descriptor) {}
    LoopbackPeer(LoopbackPeer &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    LoopbackPeer &operator=(LoopbackPeer &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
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
            else if (deadline.hasExpired())
                return false;
            else
                turn();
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
    // nothing more for several turns of the event loop; returns the bytes it took.
    qint64 pushUntilHeldBack(const QByteArray &block, qint64 cap)
    {
        qint64 pushed = 0;
        int idleTurns = 0;
        while (pushed < cap && idleTurns < 25) {
            const qsizetype offset = qsizetype(pushed % block.size());
            const ssize_t n = ::send(m_fd, block.constData() + offset, size_t(block.size() - offset), MSG_NOSIGNAL);
            if (n > 0) {
                pushed += n;
                idleTurns = 0;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                break;
            } else {
                ++idleTurns;
                turn(20);
            }
        }
        return pushed;
    }

    // The most a connection can hold between a peer and a reader that has stopped: both kernel buffers at
    // their largest, and one receive.
    static qint64 kernelHoldLimit()
    {
        return largest("/proc/sys/net/ipv4/tcp_rmem") + largest("/proc/sys/net/ipv4/tcp_wmem") +
               directlink::AsyncConnection::maximumReceiveLength;
    }

    // A fresh connection to `server`: its accepted side adopted as our connection, the other end this peer.
    static std::pair<std::shared_ptr<directlink::AsyncConnection>, LoopbackPeer> connect(QTcpServer &server)
    {
        LoopbackPeer peer(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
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
        return {directlink::AsyncConnection::adopt(accepted), std::move(peer)};
    }

    // Waits until our side's descriptor holds an error, such as the reset the peer sent.
    static bool waitForError(int descriptor, int timeoutMs = 10000)
    {
        pollfd poll{descriptor, 0, 0};
        return ::poll(&poll, 1, timeoutMs) == 1 && (poll.revents & POLLERR);
    }

private:
    static void turn(int ms = 10)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, ms);
    }

    static qint64 largest(const char *path)
    {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            return 64 << 20;
        return file.readAll().simplified().split(' ').last().toLongLong();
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
            else if (deadline.hasExpired())
                return {got, false};
            else
                turn();
        }
        return {got, false};
    }

    int m_fd = -1;
};
