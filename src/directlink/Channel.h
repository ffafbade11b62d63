#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace directlink {

// A failure of the network layer under a channel, passed to the caller as the socket reported it.
class ConnectionError : public std::runtime_error
{
public:
    ConnectionError(int socketError, const QString &message)
        : std::runtime_error(message.toStdString()), m_socketError(socketError)
    {
    }
    int socketError() const { return m_socketError; }

private:
    int m_socketError;
};

// What everything above the socket talks to: whole byte strings out, the next byte string in, close.
class Channel
{
public:
    virtual ~Channel() = default;

    // Completes once the bytes have been handed to the network; throws ConnectionError or CancelledError.
    virtual QCoro::Task<void> send(QByteArray data) = 0;
    // The next bytes from the peer; nothing at the end of the stream.
    virtual QCoro::Task<std::optional<QByteArray>> receive() = 0;
    virtual void close() = 0;
};

} // namespace directlink
