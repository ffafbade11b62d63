/*
 * Finds phones that advertise an invite GATT service through BlueZ on D-Bus, connects to them and
 * writes chunks to the service's characteristic. Bus signals and object snapshots feed m_devices,
 * keyed by the device's object path, which is also the id in the public calls and signals. Bus
 * calls are asynchronous and their outcome comes back as a signal. A transfer runs connectPhone,
 * discoverInviteService, discoverInviteCharacteristic, writeInviteChunk, each step using what the
 * one before it stored. Attempt serials keep an answer to an older connection from being taken for
 * the current one's.
 */
#include "bluetooth/BluezPhoneCentral.h"

#include "bluetooth/BluezDBusTypes.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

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

// An ATT write request spends one byte on the opcode and two on the handle before the value
// begins.
constexpr int kAttHeader = 3;
// What the smallest LE ATT MTU, 23, leaves after the 3-byte header.
constexpr int kDefaultWriteLength = 20;

// The constants above are upper case while BlueZ reports UUIDs in lower case, so an exact
// comparison would never match.
bool sameUuid(const QVariant &value, const QString &uuid)
{
    return value.toString().compare(uuid, Qt::CaseInsensitive) == 0;
}

// Accepts the list both still marshalled as a QDBusArgument and already converted, so callers need
// not care how Qt delivered it.
QStringList stringList(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QStringList>(value.value<QDBusArgument>());
    return value.toStringList();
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
    : PhoneCentral(parent), m_bus(bus), m_adapter(bus), m_restartInterval(restartInterval)
{
    m_restart.setInterval(m_restartInterval);
    connect(&m_restart, &QTimer::timeout, this, &BluezPhoneCentral::restartDiscovery);
    connect(&m_adapter, &BluezAdapter::adapterChanged, this, &BluezPhoneCentral::adapterChanged);
    // A snapshot holds devices bluetoothd merely remembers, so they are stored with sighting false
    // and none is reported as discovered.
    connect(&m_adapter, &BluezAdapter::objectsRead, this, [this](const BluezManagedObjects &objects) {
        // The trailing slash keeps similar adapter names apart: ".../hci1/" is no prefix of
        // ".../hci10/dev_X", while ".../hci1" would be.
        const QString prefix = m_adapter.path() + QLatin1Char('/');
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            if (it.key().path().startsWith(prefix) && it.value().contains(kDeviceIface))
                updateDevice(it.key().path(), it.value().value(kDeviceIface), false);
        }
    });
    // Powering off ends discovery, so the flag is cleared before listeners hear of the change;
    // otherwise a later stopScan would send StopDiscovery for a discovery that no longer runs.
    connect(&m_adapter, &BluezAdapter::stateChanged, this, [this] {
        if (m_adapter.state() != BluezAdapter::State::poweredOn)
            m_discoveryRunning = false;
        emit stateChanged();
    });
    // The empty path matches every object, and the argument match limits the signal to Device1
    // changes. onPropertiesChanged then sorts out devices of other adapters.
    m_bus.connect(kBluez, QString(), kPropertiesIface, QStringLiteral("PropertiesChanged"), {kDeviceIface}, QString(),
                  this, SLOT(onPropertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
    m_bus.connect(kBluez, QStringLiteral("/"), kObjectManagerIface, QStringLiteral("InterfacesAdded"), this,
                  SLOT(onInterfacesAdded(QDBusMessage)));
    m_bus.connect(kBluez, QStringLiteral("/"), kObjectManagerIface, QStringLiteral("InterfacesRemoved"), this,
                  SLOT(onInterfacesRemoved(QDBusMessage)));
}

BluezPhoneCentral::~BluezPhoneCentral()
{
    // Nobody is left to take the answer, so the call is sent without a watcher.
    if (m_discoveryRunning && !m_adapter.path().isEmpty())
        m_bus.asyncCall(adapterCall(QStringLiteral("StopDiscovery")));
}

PhoneCentral::State BluezPhoneCentral::state() const
{
    return m_adapter.stateAs<State>();
}

QString BluezPhoneCentral::inviteServiceUUID() { return kInviteService; }
QString BluezPhoneCentral::inviteCharacteristicUUID() { return kInviteCharacteristic; }

// The path is read when the message is built, so callers first make sure that an adapter is
// present.
QDBusMessage BluezPhoneCentral::adapterCall(const QString &method) const
{
    return QDBusMessage::createMethodCall(kBluez, m_adapter.path(), kAdapterIface, method);
}

void BluezPhoneCentral::adapterChanged()
{
    // Devices, connections and discovery belonged to the old adapter.
    m_devices.clear();
    m_ours.clear();
    m_attemptOf.clear();
    m_discoveryRunning = false;
    // The map is emptied before any signal goes out: a slot that calls connectPhone again adds to
    // a fresh map, and late answers from the old adapter find no entry and are dropped.
    const QStringList connecting = std::exchange(m_connecting, {}).keys();
    for (const QString &id : connecting)
        emit failedToConnect(id);
}

void BluezPhoneCentral::startScan()
{
    // The wish to scan is recorded even with the adapter off, but then neither discovery nor the
    // restart timer is started here.
    m_scanning = true;
    if (m_adapter.state() != BluezAdapter::State::poweredOn || m_adapter.path().isEmpty())
        return;
    beginDiscovery();
    m_restart.start();
}

void BluezPhoneCentral::stopScan()
{
    m_scanning = false;
    m_restart.stop();
    if (m_discoveryRunning && !m_adapter.path().isEmpty())
        m_bus.asyncCall(adapterCall(QStringLiteral("StopDiscovery")));
    // Cleared without waiting for the answer, so a second stopScan or the destructor does not send
    // StopDiscovery again.
    m_discoveryRunning = false;
}

void BluezPhoneCentral::beginDiscovery()
{
    // The filter narrows discovery to LE devices with the invite service. DuplicateData asks for
    // repeated advertisements too, so a phone that stays in range keeps producing sightings.
    QDBusMessage filter = adapterCall(QStringLiteral("SetDiscoveryFilter"));
    filter << QVariantMap{{QStringLiteral("UUIDs"), QStringList{kInviteService.toLower()}},
                          {QStringLiteral("Transport"), QStringLiteral("le")},
                          {QStringLiteral("DuplicateData"), true}};
    // Both calls go out now; bluetoothd handles them in order.
    m_bus.asyncCall(filter);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(adapterCall(QStringLiteral("StartDiscovery"))), this);
    // Running from the call on: a stop, or this central going, before the answer must still end it.
    m_discoveryRunning = true;
    const QString adapter = m_adapter.path();
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, adapter] {
        watcher->deleteLater();
        // After a change of adapter or a stopScan the flag has already been reset, and this late
        // answer must not touch it.
        if (adapter != m_adapter.path() || !m_scanning)
            return;
        // "InProgress" means our discovery already runs.
        if (watcher->isError() && watcher->error().name() != QLatin1String("org.bluez.Error.InProgress"))
            m_discoveryRunning = false;
    });
}

