/*
 * Keeps a cached picture of NetworkManager's devices, saved profiles and active connections. Bus
 * signals don't update the cache piece by piece: they only request a new reading, which a short
 * timer puts off so that a burst causes one. A reading is a coroutine that asks for one object
 * after another and replaces the whole state if it differs. One reading runs at a time, and a
 * request made meanwhile marks it dirty so that another follows. The query methods work on the
 * cached state alone and link its lists by D-Bus object path.
 */
#include "platform/NetworkManagerMonitor.h"

#include "platform/NetworkManagerDBus.h"

#include <QCoreApplication>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <algorithm>

// The pointer leads into this state's own list, so it is valid only until the state is changed or
// destroyed. Null means the path is unknown.
const NmProfileInfo *NetworkManagerState::profile(const QString &path) const
{
    for (const NmProfileInfo &p : profiles)
        if (p.path == path)
            return &p;
    return nullptr;
}

const NmDeviceInfo *NetworkManagerState::device(const QString &path) const
{
    for (const NmDeviceInfo &d : devices)
        if (d.path == path)
            return &d;
    return nullptr;
}

// With several Wi-Fi devices, the first in NetworkManager's order is taken.
const NmDeviceInfo *NetworkManagerState::wifiDevice() const
{
    for (const NmDeviceInfo &d : devices)
        if (d.type == NM::deviceWifi)
            return &d;
    return nullptr;
}

// Counts connections that are fully activated and whose profile is known and in access point mode;
// one still activating is left out.
QList<NmActiveInfo> NetworkManagerState::activeHotspots() const
{
    QList<NmActiveInfo> result;
    for (const NmActiveInfo &a : actives) {
        const NmProfileInfo *p = profile(a.profile);
        if (a.state == NM::activated && p && p->wifiMode == QLatin1String("ap"))
            result.append(a);
    }
    return result;
}

// A running hotspot wins over saved ones. Otherwise the profile with the latest timestamp is
// chosen, and a tie keeps the earlier entry: with 100, 300 and 300 it is the second. Null if there
// is no access point profile.
const NmProfileInfo *NetworkManagerState::hotspotProfile() const
{
    const QList<NmActiveInfo> active = activeHotspots();
    // Cannot be null here, as activeHotspots lists only connections whose profile was found.
    if (!active.isEmpty())
        return profile(active.constFirst().profile);
    const NmProfileInfo *best = nullptr;
    for (const NmProfileInfo &p : profiles) {
        if (p.wifiMode != QLatin1String("ap"))
            continue;
        if (!best || p.timestamp > best->timestamp)
            best = &p;
    }
    return best;
}

// Devices that are not in the state or have no interface name are skipped, so the list can be
// empty while a hotspot is active.
QStringList NetworkManagerState::servingHotspotInterfaces() const
{
    QStringList names;
    for (const NmActiveInfo &a : activeHotspots())
        for (const QString &devicePath : a.devices)
            if (const NmDeviceInfo *d = device(devicePath); d && !d->interfaceName.isEmpty())
                names.append(d->interfaceName);
    return names;
}

namespace {
// Not owned. While set, shared() returns it in place of the system bus monitor.
NetworkManagerMonitor *g_override = nullptr;

// The reading is not a single snapshot: objects can vanish between the calls. Their replies then
// come back empty and they are skipped, so one lost object doesn't spoil the rest.
QCoro::Task<std::optional<NetworkManagerState>> readState(QDBusConnection bus)
{
    NetworkManagerState state;
    const QDBusMessage manager = co_await NM::send(bus, NM::getAllProperties(NM::path, NM::managerIface));
    if (manager.type() != QDBusMessage::ReplyMessage)
        co_return state; // NetworkManager not running: nothing to report
    state.available = true;
    const QVariantMap managerProps = NM::propertiesFromReply(manager);

    for (const QString &path : NM::objectPathList(managerProps.value(QStringLiteral("Devices")))) {
        const QVariantMap props =
            NM::propertiesFromReply(co_await NM::send(bus, NM::getAllProperties(path, NM::deviceIface)));
        if (props.isEmpty())
            continue;
        NmDeviceInfo device;
        device.path = path;
        device.interfaceName = props.value(QStringLiteral("Interface")).toString();
        device.type = props.value(QStringLiteral("DeviceType")).toUInt();
        device.state = props.value(QStringLiteral("State")).toUInt();
        device.activeConnection = NM::objectPathText(props.value(QStringLiteral("ActiveConnection")));
        if (device.type == NM::deviceWifi) {
            const QString ap = NM::objectPathText(NM::valueFromReply(co_await NM::send(
                bus, NM::getProperty(path, NM::wirelessIface, QStringLiteral("ActiveAccessPoint")))));
            // "/" is how D-Bus says "no object", here a device without an access point.
            if (!ap.isEmpty() && ap != QLatin1String("/")) {
                const QVariant ssid = NM::valueFromReply(
                    co_await NM::send(bus, NM::getProperty(ap, NM::accessPointIface, QStringLiteral("Ssid"))));
                // An invalid value means the access point could not be read, and activeSsid keeps
                // its default.
                if (ssid.isValid())
                    device.activeSsid = ssid.toByteArray();
            }
        }
        state.devices.append(device);
    }

    const QDBusMessage list =
        co_await NM::send(bus, NM::call(NM::settingsPath, NM::settingsIface, QStringLiteral("ListConnections")));
    for (const QString &path : NM::objectPathList(NM::valueFromReply(list))) {
        const NM::Settings settings = NM::settingsFromReply(
            co_await NM::send(bus, NM::call(path, NM::connectionIface, QStringLiteral("GetSettings"))));
        if (settings.isEmpty())
            continue;
        NmProfileInfo profile;
        profile.path = path;
        const QVariantMap connection = settings.value(QStringLiteral("connection"));
        profile.id = connection.value(QStringLiteral("id")).toString();
        profile.type = connection.value(QStringLiteral("type")).toString();
        profile.timestamp = connection.value(QStringLiteral("timestamp")).toULongLong();
        const QVariantMap wireless = settings.value(QStringLiteral("802-11-wireless"));
        profile.wifiMode = wireless.value(QStringLiteral("mode")).toString();
        profile.ssid = wireless.value(QStringLiteral("ssid")).toByteArray();
        state.profiles.append(profile);
    }

    // These paths come from the manager reply read at the start, so a connection made since then
    // is picked up by the next reading.
    for (const QString &path : NM::objectPathList(managerProps.value(QStringLiteral("ActiveConnections")))) {
        const QVariantMap props =
            NM::propertiesFromReply(co_await NM::send(bus, NM::getAllProperties(path, NM::activeIface)));
        if (props.isEmpty())
            continue;
        NmActiveInfo active;
        active.path = path;
        active.profile = NM::objectPathText(props.value(QStringLiteral("Connection")));
        active.state = props.value(QStringLiteral("State")).toUInt();
        active.devices = NM::objectPathList(props.value(QStringLiteral("Devices")));
        state.actives.append(active);
    }
    co_return state;
}
} // namespace

