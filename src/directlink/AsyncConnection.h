#pragma once

#include "directlink/Channel.h"
#include "directlink/Suspension.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QPointer>
#include <QTcpSocket>

#include <deque>
#include <memory>
#include <optional>

namespace directlink {

// A channel over one TCP connection, used on the main thread. Sends complete when the socket has written
// the bytes; receives hand out what has arrived, at most maximumReceiveLength bytes at a time.
class AsyncConnection final : public Channel, public std::enable_shared_from_this<AsyncConnection>
{
public:
    static constexpr qint64 maximumReceiveLength = 262144;

    // Takes over a socket that is already connected (one accepted by a listener).
    static std::shared_ptr<AsyncConnection> adopt(QTcpSocket *socket);
    // Starts connecting to host:port; start() waits for the outcome.
    static std::shared_ptr<AsyncConnection> connectTo(const QString &host, quint16 port);

    ~AsyncConnection() override;
    AsyncConnection(const AsyncConnection &) = delete;
    AsyncConnection &operator=(const AsyncConnection &) = delete;

    // Completes once the connection is established; throws ConnectionError, or CancelledError after close().
    QCoro::Task<void> start();
    QCoro::Task<void> send(QByteArray data) override;
    QCoro::Task<std::optional<QByteArray>> receive() override;
    // Drops the state handler and aborts the socket. Every pending wait ends with CancelledError.
    void close() override;

    bool didStart() const { return m_didStart; }
    bool isClosed() const { return m_closed; }

private:
    struct PendingSend
    {
        qint64 drainedTarget;
        Suspension<std::monostate>::Resumer resumer;
    };

    explicit AsyncConnection(QTcpSocket *socket);
    void attach();
    void onStateChanged(QAbstractSocket::SocketState state);
    void onError(QAbstractSocket::SocketError error);
    void onBytesWritten(qint64 bytes);
    void serveReceivers();
    void failAll(std::exception_ptr error);
    void failSends(std::exception_ptr error);

    std::unique_ptr<QTcpSocket> m_connection;
    std::optional<Suspension<std::monostate>::Resumer> m_startContinuation;
    bool m_didStart = false;
    bool m_closed = false;
    bool m_ended = false;
    std::exception_ptr m_failure;
    qint64 m_queuedBytes = 0;
    qint64 m_drainedBytes = 0;
    std::deque<PendingSend> m_pendingSends;
    std::deque<Suspension<std::optional<QByteArray>>::Resumer> m_pendingReceives;
};

} // namespace directlink
