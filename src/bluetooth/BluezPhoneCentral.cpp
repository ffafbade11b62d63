#include "bluetooth/BluezPhoneCentral.h"

#include "bluetooth/BluezDBusTypes.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

namespace {

const QString kBluez = QStringLiteral("org.bluez");
const QString kAdapterIface = QStringLiteral("org.bluez.Adapter1");
const QString kDeviceIface = QStringLiteral("org.bluez.Device1");
const QString kServiceIface = QStringLiteral("org.bluez.GattService1");
const QString kCharacteristicIface = QStringLiteral("org.bluez.GattCharacteristic1");
const QString kPropertiesIface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kObjectManagerIface = QStringLiteral("org.freedesktop.DBus.ObjectManager");

const QString kInviteService = QStringLiteral("7A1D3C70-9B4E-4F8A-A6D2-5E3C1B0F8A21");
const QString kInviteCharacteristic = QStringLiteral("7A1D3C71-9B4E-4F8A-A6D2-5E3C1B0F8A21");

constexpr int kAttHeader = 3;
constexpr int kDefaultWriteLength = 20;

bool sameUuid(const QVariant &value, const QString &uuid)
{
    return value.toString().compare(uuid, Qt::CaseInsensitive) == 0;
}

QStringList stringList(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QStringList>(value.value<QDBusArgument>());
    return value.toStringList();
}

QString objectPath(const QVariant &value)
{
    if (value.canConvert<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// Properties that bluetoothd changes when an advertisement is received.
bool isAdvertisementProperty(const QString &name)
{
    return name == QLatin1String("RSSI") || name == QLatin1String("ManufacturerData")
        || name == QLatin1String("ServiceData") || name == QLatin1String("TxPower");
}

} // namespace

BluezPhoneCentral::BluezPhoneCentral(const QDBusConnection &bus, std::chrono::milliseconds restartInterval,
                                     QObject *parent)
    : PhoneCentral(parent), m_bus(bus), m_restartInterval(restartInterval)
{
    registerBluezDBusTypes();
    m_restart.setInterval(m_restartInterval);
    connect(&m_restart, &QTimer::timeout, this, &BluezPhoneCentral::restartDiscovery);

    m_watcher = new QDBusServiceWatcher(kBluez, m_bus,
                                        QDBusServiceWatcher::WatchForRegistration
                                            | QDBusServiceWatcher::WatchForUnregistration,
                                        this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { refreshAdapter(); });
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { daemonGone(); });
    m_bus.connect(kBluez, QString(), kPropertiesIface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
    m_bus.connect(kBluez, QStringLiteral("/"), kObjectManagerIface, QStringLiteral("InterfacesAdded"), this,
                  SLOT(onInterfacesAdded(QDBusMessage)));
    m_bus.connect(kBluez, QStringLiteral("/"), kObjectManagerIface, QStringLiteral("InterfacesRemoved"), this,
                  SLOT(onInterfacesRemoved()));
    refreshAdapter();
}

BluezPhoneCentral::~BluezPhoneCentral()
{
    if (m_discoveryRunning && !m_adapter.isEmpty())
        m_bus.asyncCall(adapterCall(kAdapterIface, QStringLiteral("StopDiscovery")));
}

QString BluezPhoneCentral::inviteServiceUUID() { return kInviteService; }
QString BluezPhoneCentral::inviteCharacteristicUUID() { return kInviteCharacteristic; }

QDBusMessage BluezPhoneCentral::adapterCall(const QString &interface, const QString &method) const
{
    return QDBusMessage::createMethodCall(kBluez, m_adapter, interface, method);
}

void BluezPhoneCentral::refreshAdapter()
{
    const int generation = ++m_refreshGeneration;
    QDBusMessage call = QDBusMessage::createMethodCall(kBluez, QStringLiteral("/"), kObjectManagerIface,
                                                       QStringLiteral("GetManagedObjects"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_refreshGeneration)
            return;
        QDBusPendingReply<BluezManagedObjects> reply = *watcher;
        if (reply.isError()) {
            if (reply.error().type() == QDBusError::AccessDenied)
                setState(State::unauthorized);
            else
                daemonGone();
            return;
        }
        const BluezManagedObjects objects = reply.value();
        QString adapter;
        bool powered = false;
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            if (it.value().contains(kAdapterIface)) {
                adapter = it.key().path();
                powered = it.value().value(kAdapterIface).value(QStringLiteral("Powered")).toBool();
                break;
            }
        }
        if (adapter != m_adapter) {
            m_devices.clear();
            m_connecting.clear();
            m_discoveryRunning = false;
            m_adapter = adapter;
        }
        if (adapter.isEmpty()) {
            setState(m_hadAdapter ? State::poweredOff : State::unsupported);
            return;
        }
        m_hadAdapter = true;
        const QString prefix = adapter + QLatin1Char('/');
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            if (it.key().path().startsWith(prefix) && it.value().contains(kDeviceIface))
                updateDevice(it.key().path(), it.value().value(kDeviceIface), false);
        }
        setState(powered ? State::poweredOn : State::poweredOff);
    });
}