// The first reading starts at once, without the delay, but its result arrives later; until then
// the state is the default one.
NetworkManagerMonitor::NetworkManagerMonitor(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus), m_alive(std::make_shared<bool>(true))
{
    NM::registerTypes();
    m_debounce.setSingleShot(true);
    // Each request restarts the 30 ms: signals at 0, 10 and 20 ms lead to one reading at about 50
    // ms.
    m_debounce.setInterval(30);
    connect(&m_debounce, &QTimer::timeout, this, &NetworkManagerMonitor::startReading);

    // Any of these means the cached reading may be stale; a fresh reading is cheap.
    static const char *const signalNames[] = {"PropertiesChanged", "StateChanged",      "NewConnection",
                                              "ConnectionRemoved", "Updated",           "Removed",
                                              "DeviceAdded",       "DeviceRemoved",     "AccessPointAdded",
                                              "AccessPointRemoved"};
    // The empty path and interface match every object of the service, so devices and profiles that
    // appear later need no subscription of their own.
    for (const char *name : signalNames)
        m_bus.connect(NM::service, QString(), QString(), QString::fromLatin1(name), this,
                      SLOT(onBusSignal(QDBusMessage)));
    // Covers NetworkManager starting, stopping or being replaced.
    auto *watcher = new QDBusServiceWatcher(NM::service, m_bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { refresh(); });
    startReading();
}

NetworkManagerMonitor::~NetworkManagerMonitor()
{
    *m_alive = false;
    // Keeps shared() from returning a destroyed monitor.
    if (g_override == this)
        g_override = nullptr;
}

NetworkManagerMonitor *NetworkManagerMonitor::shared()
{
    if (g_override)
        return g_override;
    // The application object owns the monitor and deletes it; the QPointer then turns null instead
    // of dangling.
    static QPointer<NetworkManagerMonitor> systemMonitor;
    if (!systemMonitor)
        systemMonitor = new NetworkManagerMonitor(QDBusConnection::systemBus(), QCoreApplication::instance());
    return systemMonitor;
}

// Doesn't take ownership. Passing null brings back the system bus monitor.
void NetworkManagerMonitor::setShared(NetworkManagerMonitor *monitor)
{
    g_override = monitor;
}

// Returns at once. Requests during a reading are merged into a single further one, because what
// has already been read may be out of date.
void NetworkManagerMonitor::refresh()
{
    if (m_reading)
        m_dirty = true;
    else
        m_debounce.start();
}

void NetworkManagerMonitor::onBusSignal(const QDBusMessage &)
{
    refresh();
}

void NetworkManagerMonitor::startReading()
{
    if (m_reading) {
        m_dirty = true;
        return;
    }
    m_reading = true;
    // Cleared before the first call goes out, so a request from here on counts as newer than this
    // reading.
    m_dirty = false;
    auto alive = m_alive;
    // The lambda captures nothing and takes parameters instead: those are copied into the
    // coroutine and survive its suspensions, while captures would be lost with the lambda object.
    // The alive flag is shared because self may be destroyed during the wait, and it is checked
    // before self is touched again.
    auto reading = [](NetworkManagerMonitor *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
        std::optional<NetworkManagerState> state = co_await readState(self->m_bus);
        if (!*alive)
            co_return;
        self->m_reading = false;
        ++self->m_refreshCount;
        const bool different = state && *state != self->m_state;
        if (different)
            self->m_state = std::move(*state);
        // Comes after m_reading is reset and before the signals, so slots see the new state and a
        // refresh() from one of them starts the timer. refreshed() follows every finished reading,
        // changed() only one that differs.
        if (self->m_dirty)
            self->m_debounce.start();
        if (different)
            emit self->changed();
        emit self->refreshed();
    };
    // The returned task isn't kept: QCoro starts it right away and bus replies resume it.
    reading(this, alive);
}
