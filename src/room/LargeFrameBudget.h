#pragma once

#include "room/SessionLimits.h"

#include <QtGlobal>
#include <functional>
#include <memory>

// One budget, shared by every session of a host, for the buffers of incoming frames too large for a
// session's own receive buffer (up to 8 MiB each). Without it each connection could make the host hold a
// frame-sized buffer by sending all but the last byte of a large frame, members' connections included.
//
// A session asks for a share before it sizes such a buffer. While the budget is spent the share waits and
// the session is not read meanwhile, so TCP holds its peer back; waiting shares are granted in the order
// they were asked for. Shares may be dropped on any thread.
class LargeFrameBudget
{
    struct State;

public:
    class Share
    {
    public:
        ~Share();
        Share(const Share &) = delete;
        Share &operator=(const Share &) = delete;

        bool granted() const;

    private:
        friend class LargeFrameBudget;
        Share(std::shared_ptr<State> state, qint64 bytes, std::function<void()> onGranted);

        std::shared_ptr<State> m_state;
        qint64 m_bytes;
        std::function<void()> m_onGranted;
        bool m_granted = false;
    };

    explicit LargeFrameBudget(qint64 bytes = SessionLimits::largeFrameBudget);

    // A share of `bytes`, granted at once or queued. A queued share calls onGranted once it is granted, on
    // the thread that let the bytes go and under the budget's lock: it may only post work. A share larger
    // than the whole budget is granted when nothing else holds any. Dropping a share gives its bytes back,
    // or its place in the queue.
    std::unique_ptr<Share> request(qint64 bytes, std::function<void()> onGranted);

    qint64 inUse() const;
    int waiting() const;

private:
    std::shared_ptr<State> m_state;
};
