/*
 * Keeps a running count of bytes handed out and a queue of requests that do not fit yet. A request
 * takes its bytes at once or joins the tail; destroying a share returns its bytes, or its place,
 * and then grants from the head. Shares keep the state alive, so they may outlive the budget
 * object.
 */
#include "room/LargeFrameBudget.h"

#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <deque>

struct LargeFrameBudget::State
{
    explicit State(qint64 bytes) : limit(bytes) {}

    // With nothing in use any size fits, so an oversized share does not wait forever. With a limit
    // of 10 and 6 used, 4 fits and 5 does not.
    bool fits(qint64 bytes) const { return used == 0 || used + bytes <= limit; }

    // Grants waiting shares, oldest first, while the next one fits. Called with the mutex held.
    void grantWaiting()
    {
        // Stops at the first share that does not fit, even if a smaller one behind it would, so
        // large requests are not overtaken.
        while (!queue.empty() && fits(queue.front()->m_bytes)) {
            Share *share = queue.front();
            queue.pop_front();
            used += share->m_bytes;
            share->m_granted = true;
            if (share->m_onGranted)
                share->m_onGranted();
        }
    }

    const qint64 limit;
    mutable QMutex mutex;
    qint64 used = 0;
    std::deque<Share *> queue;
};

LargeFrameBudget::Share::Share(std::shared_ptr<State> state, qint64 bytes, std::function<void()> onGranted)
    : m_state(std::move(state)), m_bytes(bytes), m_onGranted(std::move(onGranted))
{
}

LargeFrameBudget::Share::~Share()
{
    QMutexLocker lock(&m_state->mutex);
    if (m_granted)
        m_state->used -= m_bytes;
    else
        m_state->queue.erase(std::find(m_state->queue.begin(), m_state->queue.end(), this));
    m_state->grantWaiting();
}

bool LargeFrameBudget::Share::granted() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_granted;
}

LargeFrameBudget::LargeFrameBudget(qint64 bytes) : m_state(std::make_shared<State>(bytes)) {}

std::unique_ptr<LargeFrameBudget::Share> LargeFrameBudget::request(qint64 bytes, std::function<void()> onGranted)
{
    std::unique_ptr<Share> share(new Share(m_state, bytes, std::move(onGranted)));
    QMutexLocker lock(&m_state->mutex);
    // A newcomer queues behind earlier waiters even when its bytes would fit. A share granted here
    // gets no callback, so the caller has to check granted().
    if (m_state->queue.empty() && m_state->fits(bytes)) {
        m_state->used += bytes;
        share->m_granted = true;
    } else {
        m_state->queue.push_back(share.get());
    }
    return share;
}

qint64 LargeFrameBudget::inUse() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->used;
}

int LargeFrameBudget::waiting() const
{
    QMutexLocker lock(&m_state->mutex);
    return int(m_state->queue.size());
}
