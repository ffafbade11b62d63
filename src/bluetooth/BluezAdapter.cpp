#include "bluetooth/BluezAdapter.h"

#include <QDBusArgument>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

namespace {
const QString kBluez = QStringLiteral("org.bluez");
const QString kAdapterIface = QStringLiteral("org.bluez.Adapter1");
const QString kPropertiesIface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kObjectManagerIface = QStringLiteral("org.freedesktop.DBus.ObjectManager");
} // namespace

BluezAdapter::BluezAdapter(const QDBusConnection &bus, QString requiredInterface, QObject *parent)
    : QObject(parent), m_bus(bus), m_requiredInterface(std::move(requiredInterface))
{
    registerBluezDBusTypes();
    m_watcher = new QDBusServiceWatcher(kBluez, m_bus,
                                        QDBusServiceWatcher::WatchForRegistration
                                            | QDBusServiceWatcher::WatchForUnregistration,
                                        this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &BluezAdapter::refresh);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &BluezAdapter::daemonGone);
    m_bus.connect(kBluez, QString(), kPropertiesIface, QStringLiteral("PropertiesChanged"), {kAdapterIface},
                  QString(), this, SLOT(onPropertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
    m_bus.connect(kBluez, QStringLiteral("/"), kObjectManagerIface, QStringLiteral("InterfacesAdded"), this,
                  SLOT(onInterfacesAdded(QDBusMessage)));
    m_bus.connect(kBluez, QStringLiteral("/"), kObjectManagerIface, QStringLiteral("InterfacesRemoved"), this,
                  SLOT(onInterfacesRemoved(QDBusMessage)));
    refresh();
}

void BluezAdapter::refresh()
{
    // Without a system bus no call ever answers: the machine has no BlueZ to speak to.
    if (!m_bus.isConnected()) {
        daemonGone();
        return;
    }
    const int generation = ++m_generation;
    const QDBusMessage call = QDBusMessage::createMethodCall(kBluez, QStringLiteral("/"), kObjectManagerIface,
                                                             QStringLiteral("GetManagedObjects"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_generation)
            return;
        QDBusPendingReply<BluezManagedObjects> reply = *watcher;
        if (reply.isError()) {
            if (reply.error().type() == QDBusError::AccessDenied)
                setState(State::unauthorized);
            else
                daemonGone();
            return;
        }
        m_daemonName = reply.reply().service();
        const BluezManagedObjects objects = reply.value();
        const auto [adapter, powered] = chooseAdapter(objects);
        setPath(adapter);
        if (adapter.isEmpty()) {
            setState(m_hadAdapter ? State::poweredOff : State::unsupported);
            return;
        }
        m_hadAdapter = true;
        emit objectsRead(objects);
        setState(powered ? State::poweredOn : State::poweredOff);
    });
}

std::pair<QString, bool> BluezAdapter::chooseAdapter(const BluezManagedObjects &objects) const
{
    // The adapter in use is kept while it is there and on; otherwise the first one that is on, and without one
    // that is on, the one in use (or the first) stays so that it is used once it comes on. Moving while the one
    // in use works would drop every phone linked through it.
    QString firstPowered;
    QString first;
    bool currentPresent = false;
    bool currentPowered = false;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const BluezInterfaceMap &interfaces = it.value();
        if (!interfaces.contains(kAdapterIface)
            || (!m_requiredInterface.isEmpty() && !interfaces.contains(m_requiredInterface)))
            continue;
        const QString path = it.key().path();
        const bool powered = interfaces.value(kAdapterIface).value(QStringLiteral("Powered")).toBool();
        if (first.isEmpty())
            first = path;
        if (powered && firstPowered.isEmpty())
            firstPowered = path;
        if (path == m_path) {
            currentPresent = true;
            currentPowered = powered;
        }
    }
    if (currentPowered)
        return {m_path, true};
    if (!firstPowered.isEmpty())
        return {firstPowered, true};
    return {currentPresent ? m_path : first, false};
}

void BluezAdapter::daemonGone()
{
    ++m_generation;
    m_daemonName.clear();
    setPath(QString());
    setState(m_hadAdapter ? State::poweredOff : State::unsupported);
}

void BluezAdapter::setPath(const QString &path)
{
    if (path == m_path)
        return;
    m_path = path;
    emit adapterChanged();
}

void BluezAdapter::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

void BluezAdapter::onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &,
                                       const QDBusMessage &message)
{
    if (interface != kAdapterIface || !changed.contains(QStringLiteral("Powered")))
        return;
    const bool powered = changed.value(QStringLiteral("Powered")).toBool();
    if (!m_path.isEmpty() && message.path() == m_path) {
        setState(powered ? State::poweredOn : State::poweredOff);
        // Another adapter may be on to take over.
        if (!powered)
            refresh();
    } else if (powered && m_state != State::poweredOn) {
        refresh();
    }
}

void BluezAdapter::onInterfacesAdded(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2)
        return;
    const QString path = bluezObjectPath(args.at(0));
    const BluezInterfaceMap interfaces = qdbus_cast<BluezInterfaceMap>(args.at(1).value<QDBusArgument>());
    // Without an adapter anything may complete one; with one, only another adapter matters, and only while the
    // one in use is off.
    if (m_path.isEmpty()
        || (path != m_path && interfaces.contains(kAdapterIface) && m_state != State::poweredOn))
        refresh();
}

void BluezAdapter::onInterfacesRemoved(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2 || m_path.isEmpty() || bluezObjectPath(args.at(0)) != m_path)
        return;
    if (bluezInterfaceNames(args.at(1)).contains(kAdapterIface)) {
        // The adapter is gone now: one that appears at the same path before the next read is another adapter,
        // and everything registered with this one went with it.
        ++m_generation;
        setPath(QString());
        setState(State::poweredOff);
    }
    refresh();
}
