/*
 * Publishes a GATT service, with one characteristic phones write to and one that notifies them,
 * and an LE advertisement for it through bluetoothd. Registering hands over object paths;
 * bluetoothd then calls back, through Objects into handleObjectMessage, to read the properties
 * behind them. A phone's data comes in as WriteValue and leaves handleWrite as
 * writeRequestsReceived, while data for phones goes out as a change of the notifying
 * characteristic's Value. Phones are known by their BlueZ device path throughout. When m_adapter
 * moves to another adapter, registrations and MTUs are dropped and publicationLost is emitted;
 * addService and startAdvertising then have to be called again.
 */
#include "bluetooth/BluezPairingPeripheral.h"

#include "bluetooth/BluezDBusTypes.h"
#include "bluetooth/PhonePairingProtocol.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString kBluez = QStringLiteral("org.bluez");
const QString kDeviceIface = QStringLiteral("org.bluez.Device1");
const QString kGattManagerIface = QStringLiteral("org.bluez.GattManager1");
const QString kAdvertisingManagerIface = QStringLiteral("org.bluez.LEAdvertisingManager1");
const QString kServiceIface = QStringLiteral("org.bluez.GattService1");
const QString kCharacteristicIface = QStringLiteral("org.bluez.GattCharacteristic1");
const QString kAdvertisementIface = QStringLiteral("org.bluez.LEAdvertisement1");
const QString kPropertiesIface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kObjectManagerIface = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kIntrospectableIface = QStringLiteral("org.freedesktop.DBus.Introspectable");

// The service and characteristic paths are built below this one, because the SubPath registration
// and bluetoothd's GetManagedObjects call both start from it.
const QString kAppPath = QStringLiteral("/com/tandemleaf/velmoray/pairing");
const QString kServicePath = kAppPath + QStringLiteral("/service0");
const QString kRxPath = kServicePath + QStringLiteral("/rx");
const QString kTxPath = kServicePath + QStringLiteral("/tx");
const QString kAdvertPath = QStringLiteral("/com/tandemleaf/velmoray/advertisement0");

// ATT header of a notification.
constexpr int kAttHeader = 3;
// The smallest ATT MTU on LE, 23, less the 3 header bytes; used until a phone's own MTU is known.
constexpr int kDefaultNotifyLength = 20;
// ATT allows no attribute value longer than this, however large the MTU.
constexpr int kMaxAttributeValue = 512;

// BlueZ's own errors have no value in QDBusError's type enumeration, so they are told apart by
// name.
QString errorName(const QDBusError &error)
{
    return error.name();
}

} // namespace

// Our exported D-Bus objects: the GATT application subtree and the advertisement, answered by hand so the
// marshalled types are exactly what BlueZ expects.
class BluezPairingPeripheral::Objects : public QDBusVirtualObject
{
public:
    explicit Objects(BluezPairingPeripheral *owner) : m_owner(owner) {}