void BluezPhoneCentral::daemonGone()
{
    ++m_refreshGeneration;
    m_adapter.clear();
    m_devices.clear();
    const QSet<QString> connecting = std::exchange(m_connecting, {});
    m_discoveryRunning = false;
    setState(m_hadAdapter ? State::poweredOff : State::unsupported);
    for (const QString &id : connecting)
        emit failedToConnect(id);
}

void BluezPhoneCentral::setState(State state)
{
    if (state != State::poweredOn)
        m_discoveryRunning = false;
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

void BluezPhoneCentral::startScan()
{
    m_scanning = true;
    if (m_state != State::poweredOn || m_adapter.isEmpty())
        return;
    beginDiscovery();
    m_restart.start();
}

void BluezPhoneCentral::stopScan()
{
    m_scanning = false;
    m_restart.stop();
    if (m_discoveryRunning && !m_adapter.isEmpty())
        m_bus.asyncCall(adapterCall(kAdapterIface, QStringLiteral("StopDiscovery")));
    m_discoveryRunning = false;
}

void BluezPhoneCentral::beginDiscovery()
{
    QDBusMessage filter = adapterCall(kAdapterIface, QStringLiteral("SetDiscoveryFilter"));
    filter << QVariantMap{{QStringLiteral("UUIDs"), QStringList{kInviteService.toLower()}},
                          {QStringLiteral("Transport"), QStringLiteral("le")},
                          {QStringLiteral("DuplicateData"), true}};
    // Both calls go out now; bluetoothd handles them in order.
    m_bus.asyncCall(filter);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(adapterCall(kAdapterIface, QStringLiteral("StartDiscovery"))), this);
    const QString adapter = m_adapter;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, adapter] {
        watcher->deleteLater();
        if (adapter != m_adapter || !m_scanning)
            return;
        // "InProgress" means our discovery already runs.
        if (!watcher->isError() || watcher->error().name() == QLatin1String("org.bluez.Error.InProgress"))
            m_discoveryRunning = true;
    });
}

void BluezPhoneCentral::restartDiscovery()
{
    if (!m_scanning || m_state != State::poweredOn || m_adapter.isEmpty())
        return;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(adapterCall(kAdapterIface, QStringLiteral("StopDiscovery"))), this);
    m_discoveryRunning = false;
    const QString adapter = m_adapter;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, adapter] {
        watcher->deleteLater();
        if (adapter == m_adapter && m_scanning && m_state == State::poweredOn)
            beginDiscovery();
    });
}

void BluezPhoneCentral::updateDevice(const QString &path, const QVariantMap &properties, bool sighting)
{
    Device &device = m_devices[path];
    if (properties.contains(QStringLiteral("UUIDs"))) {
        const QStringList uuids = stringList(properties.value(QStringLiteral("UUIDs")));
        device.hasInviteService = std::any_of(uuids.begin(), uuids.end(), [](const QString &uuid) {
            return uuid.compare(kInviteService, Qt::CaseInsensitive) == 0;
        });
    }
    if (properties.contains(QStringLiteral("Name")))
        device.name = properties.value(QStringLiteral("Name")).toString();
    bool heard = false;
    if (properties.contains(QStringLiteral("RSSI"))) {
        device.rssi = properties.value(QStringLiteral("RSSI")).toLongLong();
        heard = true;
    }
    if (properties.contains(QStringLiteral("Connected")))
        device.connected = properties.value(QStringLiteral("Connected")).toBool();
    if (properties.contains(QStringLiteral("ServicesResolved")))
        device.servicesResolved = properties.value(QStringLiteral("ServicesResolved")).toBool();
    if (!heard) {
        for (auto it = properties.begin(); it != properties.end() && !heard; ++it)
            heard = isAdvertisementProperty(it.key());
    }
    if (sighting && heard && m_scanning && device.hasInviteService)
        emit discovered(path, device.name, QString(), device.rssi);
}

void BluezPhoneCentral::onInterfacesAdded(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2 || m_adapter.isEmpty())
        return;
    const QString path = objectPath(args.at(0));
    const BluezInterfaceMap interfaces = qdbus_cast<BluezInterfaceMap>(args.at(1).value<QDBusArgument>());
    if (interfaces.contains(kAdapterIface) && path != m_adapter) {
        refreshAdapter();
        return;
    }
    if (path.startsWith(m_adapter + QLatin1Char('/')) && interfaces.contains(kDeviceIface))
        updateDevice(path, interfaces.value(kDeviceIface), true);
}

void BluezPhoneCentral::onInterfacesRemoved()
{
    if (m_adapter.isEmpty())
        refreshAdapter();
}