void BluezPhoneCentral::restartDiscovery()
{
    if (!m_scanning || m_adapter.state() != BluezAdapter::State::poweredOn || m_adapter.path().isEmpty())
        return;
    // Discovery begins again only once StopDiscovery has been answered, whether with success or an
    // error. With the flag down in between, a stopScan sends no second stop, and the answer then
    // finds m_scanning false and leaves discovery off.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(adapterCall(QStringLiteral("StopDiscovery"))), this);
    m_discoveryRunning = false;
    const QString adapter = m_adapter.path();
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, adapter] {
        watcher->deleteLater();
        if (adapter == m_adapter.path() && m_scanning && m_adapter.state() == BluezAdapter::State::poweredOn)
            beginDiscovery();
    });
}

// Merges a possibly partial set of properties: keys that are absent keep their stored values. So a
// change holding only RSSI -60 still emits discovered with the name and service match learned
// earlier. The sighting argument tells live signals from snapshots.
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
    // A change without RSSI still counts as heard if it carries other advertisement data;
    // discovered then repeats the last stored rssi. A change of, say, Connected alone is no
    // sighting.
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
    if (args.size() < 2 || m_adapter.path().isEmpty())
        return;
    // The arguments are the object path, then a map from interface name to properties. A new
    // device whose first properties include RSSI is reported at once.
    const QString path = bluezObjectPath(args.at(0));
    const BluezInterfaceMap interfaces = qdbus_cast<BluezInterfaceMap>(args.at(1).value<QDBusArgument>());
    if (path.startsWith(m_adapter.path() + QLatin1Char('/')) && interfaces.contains(kDeviceIface))
        updateDevice(path, interfaces.value(kDeviceIface), true);
}

void BluezPhoneCentral::onInterfacesRemoved(const QDBusMessage &message)
{
    // bluetoothd drops a device it has not heard for a while; advertisers that come and go must not pile up.
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2 || !bluezInterfaceNames(args.at(1)).contains(kDeviceIface))
        return;
    const QString path = bluezObjectPath(args.at(0));
    // An unknown path ends here, so lost is emitted only for devices that were stored. An entry in
    // m_connecting stays, and the pending Connect still reports its outcome.
    if (!m_devices.remove(path))
        return;
    m_ours.remove(path);
    m_attemptOf.remove(path);
    emit lost(path);
}

