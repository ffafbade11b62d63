#include "directlink/DuplexRouter.h"

namespace directlink {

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
    m_buffer.push_back(std::move(element));
}

void FrameQueue::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_waiter) {
        auto waiter = std::move(*m_waiter);
        m_waiter.reset();
        waiter.resume(std::nullopt);
    }
}

QCoro::Task<std::optional<QByteArray>> FrameQueue::next()
{
    if (!m_buffer.empty()) {
        QByteArray element = std::move(m_buffer.front());
        m_buffer.pop_front();
        co_return element;
    }
    if (m_finished)
        co_return std::nullopt;
    if (m_waiter)
        throw std::logic_error("FrameQueue has a single reader");
    co_return co_await Suspension<std::optional<QByteArray>>::suspend(
        [this](Suspension<std::optional<QByteArray>>::Resumer resumer) { m_waiter.emplace(std::move(resumer)); });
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

DuplexRouter::~DuplexRouter() = default;

void DuplexRouter::start()
{
    if (m_pump)
        return;
    auto token = std::make_shared<CancelToken>();
    m_pump.emplace(runPump(weak_from_this(), token), token);
}

void DuplexRouter::stop()
{
    if (m_pump) {
        m_pump->cancel();
        m_pump.reset();
    }
    m_inbound->finish();
    m_outbound->finish();
    // Also wakes a receive the loop is waiting in, so the loop ends and lets go of the router.
    m_connection->close();
}

QCoro::Task<void> DuplexRouter::runPump(std::weak_ptr<DuplexRouter> router, std::shared_ptr<CancelToken> token)
{
    co_await postedYield();
    std::shared_ptr<DuplexRouter> self = router.lock();
    if (!self || token->isCancelled())
        co_return;
    co_await self->pump(std::move(token));
}

QCoro::Task<void> DuplexRouter::pump(std::shared_ptr<CancelToken> token)
{
    FrameDecoder decoder;
    while (!token->isCancelled()) {
        std::optional<QByteArray> chunk;
        try {
            chunk = co_await m_connection->receive();
        } catch (const std::exception &) {
            break;
        }
        if (!chunk)
            break;
        decoder.buffer.append(*chunk);
        bool failed = false;
        try {
            while (std::optional<LinkFrame> frame = decoder.nextFrame())
                route(*frame);
        } catch (const ZovadProtocolError &) {
            failed = true;
        }
        if (failed)
            break;
    }
    m_inbound->finish();
    m_outbound->finish();
}

void DuplexRouter::route(const LinkFrame &frame)
{
    const auto type = quint8(frame.type);
    const bool toInbound = type == 1 || (type >= 3 && type <= 9);
    const bool toOutbound = type == 2 || type == 9;
    if (toInbound)
        m_inbound->push(preamble() + encodeFrame(frame.type, frame.payload));
    if (toOutbound)
        m_outbound->push(preamble() + encodeFrame(frame.type, frame.payload));
}

} // namespace directlink
