/*
 * Holds off idle sleep by asking logind for an inhibitor descriptor and keeping it open. The
 * request is asynchronous, so the caller gets its token at once and the descriptor is filled in
 * when the reply comes. Token and reply handler share one state object, which lets either of them
 * finish first.
 */
#include "platform/IdleInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcInhibit, "com.tandemleaf.room.IdleInhibitor")

namespace {

// Shared between the token and the pending reply, so a token dropped before logind answers still closes
// the descriptor when it arrives.
struct InhibitState
{
    // Set when the token goes away, telling a later reply not to keep its descriptor. No lock
    // guards these fields, so drop the token on the inhibitor's thread.
    bool released = false;
    QDBusUnixFileDescriptor fd;
};

class LogindToken : public IdleInhibitor::Token
{
public:
    explicit LogindToken(std::shared_ptr<InhibitState> state) : m_state(std::move(state)) {}
    ~LogindToken() override
    {
        m_state->released = true;
        m_state->fd = QDBusUnixFileDescriptor(); // closes our copy: logind ends the inhibition
    }

private:
    std::shared_ptr<InhibitState> m_state;
};

} // namespace

LogindIdleInhibitor::LogindIdleInhibitor(const QString &who, QObject *parent) : IdleInhibitor(parent), m_who(who) {}

// The token doesn't show whether the inhibition took hold. It holds no pointer to the inhibitor,
// only the shared state.
std::unique_ptr<IdleInhibitor::Token> LogindIdleInhibitor::begin(const QString &reason)
{
    auto state = std::make_shared<InhibitState>();
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qCWarning(lcInhibit) << "No system bus; idle sleep is not inhibited";
        // This state is never given a descriptor, so dropping the token releases nothing.
        return std::make_unique<LogindToken>(state);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << m_who << reason << QStringLiteral("block");
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // Capturing the shared pointer by value keeps the state alive after the token is gone.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [state](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError()) {
            qCWarning(lcInhibit) << "Could not inhibit idle sleep:" << reply.error().message();
            return;
        }
        // Storing the descriptor keeps it open once the reply is destroyed.
        if (!state->released)
            state->fd = reply.value();
        // else: the reply's descriptor is closed when the reply goes away
    });
    return std::make_unique<LogindToken>(state);
}
