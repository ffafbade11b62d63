#include "directlink/DuplexRouter.h"

#include <algorithm>

namespace directlink {

qint64 FrameQueue::cost(const QByteArray &element)
{
    return std::max<qint64>(element.size(), element.capacity()) + elementOverhead;
}

void FrameQueue::push(QByteArray element)
{
    if (m_finished)
        return;
    if (m_waiter) {
        auto waiter = std::move(*m_waiter);
        m_waiter.reset();
        waiter.resume(std::move(element));
        return;
    }
    m_heldBytes += cost(element);
    m_buffer.push_back(std::move(element));
}

void FrameQueue::finish()
{
    if (!m_finished) {
        m_finished = true;
        if (m_waiter) {
            auto waiter = std::move(*m_waiter);
            m_waiter.reset();
            waiter.resume(std::nullopt);
        }
    }
    wakeRoomWaiter();
}

void FrameQueue::discard()
{
    finish();
    std::deque<QByteArray>().swap(m_buffer);
    m_heldBytes = 0;
}

QCoro::Task<std::optional<QByteArray>> FrameQueue::next()
{
    if (!m_buffer.empty()) {
        QByteArray element = std::move(m_buffer.front());
        m_buffer.pop_front();
        m_heldBytes -= cost(element);
        wakeRoomWaiter();
        co_return element;
    }
    if (m_finished)
        co_return std::nullopt;
    if (m_waiter)
        throw std::logic_error("FrameQueue has a single reader");
    co_return co_await Suspension<std::optional<QByteArray>>::suspend(
        [this](Suspension<std::optional<QByteArray>>::Resumer resumer) { m_waiter.emplace(std::move(resumer)); });
}

bool FrameQueue::hasRoom(qint64 cost) const
{
    // An empty queue takes any one element, so nothing can wait for ever.
    return m_finished || m_buffer.empty() || m_heldBytes + cost <= capacity;
}

QCoro::Task<void> FrameQueue::room(qint64 cost)
{
    if (hasRoom(cost))
        co_return;
    if (m_roomWaiter)
        throw std::logic_error("FrameQueue has a single pusher");
    m_roomWanted = cost;
    co_await Suspension<std::monostate>::suspend(
        [this](Suspension<std::monostate>::Resumer resumer) { m_roomWaiter.emplace(std::move(resumer)); });
}

void FrameQueue::wakeRoomWaiter()
{
    if (!m_roomWaiter || !hasRoom(m_roomWanted))
        return;
    auto waiter = std::move(*m_roomWaiter);
    m_roomWaiter.reset();
    waiter.resume(std::monostate{});
}

QCoro::Task<void> WriteGate::write(QByteArray data, std::shared_ptr<Channel> connection)
{
    if (data.startsWith(preamble())) {
        // Decided before the send is issued, so of several writes in flight only one carries the preamble.
        if (!m_sentPreamble) {
            m_sentPreamble = true;
        } else {
            data.remove(0, preamble().size());
            if (data.isEmpty())
                co_return;
        }
    }
    co_await connection->send(std::move(data));
}

DuplexEndpoint::DuplexEndpoint(std::shared_ptr<FrameQueue> queue, std::shared_ptr<WriteGate> gate,
                               std::shared_ptr<Channel> connection)
    : m_queue(std::move(queue)), m_gate(std::move(gate)), m_connection(std::move(connection))
{
}

QCoro::Task<void> DuplexEndpoint::send(QByteArray data)
{
    // Keep what the write needs alive even if the endpoint goes away meanwhile.
    std::shared_ptr<WriteGate> gate = m_gate;
    co_await gate->write(std::move(data), m_connection);
}

QCoro::Task<std::optional<QByteArray>> DuplexEndpoint::receive()
{
    std::shared_ptr<FrameQueue> queue = m_queue;
    co_return co_await queue->next();
}

std::shared_ptr<DuplexRouter> DuplexRouter::create(std::shared_ptr<Channel> connection)
{
    return std::shared_ptr<DuplexRouter>(new DuplexRouter(std::move(connection)));
}

DuplexRouter::DuplexRouter(std::shared_ptr<Channel> connection)
    : m_connection(std::move(connection)),
      m_inbound(std::make_shared<FrameQueue>()),
      m_outbound(std::make_shared<FrameQueue>())
{
    auto gate = std::make_shared<WriteGate>();
    m_receiveSide = std::make_shared<DuplexEndpoint>(m_inbound, gate, m_connection);
    m_sendSide = std::make_shared<DuplexEndpoint>(m_outbound, gate, m_connection);
}

DuplexRouter::~DuplexRouter()
{
    // The loop does not keep the router alive: without its owners it ends at the next frame, and
    // finishing the queues now also wakes it if it waits for room that no reader will make.
    if (m_pump)
        m_pump->cancel();
    m_inbound->finish();
    m_outbound->finish();
}

void DuplexRouter::start()
{
    if (m_pump)
        return;
    auto token = std::make_shared<CancelToken>();
    m_pump.emplace(pump(m_connection, m_inbound, m_outbound, token), token);
}

void DuplexRouter::stop()
{
    if (m_pump) {
        m_pump->cancel();
        m_pump.reset();
    }
    m_inbound->discard();
    m_outbound->discard();
    // Also wakes a receive the loop is waiting in, so the loop ends.
    m_connection->close();
}

QCoro::Task<void> DuplexRouter::pump(std::shared_ptr<Channel> connection, std::shared_ptr<FrameQueue> inbound,
                                     std::shared_ptr<FrameQueue> outbound, std::shared_ptr<CancelToken> token)
{
    co_await postedYield();
    FrameDecoder decoder;
    bool ended = false;
    while (!ended && !token->isCancelled()) {
        std::optional<QByteArray> chunk;
        try {
            chunk = co_await connection->receive();
        } catch (const std::exception &) {
            break;
        }
        if (!chunk)
            break;
        decoder.buffer.append(*chunk);
        // Lets the connection read into the same buffer next time.
        chunk.reset();
        try {
            while (std::optional<LinkPiece> next = decoder.nextPiece()) {
                const auto type = quint8(next->type);
                const bool toInbound = type == 1 || (type >= 3 && type <= 9);
                const bool toOutbound = type == 2 || type == 9;
                if (!toInbound && !toOutbound)
                    continue;
                // One piece serves both queues of a type 9 frame; a reader that changes it gets its own copy.
                const QByteArray piece = std::move(next->bytes);
                next.reset();
                const qint64 cost = FrameQueue::cost(piece);
                // Only this loop fills the queues, so room once found stays.
                if (toInbound)
                    co_await inbound->room(cost);
                if (toOutbound)
                    co_await outbound->room(cost);
                if (token->isCancelled()) {
                    ended = true;
                    break;
                }
                if (toInbound)
                    inbound->push(piece);
                if (toOutbound)
                    outbound->push(piece);
            }
        } catch (const ZovadProtocolError &) {
            break;
        }
    }
    inbound->finish();
    outbound->finish();
}

} // namespace directlink