void BluezPhoneCentral::onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                            const QStringList &, const QDBusMessage &message)
{
    const QString path = message.path();
    if (interface != kDeviceIface || m_adapter.path().isEmpty() || !path.startsWith(m_adapter.path() + QLatin1Char('/')))
        return;
    // Read before updateDevice overwrites it. value() gives a default device for an unknown path
    // without adding one.
    const bool wasConnected = m_devices.value(path).connected;
    updateDevice(path, changed, true);
    Device &device = m_devices[path];
    if (changed.contains(QStringLiteral("Connected")) && !device.connected) {
        m_ours.remove(path);
        // Resolved services and the characteristic's path hold for one link only; the next
        // connection has to look them up again.
        device.servicesResolved = false;
        device.waitingForServices = false;
        device.characteristic.clear();
        // While an attempt is pending, the answer to Connect tells the outcome, so a drop is not
        // reported twice. A repeated Connected false emits nothing, because wasConnected is then
        // false.
        if (wasConnected && !m_connecting.contains(path))
            emit disconnected(path);
        return;
    }
    if (device.servicesResolved && device.waitingForServices) {
        // Cleared first, so that further property changes on the same link do not start a second
        // lookup.
        device.waitingForServices = false;
        resolveInviteService(path);
    }
}

void BluezPhoneCentral::connectPhone(const QString &id)
{
    if (m_adapter.path().isEmpty()) {
        // Deferred to the event loop, so the caller never gets the signal inside its own call.
        QTimer::singleShot(0, this, [this, id] { emit failedToConnect(id); });
        return;
    }
    // A link the system already has (a phone pairing with us, say) is used as it is and never ours to drop.
    const quint64 serial = ++m_attempts;
    // Whether a link exists is noted before Connect goes out, as afterwards it could not be told
    // from ours. A new attempt replaces the entry: if 4 was cancelled and 5 has begun, the answer
    // to 4 finds serial 5 and is ignored.
    m_connecting.insert(id, Attempt{serial, m_devices.value(id).connected});
    m_attemptOf.insert(id, serial);
    QDBusMessage call = QDBusMessage::createMethodCall(kBluez, id, kDeviceIface, QStringLiteral("Connect"));
    // After 30000 ms without an answer the watcher finishes with an error, which becomes
    // failedToConnect.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 30000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, id, serial] {
        watcher->deleteLater();
        // A cancelled attempt may answer after a newer one to the same phone began: that answer is not the
        // newer attempt's.
        const auto attempt = m_connecting.constFind(id);
        if (attempt == m_connecting.constEnd() || attempt->serial != serial)
            return;
        // Copied out because erasing the entry invalidates the iterator.
        const bool systemLink = attempt->systemLink;
        m_connecting.erase(attempt);
        if (watcher->isError()) {
            emit failedToConnect(id);
            return;
        }
        // Set without waiting for the property change, so that a later Connected false is seen as
        // a real drop and emits disconnected.
        m_devices[id].connected = true;
        if (!systemLink)
            m_ours.insert(id);
        emit connected(id);
    });
}

void BluezPhoneCentral::cancelConnection(const QString &id)
{
    // Device1.Disconnect drops the whole link, whoever made it: only a link of ours, or our own attempt, goes.
    const auto attempt = m_connecting.constFind(id);
    const bool ownAttempt = attempt != m_connecting.constEnd() && !attempt->systemLink;
    if (!ownAttempt && !m_ours.contains(id))
        return;
    // The bookkeeping is left alone here: m_connecting is cleared by the answer to Connect, m_ours
    // by the Connected false that follows. Until then isDisconnected stays false.
    m_bus.asyncCall(QDBusMessage::createMethodCall(kBluez, id, kDeviceIface, QStringLiteral("Disconnect")));
}

bool BluezPhoneCentral::isDisconnected(const QString &id) const
{
    // Only our own claims count: a link the system holds reads as disconnected here once our
    // attempt on it has ended.
    return !m_connecting.contains(id) && !m_ours.contains(id);
}

bool BluezPhoneCentral::isCurrentAttempt(const QString &id, quint64 attempt) const
{
    const auto current = m_attemptOf.constFind(id);
    // With no attempt on record, as after the device was removed or the adapter changed, the
    // answer is let through, so a waiting caller still hears an outcome.
    return current == m_attemptOf.constEnd() || *current == attempt;
}

