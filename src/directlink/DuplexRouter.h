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

// Waiting queue between the router and one endpoint, with a single reader. It holds at most `capacity`
// bytes, counting each piece's own overhead; the router waits for room before it pushes, so a reader that
// falls behind holds the peer back instead of filling memory.
class FrameQueue
{
public:
    static constexpr qint64 capacity = 16 * 1024 * 1024;
    // What a held element costs beyond its bytes: its slot in the queue, the array's header and the
    // allocator's rounding. Without it a stream of empty frames would take many times its size.
    static constexpr qint64 elementOverhead = 64;
    static qint64 cost(const QByteArray &element);

    // Hands one element on; dropped once the queue is finished. Never waits: room is the pusher's concern.
    void push(QByteArray element);
    // Closes the queue for good; a waiting reader gets nothing.
    void finish();
    // Finishes the queue and lets go of what it still holds.
    void discard();
    // The next element, or nothing once the queue is finished and empty. Only one reader may wait.
    QCoro::Task<std::optional<QByteArray>> next();
    // Whether an element of this cost fits now; a finished queue takes anything, since it drops it.
    bool hasRoom(qint64 cost) const;
    // Completes once an element of this cost fits, or the queue is finished. Only one caller may wait.
    QCoro::Task<void> room(qint64 cost);

    bool isFinished() const { return m_finished; }
    qsizetype size() const { return qsizetype(m_buffer.size()); }
    qint64 heldBytes() const { return m_heldBytes; }

private:
    void wakeRoomWaiter();

    std::deque<QByteArray> m_buffer;
    qint64 m_heldBytes = 0;
    std::optional<Suspension<std::optional<QByteArray>>::Resumer> m_waiter;
    std::optional<Suspension<std::monostate>::Resumer> m_roomWaiter;
    qint64 m_roomWanted = 0;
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
// A frame whose queue is full waits for room, and nothing more is read meanwhile. The reading loop holds
// the connection and the queues, not the router: a router dropped without stop() ends its loop at the
// next frame or at the peer's end.
class DuplexRouter : public std::enable_shared_from_this<DuplexRouter>
{
public:
    static std::shared_ptr<DuplexRouter> create(std::shared_ptr<Channel> connection);
    ~DuplexRouter();
    DuplexRouter(const DuplexRouter &) = delete;
    DuplexRouter &operator=(const DuplexRouter &) = delete;

    // Starts the reading loop on the next turn of the event loop; a second call does nothing.
    void start();
    // Stops reading, finishes both queues, drops what they hold and closes the connection, all before
    // returning.
    void stop();

    const std::shared_ptr<Channel> &connection() const { return m_connection; }
    const std::shared_ptr<FrameQueue> &inbound() const { return m_inbound; }
    const std::shared_ptr<FrameQueue> &outbound() const { return m_outbound; }
    const std::shared_ptr<DuplexEndpoint> &receiveSide() const { return m_receiveSide; }
    const std::shared_ptr<DuplexEndpoint> &sendSide() const { return m_sendSide; }
    bool isRunning() const { return m_pump.has_value(); }

private:
    explicit DuplexRouter(std::shared_ptr<Channel> connection);
    static QCoro::Task<void> pump(std::shared_ptr<Channel> connection, std::shared_ptr<FrameQueue> inbound,
                                  std::shared_ptr<FrameQueue> outbound, std::shared_ptr<CancelToken> token);

    std::shared_ptr<Channel> m_connection;
    std::shared_ptr<FrameQueue> m_inbound;
    std::shared_ptr<FrameQueue> m_outbound;
    std::optional<TaskHandle> m_pump;
    std::shared_ptr<DuplexEndpoint> m_receiveSide;
    std::shared_ptr<DuplexEndpoint> m_sendSide;
};

} // namespace directlink
