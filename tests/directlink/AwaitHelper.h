#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>

// Runs the event loop until a task ends and hands back its value or rethrows its exception (QCoro's own
// waitFor never returns from a task that throws).
namespace awaithelper {

template <typename T>
struct Outcome
{
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QEventLoop *waiting = nullptr;
};

template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            outcome->value = co_await task;
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->waiting)
        outcome->waiting->quit();
}

// A task that has not ended by the deadline fails the running test, with the caller's line, and gives an
// empty value back, so the test function ends through its own checks and the next one runs. The task
// itself is left as it is.
template <typename T>
T settle(QCoro::Task<T> task, int timeoutMs = 10000, std::source_location where = std::source_location::current())
{
    auto outcome = std::make_shared<Outcome<T>>();
    capture<T>(std::move(task), outcome);
    if (!outcome->done) {
        // Sleeps between events: the loop wakes for the task's own events and for the deadline.
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(timeoutMs);
        outcome->waiting = &loop;
        while (!outcome->done && deadline.isActive())
            loop.exec();
        outcome->waiting = nullptr;
    }
    if (!outcome->done) {
        QTest::qFail(qPrintable(QStringLiteral("task did not finish within %1 ms").arg(timeoutMs)),
                     where.file_name(), int(where.line()));
        if constexpr (!std::is_void_v<T>)
            return T{};
        else
            return;
    }
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

} // namespace awaithelper