    // Returns interface fragments without an enclosing node element, as QDBusVirtualObject
    // expects. This only describes the objects: the calls are answered in handleObjectMessage, so
    // a change to one needs the same change in the other. The child node names have to match the
    // last parts of the path constants. An unknown path gives an empty string.
    QString introspect(const QString &path) const override
    {
        const QString props = QStringLiteral(
            "<interface name=\"org.freedesktop.DBus.Properties\">"
            "<method name=\"Get\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"v\" direction=\"out\"/></method>"
            "<method name=\"GetAll\"><arg type=\"s\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"out\"/></method>"
            "<signal name=\"PropertiesChanged\"><arg type=\"s\"/><arg type=\"a{sv}\"/><arg type=\"as\"/></signal>"
            "</interface>");
        if (path == kAppPath) {
            return QStringLiteral("<interface name=\"org.freedesktop.DBus.ObjectManager\">"
                                  "<method name=\"GetManagedObjects\"><arg type=\"a{oa{sa{sv}}}\" direction=\"out\"/>"
                                  "</method></interface><node name=\"service0\"/>");
        }
        if (path == kServicePath)
            return props + QStringLiteral("<interface name=\"org.bluez.GattService1\"/><node name=\"rx\"/><node name=\"tx\"/>");
        if (path == kRxPath || path == kTxPath) {
            return props
                + QStringLiteral("<interface name=\"org.bluez.GattCharacteristic1\">"
                                 "<method name=\"ReadValue\"><arg type=\"a{sv}\" direction=\"in\"/>"
                                 "<arg type=\"ay\" direction=\"out\"/></method>"
                                 "<method name=\"WriteValue\"><arg type=\"ay\" direction=\"in\"/>"
                                 "<arg type=\"a{sv}\" direction=\"in\"/></method>"
                                 "<method name=\"StartNotify\"/><method name=\"StopNotify\"/></interface>");
        }
        if (path == kAdvertPath)
            return props + QStringLiteral("<interface name=\"org.bluez.LEAdvertisement1\"><method name=\"Release\"/></interface>");
        return {};
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        return m_owner->handleObjectMessage(message, connection);
    }

private:
    // Not owned: the owner holds this object in m_objects and so outlives it.
    BluezPairingPeripheral *m_owner;
};

