#pragma once

#include "directlink/Channel.h"
#include "directlink/FrameCodec.h"
#include "directlink/Suspension.h"
#include "directlink/TaskHandle.h"

#include <QByteArray>

#include <deque>
#include <memory>
#include <optional>

namespace directlink {

// Waiting queue between the router and one endpoint, with a single reader.
class FrameQueue
{
public:
    // Hands one element on; dropped once the queue is finished.
    void push(QByteArray element);
    // Closes the queue for good; a waiting reader gets nothing.
    void finish();
    // The next element, or nothing once the queue is finished and empty. Only one reader may wait.
    QCoro::Task<std::optional<QByteArray>> next();

    bool isFinished() const { return m_finished; }
    qsizetype size() const { return qsizetype(m_buffer.size()); }

private:
    std::deque<QByteArray> m_buffer;
    std::optional<Suspension<std::optional<QByteArray>>::Resumer> m_waiter;
    bool m_finished = false;
};

// Lets only the first preamble written through it reach the connection.
class WriteGate
{
public:
    QCoro::Task<void> write(QByteArray data, std::shared_ptr<Channel> connection);
    bool sentPreamble() const { return m_sentPreamble; }

private:
    bool m_sentPreamble = false;
};

// One half of a shared connection, presented as a channel of its own.
class DuplexEndpoint final : public Channel
{
public:
    DuplexEndpoint(std::shared_ptr<FrameQueue> queue, std::shared_ptr<WriteGate> gate,
                   std::shared_ptr<Channel> connection);

    QCoro::Task<void> send(QByteArray data) override;
    QCoro::Task<std::optional<QByteArray>> receive() override;
    // Only the router's stop ends the shared connection.
    void close() override {}

private:
    std::shared_ptr<FrameQueue> m_queue;
    std::shared_ptr<WriteGate> m_gate;
    std::shared_ptr<Channel> m_connection;
};

// Reads the shared connection, decodes its frames and sorts them by type into two queues, each read by
// one endpoint: receiveSide reads inbound, sendSide reads outbound. Both endpoints write through one gate.
class DuplexRouter : public std::enable_shared_from_this<DuplexRouter>
{
public:
    static std::shared_ptr<DuplexRouter> create(std::shared_ptr<Channel> connection);
    ~DuplexRouter();
    DuplexRouter(const DuplexRouter &) = delete;
    DuplexRouter &operator=(const DuplexRouter &) = delete;

    // Starts the reading loop on the next turn of the event loop; a second call does nothing.
    void start();
    // Stops reading, finishes both queues and closes the connection, all before returning.
    void stop();

    const std::shared_ptr<Channel> &connection() const { return m_connection; }
    const std::shared_ptr<FrameQueue> &inbound() const { return m_inbound; }
    const std::shared_ptr<FrameQueue> &outbound() const { return m_outbound; }
    const std::shared_ptr<DuplexEndpoint> &receiveSide() const { return m_receiveSide; }
    const std::shared_ptr<DuplexEndpoint> &sendSide() const { return m_sendSide; }
    bool isRunning() const { return m_pump.has_value(); }

private:
    explicit DuplexRouter(std::shared_ptr<Channel> connection);
    static QCoro::Task<void> runPump(std::weak_ptr<DuplexRouter> router, std::shared_ptr<CancelToken> token);
    QCoro::Task<void> pump(std::shared_ptr<CancelToken> token);
    void route(const LinkFrame &frame);

    std::shared_ptr<Channel> m_connection;
    std::shared_ptr<FrameQueue> m_inbound;
    std::shared_ptr<FrameQueue> m_outbound;
    std::optional<TaskHandle> m_pump;
    std::shared_ptr<DuplexEndpoint> m_receiveSide;
    std::shared_ptr<DuplexEndpoint> m_sendSide;
};

} // namespace directlink
