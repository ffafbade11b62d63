#pragma once

#include <QCoroTask>

#include <memory>

namespace directlink {

// Shared between a running task and whoever may cancel it; the task looks at it at its own checkpoints.
class CancelToken
{
public:
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }

private:
    bool m_cancelled = false;
};

// A started task and the means to cancel it. Dropping the handle neither cancels nor destroys the task:
// it runs on to its end.
class TaskHandle
{
public:
    TaskHandle() = default;
    TaskHandle(QCoro::Task<void> task, std::shared_ptr<CancelToken> token)
        : m_task(std::move(task)), m_token(std::move(token))
    {
    }

    void cancel()
    {
        if (m_token)
            m_token->cancel();
    }
    bool isCancelled() const { return m_token && m_token->isCancelled(); }
    bool isFinished() const { return m_task.isReady(); }

private:
    QCoro::Task<void> m_task;
    std::shared_ptr<CancelToken> m_token;
};

} // namespace directlink