// Asking m_adapter for the GATT manager interface makes it pass over adapters that cannot host a
// service. Without a bus connection m_adapter settles its state inside its own constructor, before
// the signals are connected here, so that first state shows through state() and not through
// stateChanged.
BluezPairingPeripheral::BluezPairingPeripheral(const QDBusConnection &bus, QObject *parent)
    : PairingPeripheral(parent), m_bus(bus), m_adapter(bus, kGattManagerIface),
      m_objects(std::make_unique<Objects>(this))
{
    // SubPath lets one registration answer for the service and both characteristics below the
    // application path; the advertisement is a single object. Both are in place before any
    // register call, since bluetoothd reads them in response to one.
    m_bus.registerVirtualObject(kAppPath, m_objects.get(), QDBusConnection::SubPath);
    m_bus.registerVirtualObject(kAdvertPath, m_objects.get(), QDBusConnection::SingleNode);

    connect(&m_adapter, &BluezAdapter::adapterChanged, this, [this] {
        // Registrations and links belong to one adapter: take ours off the old one (if it is still there, it
        // would go on advertising a service nobody answers for) and start afresh on the new one.
        unregisterFrom(m_registeredOn);
        // Cleared after unregisterFrom, which reads the two flags to see what to take back. It is
        // given m_registeredOn because m_adapter already holds the new path by now.
        m_registeredOn.clear();
        m_appRegistered = false;
        m_advertRegistered = false;
        m_advertising = false;
        m_notifying = false;
        m_mtu.clear();
        // Emitted last, so a slot that publishes again at once finds clean flags. The adapter's
        // stateChanged comes later than this, so state() may still describe the old adapter here.
        emit publicationLost();
    });
    connect(&m_adapter, &BluezAdapter::stateChanged, this, [this] {
        // m_advertRegistered stays set when the power goes: the next startAdvertising then
        // unregisters the old advertisement before it registers a new one.
        if (m_adapter.state() != BluezAdapter::State::poweredOn)
            m_advertising = false;
        emit stateChanged();
    });
    // The empty path matches every device object, as their paths are not known beforehand; the
    // argument match keeps out property changes of other interfaces.
    m_bus.connect(kBluez, QString(), kPropertiesIface, QStringLiteral("PropertiesChanged"), {kDeviceIface}, QString(),
                  this, SLOT(onDevicePropertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
    m_bus.connect(kBluez, QStringLiteral("/"), kObjectManagerIface, QStringLiteral("InterfacesRemoved"), this,
                  SLOT(onInterfacesRemoved(QDBusMessage)));
}

BluezPairingPeripheral::~BluezPairingPeripheral()
{
    // The current path is enough here, because an adapter change has already taken back what was
    // registered on an earlier one.
    unregisterFrom(m_adapter.path());
    m_bus.unregisterObject(kAdvertPath);
    // UnregisterTree also covers the paths below. Both objects leave the bus before m_objects is
    // destroyed, so no call can reach a deleted object.
    m_bus.unregisterObject(kAppPath, QDBusConnection::UnregisterTree);
}

// Takes back what the flags say is registered on `adapter`, and does nothing for an empty path.
// The flags are left as they are, so a caller that goes on living has to reset them.
void BluezPairingPeripheral::unregisterFrom(const QString &adapter)
{
    if (adapter.isEmpty())
        return;
    if (m_appRegistered)
        unregisterApplication(adapter);
    if (m_advertRegistered)
        unregisterAdvertisement(adapter);
}

// Replies are not awaited: an adapter that has gone answers with an error, and either way the object is ours again.
void BluezPairingPeripheral::unregisterApplication(const QString &adapter)
{
    m_bus.asyncCall(QDBusMessage::createMethodCall(kBluez, adapter, kGattManagerIface,
                                                   QStringLiteral("UnregisterApplication"))
                    << QVariant::fromValue(QDBusObjectPath(kAppPath)));
}

void BluezPairingPeripheral::unregisterAdvertisement(const QString &adapter)
{
    m_bus.asyncCall(QDBusMessage::createMethodCall(kBluez, adapter, kAdvertisingManagerIface,
                                                   QStringLiteral("UnregisterAdvertisement"))
                    << QVariant::fromValue(QDBusObjectPath(kAdvertPath)));
}

QString BluezPairingPeripheral::applicationPath() { return kAppPath; }
QString BluezPairingPeripheral::advertisementPath() { return kAdvertPath; }

PairingPeripheral::State BluezPairingPeripheral::state() const
{
    return m_adapter.stateAs<State>();
}

bool BluezPairingPeripheral::isAdvertising() const
{
    // m_advertising turns true when the request is sent, not when it is accepted, so until an
    // error reply arrives a refused advertisement also counts.
    return m_advertising && m_adapter.state() == BluezAdapter::State::poweredOn;
}

// Reports a phone as gone when its link drops. This hears of every device bluetoothd knows, so
// unsubscribed may name one that had not subscribed.
void BluezPairingPeripheral::onDevicePropertiesChanged(const QString &interface, const QVariantMap &changed,
                                                       const QStringList &, const QDBusMessage &message)
{
    if (interface == kDeviceIface && changed.contains(QStringLiteral("Connected"))
        && !changed.value(QStringLiteral("Connected")).toBool()) {
        const QString path = message.path();
        // The MTU belongs to the link that ended; the next connection negotiates its own.
        m_mtu.remove(path);
        emit unsubscribed(path);
    }
}

void BluezPairingPeripheral::onInterfacesRemoved(const QDBusMessage &message)
{
    // A device object can go without a Connected change first (its adapter went away, say): the phone is gone.
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2)
        return;
    // Objects also lose other interfaces; only the loss of Device1 means that the device itself is
    // gone.
    if (!bluezInterfaceNames(args.at(1)).contains(kDeviceIface))
        return;
    const QString path = bluezObjectPath(args.at(0));
    m_mtu.remove(path);
    // A device that disconnects and is then removed is reported twice, once from each slot, so
    // receivers have to bear a repeat.
    emit unsubscribed(path);
}

// Registers the GATT application on the adapter in use and returns before bluetoothd has answered.
// Without an adapter it does nothing, and the call has to be repeated once there is one.
void BluezPairingPeripheral::addService()
{
    const QString adapter = m_adapter.path();
    if (adapter.isEmpty())
        return;
    // BlueZ keeps an application across power cycles; start from a clean registration.
    if (m_appRegistered)
        unregisterApplication(adapter);
    // Set before the reply, so that an adapter change or the destructor also takes back a
    // registration still under way.
    m_appRegistered = true;
    m_registeredOn = adapter;
    QDBusMessage call = QDBusMessage::createMethodCall(kBluez, adapter, kGattManagerIface,
                                                       QStringLiteral("RegisterApplication"));
    call << QVariant::fromValue(QDBusObjectPath(kAppPath)) << QVariantMap();
    // Asynchronous because bluetoothd fetches our objects with GetManagedObjects before it
    // replies, and this thread has to be free to answer that call.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, adapter] {
        watcher->deleteLater();
        // AlreadyExists means the application is in place, so the flag stays. The path captured
        // with the call keeps a late error from the previous adapter, say hci0, from clearing the
        // flag of a registration since made on hci1.
        if (watcher->isError() && errorName(watcher->error()) != QLatin1String("org.bluez.Error.AlreadyExists")
            && adapter == m_adapter.path())
            m_appRegistered = false;
    });
}

