/*
 * Decides which members of a relay may be read, from two shared facts: the bytes still in transit
 * and the list of members whose send queue is full. A refused member joins a waiting list and is
 * called back when a landing, a queue change or a member's departure opens the way. Bytes are
 * added by handedOver(), and flush() sends them through the relay context and then the send
 * context before they are subtracted. All of this lives in one State behind a mutex, kept alive by
 * the flow, its members and the posted work.
 */
#include "room/RelayFlow.h"

#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <vector>

struct RelayFlow::State
{
    State(QObject *relay, QObject *send, qint64 limit) : relayContext(relay), sendContext(send), inTransitLimit(limit) {}

    // Called with the mutex held.
    bool mayRead(const Member *member) const
    {
        // Checked before a frame is read, so the total can pass the limit: with a limit of 100 and
        // 99 in transit, a 50-byte frame is still let in and makes 149.
        if (inTransit >= inTransitLimit)
            return false;
        // A member that is the only full one may still be read, since its frames go to the others
        // and not into its own queue.
        return full.empty() || (full.size() == 1 && full.front() == member);
    }

    // Resumes the waiting members that may now be read. Called with the mutex held.
    void resumeWaiting()
    {
        for (auto it = waiting.begin(); it != waiting.end();) {
            Member *member = *it;
            if (!mayRead(member)) {
                ++it;
                continue;
            }
            // Taken off the list and unmarked before the callback, so a later refusal can queue
            // the member again.
            it = waiting.erase(it);
            member->m_waiting = false;
            if (member->m_onResume)
                member->m_onResume();
        }
    }

    void land(qint64 bytes)
    {
        QMutexLocker lock(&mutex);
        inTransit -= bytes;
        resumeWaiting();
    }

    const QPointer<QObject> relayContext;
    const QPointer<QObject> sendContext;
    const qint64 inTransitLimit;
    mutable QMutex mutex;
    qint64 inTransit = 0;
    std::vector<const Member *> full;
    std::vector<Member *> waiting;
};

namespace {

// Runs work on the context's thread after what is already queued there; at once when it is gone.
void after(const QPointer<QObject> &context, std::function<void()> work)
{
    if (QObject *target = context.data())
        QMetaObject::invokeMethod(target, std::move(work), Qt::QueuedConnection);
    else
        work();
}

} // namespace

RelayFlow::Member::Member(std::shared_ptr<State> state, std::function<void()> onResume)
    : m_state(std::move(state)), m_onResume(std::move(onResume))
{
}

// flush() comes before the lock because, with both contexts gone, it lands the bytes at once and
// takes the same non-recursive mutex. Leaving both lists then drops the raw pointers to this
// member and may free those it held back.
RelayFlow::Member::~Member()
{
    flush();
    QMutexLocker lock(&m_state->mutex);
    auto &full = m_state->full;
    full.erase(std::remove(full.begin(), full.end(), this), full.end());
    auto &waiting = m_state->waiting;
    waiting.erase(std::remove(waiting.begin(), waiting.end(), this), waiting.end());
    m_state->resumeWaiting();
}

bool RelayFlow::Member::mayRead()
{
    QMutexLocker lock(&m_state->mutex);
    if (m_state->mayRead(this))
        return true;
    // The flag keeps a member that asks repeatedly from being listed, and later called back, more
    // than once.
    if (!m_waiting) {
        m_waiting = true;
        m_state->waiting.push_back(this);
    }
    return false;
}

void RelayFlow::Member::handedOver(qint64 bytes)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->inTransit += bytes;
    m_unflushed += bytes;
}

void RelayFlow::Member::flush()
{
    const qint64 bytes = std::exchange(m_unflushed, 0);
    if (bytes == 0)
        return;
    // The lambdas hold the State and not the member, so the bytes are still subtracted if the
    // member is destroyed first.
    std::shared_ptr<State> state = m_state;
    after(state->relayContext, [state, bytes] { after(state->sendContext, [state, bytes] { state->land(bytes); }); });
}

void RelayFlow::Member::setFull(bool full)
{
    QMutexLocker lock(&m_state->mutex);
    if (full == m_full)
        return;
    m_full = full;
    auto &list = m_state->full;
    if (full)
        list.push_back(this);
    else
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    m_state->resumeWaiting();
}

RelayFlow::RelayFlow(QObject *relayContext, QObject *sendContext, qint64 inTransitLimit)
    : m_state(std::make_shared<State>(relayContext, sendContext, inTransitLimit))
{
}

std::unique_ptr<RelayFlow::Member> RelayFlow::join(std::function<void()> onResume)
{
    return std::unique_ptr<Member>(new Member(m_state, std::move(onResume)));
}

qint64 RelayFlow::inTransit() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->inTransit;
}

int RelayFlow::fullMembers() const
{
    QMutexLocker lock(&m_state->mutex);
    return int(m_state->full.size());
}
