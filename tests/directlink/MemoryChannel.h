/*
 * Passes chunks from a test to a coroutine in the order they were fed, with an empty optional
 * standing for the end of the stream. A delivery goes to the suspended receive if there is one and
 * otherwise into the queue, so nothing is queued while a receive waits. There is one slot for a
 * waiter, so receives must not overlap.
 */
#pragma once

#include "directlink/Channel.h"
#include "directlink/Suspension.h"

#include <QByteArray>
#include <QList>

#include <deque>
#include <optional>

// An in-memory byte stream standing in for a connection: the test feeds what the peer "sends" and reads
// back what was written. Closing wakes a waiting receive with CancelledError, as the real connection does.
class MemoryChannel final : public directlink::Channel
{
public:
    using Resumer = directlink::Suspension<std::optional<QByteArray>>::Resumer;

    void feed(const QByteArray &bytes) { deliver(bytes); }
    void end() { deliver(std::nullopt); }

    QCoro::Task<void> send(QByteArray data) override
    {
        if (closeCount > 0)
            throw directlink::CancelledError();
        written << data;
        co_return;
    }

    QCoro::Task<std::optional<QByteArray>> receive() override
    {
        ++receiveCount;
        // Checked before the queue, so chunks still queued at the close are not handed out.
        if (closeCount > 0)
            throw directlink::CancelledError();
        if (!m_incoming.empty()) {
            // The end is taken out like a chunk, so another receive after it waits.
            std::optional<QByteArray> next = m_incoming.front();
            m_incoming.pop_front();
            co_return next;
        }
        co_return co_await directlink::Suspension<std::optional<QByteArray>>::suspend(
            [this](Resumer resumer) { m_waiter.emplace(std::move(resumer)); });
    }

    void close() override
    {
        ++closeCount;
        if (m_waiter) {
            Resumer waiter = std::move(*m_waiter);
            m_waiter.reset();
            waiter.fail(std::make_exception_ptr(directlink::CancelledError()));
        }
    }

    bool isWaiting() const { return m_waiter.has_value(); }

    QList<QByteArray> written;
    int closeCount = 0;
    int receiveCount = 0;

private:
    void deliver(std::optional<QByteArray> bytes)
    {
        if (m_waiter) {
            // The slot is emptied before the resume, so a receive begun by the woken coroutine can
            // fill it again.
            Resumer waiter = std::move(*m_waiter);
            m_waiter.reset();
            waiter.resume(std::move(bytes));
        } else {
            m_incoming.push_back(std::move(bytes));
        }
    }

    std::deque<std::optional<QByteArray>> m_incoming;
    std::optional<Resumer> m_waiter;
};