// Replaces the advertisement with one carrying `localName`. It returns without a signal when there
// is no adapter or the adapter is off, which isAdvertising() then shows.
void BluezPairingPeripheral::startAdvertising(const QString &localName)
{
    const QString adapter = m_adapter.path();
    if (adapter.isEmpty() || m_adapter.state() != BluezAdapter::State::poweredOn)
        return;
    // Stored before the request, because bluetoothd reads the name back through
    // advertisementProperties.
    m_localName = localName;
    // The advertisement keeps one object path, so the earlier registration has to go first or the
    // new one would be refused as existing. Messages from one connection arrive in the order sent,
    // so the unanswered call still comes first.
    if (m_advertRegistered)
        unregisterAdvertisement(adapter);
    m_advertRegistered = true;
    m_advertising = true;
    m_registeredOn = adapter;
    QDBusMessage call = QDBusMessage::createMethodCall(kBluez, adapter, kAdvertisingManagerIface,
                                                       QStringLiteral("RegisterAdvertisement"));
    call << QVariant::fromValue(QDBusObjectPath(kAdvertPath)) << QVariantMap();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, adapter] {
        watcher->deleteLater();
        if (watcher->isError() && errorName(watcher->error()) != QLatin1String("org.bluez.Error.AlreadyExists")
            && adapter == m_adapter.path()) {
            // Both flags fall together: nothing is left to unregister and nothing is on air.
            m_advertRegistered = false;
            m_advertising = false;
        }
    });
}

// Sends one chunk as a notification. The central is ignored because BlueZ passes a change of Value
// to whichever phones are subscribed. The length is not checked here; callers keep to
// maximumUpdateValueLength.
bool BluezPairingPeripheral::updateValue(const QByteArray &chunk, const QString &)
{
    // Kept so that a ReadValue on the characteristic returns the chunk last sent.
    m_txValue = chunk;
    QDBusMessage signal = QDBusMessage::createSignal(kTxPath, kPropertiesIface, QStringLiteral("PropertiesChanged"));
    // PropertiesChanged takes the interface, the changed values and the names of invalidated
    // properties, here none.
    signal << kCharacteristicIface << QVariantMap{{QStringLiteral("Value"), chunk}} << QStringList();
    // bluetoothd queues notifications itself; the bus never refuses one.
    m_bus.send(signal);
    return true;
}

// The longest chunk one notification to `central` can carry. An MTU of 185 gives 182, one of 517
// gives 514 and is cut to 512, and a phone that has not written yet gets 20, since MTUs are learnt
// from writes.
int BluezPairingPeripheral::maximumUpdateValueLength(const QString &central) const
{
    const auto it = m_mtu.constFind(central);
    if (it == m_mtu.constEnd())
        return kDefaultNotifyLength;
    return std::clamp(it.value() - kAttHeader, kDefaultNotifyLength, kMaxAttributeValue);
}

void BluezPairingPeripheral::respond(const PairingWrite &)
{
    // Every WriteValue is answered as soon as it has been handled (handleWrite).
}

