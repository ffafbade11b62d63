#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

namespace directlink {

// Raised into a suspended caller whose wait was ended by a close or by its owner going away.
class CancelledError : public std::runtime_error
{
public:
    CancelledError() : std::runtime_error("The operation was cancelled") {}
};

namespace detail {
// Runs fn on the next turn of the main thread's event loop.
inline void postToMainThread(std::function<void()> fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    Q_ASSERT(app);
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}
} // namespace detail

// One suspended caller and what it is resumed with. The object that keeps the caller waiting holds the
// Resumer; resuming never runs the caller inline but posts it to the event loop, so the resuming code
// finishes its own step before the caller continues. A Resumer dropped without being used resumes its
// caller with CancelledError, so no coroutine is left suspended for ever.
template <typename T>
class Suspension
{
    struct State
    {
        std::coroutine_handle<> handle;
        std::optional<T> value;
        std::exception_ptr error;
    };

public:
    class Resumer
    {
    public:
        Resumer() = default;
        explicit Resumer(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        Resumer(const Resumer &) = delete;
        Resumer &operator=(const Resumer &) = delete;
        Resumer(Resumer &&other) noexcept : m_state(std::exchange(other.m_state, nullptr)) {}
        Resumer &operator=(Resumer &&other) noexcept
        {
            if (this != &other) {
                abandon();
                m_state = std::exchange(other.m_state, nullptr);
            }
            return *this;
        }
        ~Resumer() { abandon(); }

        explicit operator bool() const { return m_state != nullptr; }

        void resume(T value)
        {
            if (!m_state)
                return;
            m_state->value.emplace(std::move(value));
            post();
        }

        void fail(std::exception_ptr error)
        {
            if (!m_state)
                return;
            m_state->error = std::move(error);
            post();
        }

    private:
        void abandon()
        {
            if (m_state)
                fail(std::make_exception_ptr(CancelledError()));
        }

        void post()
        {
            std::shared_ptr<State> state = std::exchange(m_state, nullptr);
            detail::postToMainThread([state] { state->handle.resume(); });
        }

        std::shared_ptr<State> m_state;
    };

    class Awaiter
    {
    public:
        explicit Awaiter(std::function<void(Resumer)> park)
            : m_state(std::make_shared<State>()), m_park(std::move(park))
        {
        }

        bool await_ready() const noexcept { return false; }

        void await_suspend(std::coroutine_handle<> handle)
        {
            m_state->handle = handle;
            m_park(Resumer(m_state));
        }

        T await_resume()
        {
            if (m_state->error)
                std::rethrow_exception(m_state->error);
            return std::move(*m_state->value);
        }

    private:
        std::shared_ptr<State> m_state;
        std::function<void(Resumer)> m_park;
    };

    // Suspends the caller; park receives the Resumer that will wake it.
    static Awaiter suspend(std::function<void(Resumer)> park) { return Awaiter(std::move(park)); }
};

// Lets the event loop run once before the caller goes on.
inline auto postedYield()
{
    return Suspension<std::monostate>::suspend(
        [](Suspension<std::monostate>::Resumer resumer) { resumer.resume(std::monostate{}); });
}

} // namespace directlink
