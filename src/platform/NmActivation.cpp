/*
 * Follows one active connection on the bus until it is activated, ends or runs out of time, and
 * hands the outcome to a waiting coroutine. waitUntilSettled() owns a Watch for the length of the
 * wait. Two bus signals, one State query and the timer all lead to settle(), where the first
 * outcome wins.
 */
#include "platform/NmActivation.h"

#include "platform/NetworkManagerDBus.h"

#include <QCoro/QCoroSignal>
#include <QDBusPendingCallWatcher>
#include <memory>

namespace NmActivation {

Watch::Watch(const QDBusConnection &bus, const QString &activePath, std::chrono::milliseconds timeout)
    : m_bus(bus), m_path(activePath)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(timeout);
    connect(&m_timer, &QTimer::timeout, this, [this] { settle(Outcome::timedOut); });
}

void Watch::begin()
{
    // With no object to watch, this settles inside begin(), before anyone can await settled(); the
    // caller learns of it through isDone().
    if (m_path.isEmpty() || m_path == QLatin1String("/")) {
        settle(Outcome::failed);
        return;
    }
    m_bus.connect(NM::service, m_path, NM::activeIface, QStringLiteral("StateChanged"), this,
                  SLOT(onStateChanged(uint, uint)));
    m_bus.connect(NM::service, m_path, NM::propertiesIface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QDBusMessage)));
    m_timer.start();
    // The state may have moved before we subscribed: read it once.
    auto *watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(NM::getProperty(m_path, NM::activeIface, QStringLiteral("State"))), this);
    // The watch is the context object, so a reply arriving after its destruction is dropped; one
    // arriving after another outcome is ignored by settle().
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ErrorMessage)
            settle(Outcome::failed); // the active connection is already gone
        else
            onState(NM::valueFromReply(reply).toUInt(), 0);
    });
}

void Watch::onStateChanged(uint state, uint reason)
{
    onState(state, reason);
}

void Watch::onPropertiesChanged(const QDBusMessage &message)
{
    if (message.arguments().size() < 2)
        return;
    // Argument 1 maps the changed properties to their new values. A signal without State reads as
    // 0, which is not the activated state.
    const QVariantMap changed = NM::propertyMap(message.arguments().at(1));
    // A deactivation is taken from StateChanged, which carries the reason.
    if (changed.value(QStringLiteral("State")).toUInt() == NM::activated)
        onState(NM::activated, 0);
}

void Watch::onState(uint state, uint reason)
{
    // Any other state is a step on the way: nothing settles and the timer keeps running.
    if (state == NM::activated)
        settle(Outcome::activated);
    else if (state == NM::deactivated)
        settle(Outcome::failed, reason);
}

void Watch::settle(Outcome outcome, uint reason)
{
    if (m_done)
        return;
    // A reason seen with an earlier signal is kept when a later one carries none.
    m_done = true;
    m_result = {outcome, reason};
    m_timer.stop();
    m_bus.disconnect(NM::service, m_path, NM::activeIface, QStringLiteral("StateChanged"), this,
                     SLOT(onStateChanged(uint, uint)));
    m_bus.disconnect(NM::service, m_path, NM::propertiesIface, QStringLiteral("PropertiesChanged"), this,
                     SLOT(onPropertiesChanged(QDBusMessage)));
    emit settled();
}

QCoro::Task<Result> waitUntilSettled(QDBusConnection bus, QString activePath, std::chrono::milliseconds timeout)
{
    auto watch = std::make_unique<Watch>(bus, activePath, timeout);
    watch->begin();
    // settled() is emitted once, so awaiting it after begin() has already settled would never
    // resume.
    if (!watch->isDone())
        co_await qCoro(watch.get(), &Watch::settled);
    co_return watch->result();
}

} // namespace NmActivation