QVariantMap BluezPairingPeripheral::serviceProperties() const
{
    return {{QStringLiteral("UUID"), PhonePairingProtocol::serviceUUID().toLower()},
            {QStringLiteral("Primary"), true}};
}

QVariantMap BluezPairingPeripheral::rxProperties() const
{
    // The "write" flag offers writes with a response, so the phone learns when its chunk was
    // taken; writes without response are not offered. Service ties the characteristic to its
    // parent object.
    return {{QStringLiteral("UUID"), PhonePairingProtocol::rxUUID().toLower()},
            {QStringLiteral("Service"), QVariant::fromValue(QDBusObjectPath(kServicePath))},
            {QStringLiteral("Flags"), QStringList{QStringLiteral("write")}}};
}

QVariantMap BluezPairingPeripheral::txProperties() const
{
    return {{QStringLiteral("UUID"), PhonePairingProtocol::txUUID().toLower()},
            {QStringLiteral("Service"), QVariant::fromValue(QDBusObjectPath(kServicePath))},
            {QStringLiteral("Flags"), QStringList{QStringLiteral("notify")}},
            {QStringLiteral("Notifying"), m_notifying}};
}

QVariantMap BluezPairingPeripheral::advertisementProperties() const
{
    // "peripheral" asks BlueZ for a connectable advertisement, which "broadcast" would not be. The
    // service UUID lets a scanning phone filter for this service.
    return {{QStringLiteral("Type"), QStringLiteral("peripheral")},
            {QStringLiteral("ServiceUUIDs"), QStringList{PhonePairingProtocol::serviceUUID().toLower()}},
            {QStringLiteral("LocalName"), m_localName}};
}

// Answers the calls bluetoothd makes on our objects. The path picks the object with its properties
// and one interface, then the interface and member pick the answer. True means a reply has been
// sent; false leaves the call to Qt D-Bus.
bool BluezPairingPeripheral::handleObjectMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    const QString path = message.path();
    const QString interface = message.interface();
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    // Both helpers return true, so a branch can send its answer and report the call as handled in
    // one statement.
    auto reply = [&](const QList<QVariant> &values = {}) {
        QDBusMessage answer = message.createReply(values);
        connection.send(answer);
        return true;
    };
    auto fail = [&](const QString &name, const QString &text) {
        connection.send(message.createErrorReply(name, text));
        return true;
    };

    if (path == kAppPath && interface == kObjectManagerIface && member == QLatin1String("GetManagedObjects")) {
        BluezManagedObjects objects;
        objects.insert(QDBusObjectPath(kServicePath), {{kServiceIface, serviceProperties()}});
        objects.insert(QDBusObjectPath(kRxPath), {{kCharacteristicIface, rxProperties()}});
        objects.insert(QDBusObjectPath(kTxPath), {{kCharacteristicIface, txProperties()}});
        // The variant can be marshalled because m_adapter's constructor registered the map types.
        return reply({QVariant::fromValue(objects)});
    }

    QVariantMap properties;
    QString ownInterface;
    if (path == kServicePath) {
        properties = serviceProperties();
        ownInterface = kServiceIface;
    } else if (path == kRxPath) {
        properties = rxProperties();
        ownInterface = kCharacteristicIface;
    } else if (path == kTxPath) {
        properties = txProperties();
        ownInterface = kCharacteristicIface;
    } else if (path == kAdvertPath) {
        properties = advertisementProperties();
        ownInterface = kAdvertisementIface;
    } else {
        // The application path ends here too for anything but GetManagedObjects, as it has no
        // properties.
        return false;
    }

    if (interface == kPropertiesIface) {
        const QString asked = args.value(0).toString();
        // Asking for a foreign interface gives an empty map here, while Get below answers it with
        // an error.
        if (member == QLatin1String("GetAll"))
            return reply({asked == ownInterface ? properties : QVariantMap()});
        if (member == QLatin1String("Get")) {
            const QString name = args.value(1).toString();
            if (asked != ownInterface || !properties.contains(name))
                return fail(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("No such property"));
            // Get is declared to return a variant; without the QDBusVariant wrapper the bare value
            // would go out with the wrong signature.
            return reply({QVariant::fromValue(QDBusVariant(properties.value(name)))});
        }
        if (member == QLatin1String("Set"))
            return fail(QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"), QStringLiteral("Read-only"));
        return false;
    }

    if (interface == kAdvertisementIface && member == QLatin1String("Release")) {
        // bluetoothd has already dropped the advertisement when it calls Release, so the next
        // startAdvertising has nothing to unregister.
        m_advertRegistered = false;
        m_advertising = false;
        return reply();
    }

    if (interface != kCharacteristicIface)
        return false;
    if (path == kRxPath && member == QLatin1String("WriteValue")) {
        // handleWrite sends its own reply, be it an error or a success.
        handleWrite(message, connection);
        return true;
    }
    if (path == kTxPath && member == QLatin1String("ReadValue"))
        return reply({m_txValue});
    if (path == kTxPath && member == QLatin1String("StartNotify")) {
        // Neither StartNotify nor StopNotify names a phone, so one flag is enough; a single
        // phone's leaving is noticed through the device signals.
        m_notifying = true;
        return reply();
    }
    if (path == kTxPath && member == QLatin1String("StopNotify")) {
        m_notifying = false;
        return reply();
    }
    // Reached by characteristic calls that do not fit the path, such as ReadValue on the one
    // phones write to.
    return fail(QStringLiteral("org.bluez.Error.NotSupported"), QStringLiteral("Not supported"));
}