void BluezPhoneCentral::onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                            const QStringList &, const QDBusMessage &message)
{
    const QString path = message.path();
    if (interface == kAdapterIface && path == m_adapter) {
        if (changed.contains(QStringLiteral("Powered")))
            setState(changed.value(QStringLiteral("Powered")).toBool() ? State::poweredOn : State::poweredOff);
        return;
    }
    if (interface != kDeviceIface || m_adapter.isEmpty() || !path.startsWith(m_adapter + QLatin1Char('/')))
        return;
    const bool wasConnected = m_devices.value(path).connected;
    updateDevice(path, changed, true);
    Device &device = m_devices[path];
    if (changed.contains(QStringLiteral("Connected")) && !device.connected) {
        device.servicesResolved = false;
        device.waitingForServices = false;
        device.characteristic.clear();
        if (wasConnected && !m_connecting.contains(path))
            emit disconnected(path);
        return;
    }
    if (device.servicesResolved && device.waitingForServices) {
        device.waitingForServices = false;
        resolveInviteService(path);
    }
}

void BluezPhoneCentral::connectPhone(const QString &id)
{
    if (m_adapter.isEmpty()) {
        QTimer::singleShot(0, this, [this, id] { emit failedToConnect(id); });
        return;
    }
    m_connecting.insert(id);
    QDBusMessage call = QDBusMessage::createMethodCall(kBluez, id, kDeviceIface, QStringLiteral("Connect"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 30000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, id] {
        watcher->deleteLater();
        if (!m_connecting.remove(id))
            return;
        if (watcher->isError()) {
            emit failedToConnect(id);
            return;
        }
        m_devices[id].connected = true;
        emit connected(id);
    });
}

void BluezPhoneCentral::cancelConnection(const QString &id)
{
    m_bus.asyncCall(QDBusMessage::createMethodCall(kBluez, id, kDeviceIface, QStringLiteral("Disconnect")));
}

bool BluezPhoneCentral::isDisconnected(const QString &id) const
{
    return !m_connecting.contains(id) && !m_devices.value(id).connected;
}

void BluezPhoneCentral::discoverInviteService(const QString &id)
{
    Device &device = m_devices[id];
    if (device.servicesResolved)
        resolveInviteService(id);
    else
        device.waitingForServices = true;
}

void BluezPhoneCentral::resolveInviteService(const QString &id)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kBluez, QStringLiteral("/"), kObjectManagerIface,
                                                       QStringLiteral("GetManagedObjects"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, id] {
        watcher->deleteLater();
        QDBusPendingReply<BluezManagedObjects> reply = *watcher;
        QString service;
        QString characteristic;
        int mtu = 0;
        if (!reply.isError()) {
            const BluezManagedObjects objects = reply.value();
            for (auto it = objects.begin(); it != objects.end() && service.isEmpty(); ++it) {
                const QVariantMap props = it.value().value(kServiceIface);
                if (!props.isEmpty() && objectPath(props.value(QStringLiteral("Device"))) == id
                    && sameUuid(props.value(QStringLiteral("UUID")), kInviteService))
                    service = it.key().path();
            }
            for (auto it = objects.begin(); it != objects.end() && !service.isEmpty() && characteristic.isEmpty(); ++it) {
                const QVariantMap props = it.value().value(kCharacteristicIface);
                if (!props.isEmpty() && objectPath(props.value(QStringLiteral("Service"))) == service
                    && sameUuid(props.value(QStringLiteral("UUID")), kInviteCharacteristic)) {
                    characteristic = it.key().path();
                    mtu = props.value(QStringLiteral("MTU")).toInt();
                }
            }
        }
        Device &device = m_devices[id];
        device.characteristic = characteristic;
        device.mtu = mtu;
        emit inviteServiceDiscovered(id, !service.isEmpty());
    });
}

void BluezPhoneCentral::discoverInviteCharacteristic(const QString &id)
{
    QTimer::singleShot(0, this, [this, id] {
        emit inviteCharacteristicDiscovered(id, !m_devices.value(id).characteristic.isEmpty());
    });
}

int BluezPhoneCentral::maximumWriteLength(const QString &id) const
{
    const int mtu = m_devices.value(id).mtu;
    return mtu > kAttHeader ? mtu - kAttHeader : kDefaultWriteLength;
}

void BluezPhoneCentral::writeInviteChunk(const QString &id, const QByteArray &chunk)
{
    const QString characteristic = m_devices.value(id).characteristic;
    if (characteristic.isEmpty()) {
        QTimer::singleShot(0, this, [this, id] { emit chunkWritten(id, false); });
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kBluez, characteristic, kCharacteristicIface,
                                                       QStringLiteral("WriteValue"));
    call << chunk << QVariantMap{{QStringLiteral("type"), QStringLiteral("request")}};
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, id] {
        watcher->deleteLater();
        emit chunkWritten(id, !watcher->isError());
    });
}