// BlueZ resolves services some time after the link is up. If that is still pending, the flag makes
// onPropertiesChanged start the lookup when ServicesResolved arrives.
void BluezPhoneCentral::discoverInviteService(const QString &id)
{
    Device &device = m_devices[id];
    if (device.servicesResolved)
        resolveInviteService(id);
    else
        device.waitingForServices = true;
}

// Reads the whole object tree and searches it twice: first for the invite service whose Device is
// this phone, then for the characteristic whose Service is the path just found. Matching by UUID
// alone could pick another phone's service.
void BluezPhoneCentral::resolveInviteService(const QString &id)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kBluez, QStringLiteral("/"), kObjectManagerIface,
                                                       QStringLiteral("GetManagedObjects"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    const quint64 attempt = m_attemptOf.value(id);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, id, attempt] {
        watcher->deleteLater();
        if (!isCurrentAttempt(id, attempt))
            return;
        QDBusPendingReply<BluezManagedObjects> reply = *watcher;
        QString service;
        QString characteristic;
        // Stays 0 if the characteristic is not found or has no MTU property; maximumWriteLength
        // then uses its default.
        int mtu = 0;
        if (!reply.isError()) {
            const BluezManagedObjects objects = reply.value();
            for (auto it = objects.begin(); it != objects.end() && service.isEmpty(); ++it) {
                const QVariantMap props = it.value().value(kServiceIface);
                if (!props.isEmpty() && bluezObjectPath(props.value(QStringLiteral("Device"))) == id
                    && sameUuid(props.value(QStringLiteral("UUID")), kInviteService))
                    service = it.key().path();
            }
            for (auto it = objects.begin(); it != objects.end() && !service.isEmpty() && characteristic.isEmpty(); ++it) {
                const QVariantMap props = it.value().value(kCharacteristicIface);
                if (!props.isEmpty() && bluezObjectPath(props.value(QStringLiteral("Service"))) == service
                    && sameUuid(props.value(QStringLiteral("UUID")), kInviteCharacteristic)) {
                    characteristic = it.key().path();
                    mtu = props.value(QStringLiteral("MTU")).toInt();
                }
            }
        }
        // A device that went meanwhile is not brought back.
        const auto device = m_devices.find(id);
        if (device != m_devices.end()) {
            device->characteristic = characteristic;
            device->mtu = mtu;
        }
        // Tells only whether the service was found; an error reply counts as not found. A missing
        // characteristic shows up in discoverInviteCharacteristic.
        emit inviteServiceDiscovered(id, !service.isEmpty());
    });
}

void BluezPhoneCentral::discoverInviteCharacteristic(const QString &id)
{
    // No bus call is needed, since resolveInviteService has already stored the characteristic. The
    // answer is deferred to arrive like the others, and dropped if a newer attempt begins first.
    const quint64 attempt = m_attemptOf.value(id);
    QTimer::singleShot(0, this, [this, id, attempt] {
        if (isCurrentAttempt(id, attempt))
            emit inviteCharacteristicDiscovered(id, !m_devices.value(id).characteristic.isEmpty());
    });
}

int BluezPhoneCentral::maximumWriteLength(const QString &id) const
{
    const int mtu = m_devices.value(id).mtu;
    // An MTU of 185 gives 182 bytes; an MTU of 0, for a phone unknown or not yet resolved, gives
    // 20.
    return mtu > kAttHeader ? mtu - kAttHeader : kDefaultWriteLength;
}

void BluezPhoneCentral::writeInviteChunk(const QString &id, const QByteArray &chunk)
{
    const QString characteristic = m_devices.value(id).characteristic;
    const quint64 attempt = m_attemptOf.value(id);
    if (characteristic.isEmpty()) {
        // Without a resolved characteristic the write fails, but still through the event loop, so
        // callers handle one kind of answer.
        QTimer::singleShot(0, this, [this, id, attempt] {
            if (isCurrentAttempt(id, attempt))
                emit chunkWritten(id, false);
        });
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kBluez, characteristic, kCharacteristicIface,
                                                       QStringLiteral("WriteValue"));
    // The "request" type is a write with response: the call is answered once the phone has
    // accepted or refused the chunk, so chunkWritten can pace the next one.
    call << chunk << QVariantMap{{QStringLiteral("type"), QStringLiteral("request")}};
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, id, attempt] {
        watcher->deleteLater();
        // An attempt that timed out on a link the system keeps may still get its answer during the next one.
        if (isCurrentAttempt(id, attempt))
            emit chunkWritten(id, !watcher->isError());
    });
}