void BluezPairingPeripheral::handleWrite(const QDBusMessage &message, const QDBusConnection &connection)
{
    // Only bluetoothd may write: another bus client must not pose as a phone.
    const QString daemon = m_adapter.daemonName();
    // The sender is given by its unique name, such as ":1.7", so it is compared with the daemon's
    // unique name and not with "org.bluez". Until m_adapter has read that name, writes are
    // refused.
    if (daemon.isEmpty() || message.service() != daemon) {
        connection.send(message.createErrorReply(QStringLiteral("org.bluez.Error.NotAuthorized"),
                                                 QStringLiteral("Not authorized")));
        return;
    }
    const QDBusMessage answer = message.createReply();
    const QList<QVariant> args = message.arguments();
    const QByteArray value = args.value(0).toByteArray();
    QVariantMap options;
    const QVariant rawOptions = args.value(1);
    // A nested map usually arrives still marshalled, as a QDBusArgument, and has to be cast; an
    // already unpacked map is taken as it is.
    if (rawOptions.canConvert<QDBusArgument>())
        options = qdbus_cast<QVariantMap>(rawOptions.value<QDBusArgument>());
    else
        options = rawOptions.toMap();
    QString device = qvariant_cast<QDBusObjectPath>(options.value(QStringLiteral("device"))).path();
    // The device may also come as a plain string, for which the object path cast gives an empty
    // path.
    if (device.isEmpty())
        device = options.value(QStringLiteral("device")).toString();
    // A missing offset reads as 0, which is the start of a value.
    const int offset = options.value(QStringLiteral("offset")).toInt();
    bool mtuOk = false;
    const int mtu = options.value(QStringLiteral("mtu")).toInt(&mtuOk);
    // Stored before the signal below, so a slot that answers the phone straight away already sizes
    // its chunks by this MTU. A missing or zero MTU leaves the earlier one in place.
    if (!device.isEmpty() && mtuOk && mtu > 0)
        m_mtu.insert(device, mtu);

    // A long write arrives with an offset; chunks always fit one value, so those are not ours.
    if (offset == 0 && !device.isEmpty())
        emit writeRequestsReceived({PairingWrite{device, PhonePairingProtocol::rxUUID(), value}});
    // Sent after the signal, so directly connected slots have dealt with this chunk before the
    // phone's write is confirmed.
    connection.send(answer);
}
