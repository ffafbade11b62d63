#pragma once

#include "directlink/Channel.h"
#include "directlink/Suspension.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <deque>
#include <memory>
#include <optional>

namespace directlink {

// A channel over one TCP connection, used on the main thread. Qt's socket only sets the connection up;
// after that the descriptor is read and written directly, for two reasons Qt's socket cannot serve:
// - bytes are read only while a receive waits, at most maximumReceiveLength at a time, so a peer that
//   nobody reads is held back by TCP flow control instead of filling memory;
// - the peer's end of stream ends only the receive direction (sends go on until close), and a reset is
//   an error, not an end of stream.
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
    // Completes once the kernel has taken every byte; throws ConnectionError, or CancelledError after close().
    // A send that finds the peer's end closed (EPIPE) ends sending only; receiving goes on.
    QCoro::Task<void> send(QByteArray data) override;
    // An error that arrives together with bytes is thrown and the bytes are dropped.
    QCoro::Task<std::optional<QByteArray>> receive() override;
    // Drops the connection. Every pending wait ends with CancelledError.
    void close() override;

    bool didStart() const { return m_didStart; }
    bool isClosed() const { return m_closed; }
    // The connection's own descriptor once established, else -1.
    int socketDescriptor() const { return m_descriptor; }

private:
    struct PendingSend
    {
        QByteArray data;
        qsizetype written = 0;
        Suspension<std::monostate>::Resumer resumer;
    };

    explicit AsyncConnection(QTcpSocket *socket);
    void watchConnecting();
    void onConnectingStateChanged(QAbstractSocket::SocketState state);
    void onConnectingError();
    void takeDescriptor();
    void releaseSocket();
    void attach();
    void updateNotifiers();
    void serveReceivers();
    void flushSends();
    void fail(std::exception_ptr error);
    void failSends(std::exception_ptr error);
    void failStart(std::exception_ptr error);

    // Only until the connection is established; then m_descriptor is ours alone.
    std::unique_ptr<QTcpSocket> m_connection;
    int m_descriptor = -1;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    // What Qt's socket had read before it let go of the connection.
    QByteArray m_early;
    std::optional<Suspension<std::monostate>::Resumer> m_startContinuation;
    bool m_didStart = false;
    bool m_closed = false;
    bool m_receiveEnded = false;
    // Ends the connection in both directions: a failed connect, a receive error, a reset seen by a send.
    std::exception_ptr m_failure;
    // Ends only sending: the peer has closed its end, and what it sent before is still received.
    std::exception_ptr m_sendFailure;
    QByteArray m_receiveBuffer;
    std::deque<PendingSend> m_pendingSends;
    std::deque<Suspension<std::optional<QByteArray>>::Resumer> m_pendingReceives;
};

} // namespace directlink
