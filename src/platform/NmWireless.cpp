/*
 * Finds the Wi-Fi device, scans, lists access points and joins a network over NetworkManager's
 * D-Bus interface, in coroutines that await each reply. Plain helper functions build the messages
 * and unpack the replies. Nothing is remembered between calls, so the caller carries the bus, the
 * device path and the chosen access point from one step to the next. addAndActivate() creates the
 * profile, then leaves the waiting to NmActivation::waitUntilSettled() and turns the reason it
 * returns into text for the user.
 */
#include "platform/NmWireless.h"

#include "platform/NetworkManagerDBus.h"
#include "platform/NmActivation.h"

#include <QCoro/QCoroTimer>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>

// Messages are built in plain functions: GCC 12 rejects initializer lists inside coroutines.
namespace {
// Five minutes, 300000 ms, because polkit may be asking the user meanwhile; with a short timeout
// the call would count as failed while the prompt is still open.
constexpr int kAuthorisedCallTimeoutMs = 5 * 60 * 1000;

QDBusMessage getDevicesMessage()
{
    return NM::call(NM::path, NM::managerIface, QStringLiteral("GetDevices"));
}

QDBusMessage enableWirelessMessage()
{
    // Properties.Set takes its value as a D-Bus variant, so the bool is wrapped in QDBusVariant; a
    // bare bool would give the call the wrong signature.
    QDBusMessage message =
        NM::call(NM::path, NM::propertiesIface, QStringLiteral("Set"),
                 {NM::managerIface, QStringLiteral("WirelessEnabled"), QVariant::fromValue(QDBusVariant(true))}, true);
    return message;
}

QDBusMessage requestScanMessage(const QString &devicePath, const std::optional<QByteArray> &ssid)
{
    // Without an SSID the options stay empty and the scan is a general one. With one, the device
    // probes for that name, which is how a hidden network can show up.
    QVariantMap options;
    if (ssid)
        options.insert(QStringLiteral("ssids"), QVariant::fromValue(QList<QByteArray>{*ssid}));
    return NM::call(devicePath, NM::wirelessIface, QStringLiteral("RequestScan"), {options}, true);
}

QDBusMessage accessPointsMessage(const QString &devicePath)
{
    return NM::call(devicePath, NM::wirelessIface, QStringLiteral("GetAllAccessPoints"));
}

QDBusMessage addAndActivateMessage(const QString &devicePath, const QString &accessPointPath, const QByteArray &ssid,
                                   NmWireless::Security security, const QString &password, bool hidden)
{
    NM::Settings settings;
    // autoconnect is off so that NetworkManager does not bring this profile up by itself; it is
    // activated only by the call that adds it.
    settings[QStringLiteral("connection")] = QVariantMap{
        {QStringLiteral("type"), QStringLiteral("802-11-wireless")},
        {QStringLiteral("id"), QString::fromUtf8(ssid)},
        {QStringLiteral("autoconnect"), false},
    };
    QVariantMap wireless{{QStringLiteral("ssid"), ssid}, {QStringLiteral("mode"), QStringLiteral("infrastructure")}};
    if (hidden)
        wireless.insert(QStringLiteral("hidden"), true);
    settings[QStringLiteral("802-11-wireless")] = wireless;
    // psk and sae carry the password under the same key and differ only in key-mgmt. Both open and
    // other get no security group here, so other has to be turned away before this call.
    if (security == NmWireless::Security::psk || security == NmWireless::Security::sae)
        settings[QStringLiteral("802-11-wireless-security")] = QVariantMap{
            {QStringLiteral("key-mgmt"),
             security == NmWireless::Security::sae ? QStringLiteral("sae") : QStringLiteral("wpa-psk")},
            {QStringLiteral("psk"), password},
        };
    // Volatile: the profile, and the password in it, is never written to disk and goes with the activation.
    const QVariantMap options{{QStringLiteral("persist"), QStringLiteral("volatile")}};
    // The paths are wrapped as QDBusObjectPath because plain strings would be sent with the D-Bus
    // type of a string, which does not match the method's signature.
    return NM::call(NM::path, NM::managerIface, QStringLiteral("AddAndActivateConnection2"),
                    {QVariant::fromValue(settings), QVariant::fromValue(QDBusObjectPath(devicePath)),
                     QVariant::fromValue(QDBusObjectPath(accessPointPath)), options},
                    true);
}

QDBusMessage permissionsMessage()
{
    return NM::call(NM::path, NM::managerIface, QStringLiteral("GetPermissions"));
}

QVariant replyValue(const QDBusMessage &reply, int index)
{
    // An error reply or a short one gives an invalid QVariant, so callers need no check of their
    // own before unpacking: index 1, for example, needs at least two arguments.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() <= index)
        return {};
    return reply.arguments().at(index);
}

qint64 lastScanOf(const QDBusMessage &reply)
{
    // -1 marks a LastScan that could not be read; scan() stops polling on a negative value.
    const QVariant value = NM::valueFromReply(reply);
    return value.isValid() ? value.toLongLong() : -1;
}

bool isTooFrequent(const QDBusMessage &reply)
{
    // NetworkManager refuses a scan requested shortly after the previous one.
    return reply.errorName() == QLatin1String("org.freedesktop.NetworkManager.Device.NotAllowed");
}

NmWireless::AccessPoint accessPointFrom(const QString &path, const QVariantMap &props)
{
    NmWireless::AccessPoint ap;
    ap.path = path;
    ap.ssid = props.value(QStringLiteral("Ssid")).toByteArray();
    ap.flags = props.value(QStringLiteral("Flags")).toUInt();
    ap.wpaFlags = props.value(QStringLiteral("WpaFlags")).toUInt();
    ap.rsnFlags = props.value(QStringLiteral("RsnFlags")).toUInt();
    return ap;
}

QMap<QString, QString> permissionMap(const QDBusMessage &reply)
{
    QMap<QString, QString> map;
    const QVariant first = replyValue(reply, 0);
    // The map of strings arrives still marshalled and is unpacked here. Anything else, an error
    // reply included, leaves the map empty.
    if (first.metaType() == QMetaType::fromType<QDBusArgument>())
        first.value<QDBusArgument>() >> map;
    return map;
}
} // namespace

namespace NmWireless {

QCoro::Task<std::optional<Device>> wifiDevice(QDBusConnection bus)
{
    const QDBusMessage devices = co_await NM::send(bus, getDevicesMessage());
    // Devices are asked one at a time, in the order listed, and the first match ends the search. A
    // missing DeviceType reads as 0 and the device is passed over.
    for (const QString &path : NM::objectPathList(replyValue(devices, 0))) {
        const QVariantMap props =
            NM::propertiesFromReply(co_await NM::send(bus, NM::getAllProperties(path, NM::deviceIface)));
        if (props.value(QStringLiteral("DeviceType")).toUInt() == NM::deviceWifi)
            co_return Device{path, props.value(QStringLiteral("Interface")).toString()};
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> wirelessEnabled(QDBusConnection bus)
{
    const QVariant value = NM::valueFromReply(
        co_await NM::send(bus, NM::getProperty(NM::path, NM::managerIface, QStringLiteral("WirelessEnabled"))));
    // Keeps "no answer" apart from "off": toBool() on an invalid value would give false.
    if (!value.isValid())
        co_return std::nullopt;
    co_return value.toBool();
}

QCoro::Task<bool> enableWireless(QDBusConnection bus)
{
    const QDBusMessage reply = co_await NM::send(bus, enableWirelessMessage(), kAuthorisedCallTimeoutMs);
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

// The order of the tests decides for mixed access points. With rsnFlags 0x500, both PSK and SAE
// are offered and the result is psk; with 0x400 alone it is sae. An access point that sets the
// privacy flag but neither key bit, as with WEP, ends as other.
Security securityOf(const AccessPoint &ap)
{
    constexpr uint privacy = 0x1;     // NM_802_11_AP_FLAGS_PRIVACY
    constexpr uint keyPsk = 0x100;    // NM_802_11_AP_SEC_KEY_MGMT_PSK
    constexpr uint keySae = 0x400;    // NM_802_11_AP_SEC_KEY_MGMT_SAE
    if (!(ap.flags & privacy) && !ap.wpaFlags && !ap.rsnFlags)
        return Security::open;
    if ((ap.wpaFlags | ap.rsnFlags) & keyPsk)
        return Security::psk;
    if (ap.rsnFlags & keySae)
        return Security::sae;
    return Security::other;
}

QCoro::Task<std::optional<AccessPoint>> currentAccessPoint(QDBusConnection bus, QString devicePath)
{
    const QString ap = NM::objectPathText(NM::valueFromReply(
        co_await NM::send(bus, NM::getProperty(devicePath, NM::wirelessIface, QStringLiteral("ActiveAccessPoint")))));
    // "/" is how D-Bus writes "no object" in a path, here a device that is on no access point.
    if (ap.isEmpty() || ap == QLatin1String("/"))
        co_return std::nullopt;
    const QVariantMap props =
        NM::propertiesFromReply(co_await NM::send(bus, NM::getAllProperties(ap, NM::accessPointIface)));
    if (props.isEmpty())
        co_return std::nullopt;
    co_return accessPointFrom(ap, props);
}

QCoro::Task<ScanStatus> scan(QDBusConnection bus, QString devicePath, std::optional<QByteArray> ssid,
                             std::chrono::milliseconds wait)
{
    // LastScan is read before the request. Read afterwards, it might already show the new scan,
    // and the loop below would wait for a change that has happened.
    const qint64 before = lastScanOf(
        co_await NM::send(bus, NM::getProperty(devicePath, NM::wirelessIface, QStringLiteral("LastScan"))));
    const QDBusMessage reply = co_await NM::send(bus, requestScanMessage(devicePath, ssid), kAuthorisedCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        co_return isTooFrequent(reply) ? ScanStatus::refusedTooFrequent : ScanStatus::failed;
    // The scan has finished when LastScan moves on.
    QDeadlineTimer deadline(wait);
    // LastScan is read about every 250 ms, so a wait of one second allows some four readings, and
    // a wait of zero none. Running out of time or failing to read LastScan also gives done: it
    // means that the request was accepted, not that new results are certain.
    while (!deadline.hasExpired()) {
        const qint64 now = lastScanOf(
            co_await NM::send(bus, NM::getProperty(devicePath, NM::wirelessIface, QStringLiteral("LastScan"))));
        if (now < 0 || now != before)
            break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(250));
    }
    co_return ScanStatus::done;
}

QCoro::Task<QList<AccessPoint>> accessPoints(QDBusConnection bus, QString devicePath)
{
    QList<AccessPoint> result;
    const QDBusMessage reply = co_await NM::send(bus, accessPointsMessage(devicePath));
    // Each path costs a round trip of its own, so the list is not a snapshot: access points can
    // vanish while the loop runs.
    for (const QString &path : NM::objectPathList(replyValue(reply, 0))) {
        const QVariantMap props =
            NM::propertiesFromReply(co_await NM::send(bus, NM::getAllProperties(path, NM::accessPointIface)));
        if (props.isEmpty())
            continue; // gone meanwhile
        result.append(accessPointFrom(path, props));
    }
    co_return result;
}

QCoro::Task<Activation> addAndActivate(QDBusConnection bus, QString devicePath, QString accessPointPath,
                                       QByteArray ssid, Security security, QString password, bool hidden,
                                       std::chrono::milliseconds timeout)
{
    // The nested settings map can be marshalled only once Qt D-Bus knows its type, so this comes
    // before the message is built.
    NM::registerTypes();
    const QDBusMessage reply = co_await NM::send(
        bus, addAndActivateMessage(devicePath, accessPointPath, ssid, security, password, hidden),
        kAuthorisedCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        Activation failed;
        // A lack of permission is kept apart from other errors so that the caller can tell the two
        // cases apart. The error's name stands in when it has no message.
        failed.outcome = NM::isPermissionError(reply.errorName()) ? Activation::Outcome::refused
                                                                  : Activation::Outcome::failed;
        failed.detail = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        co_return failed;
    }
    // The reply holds the new profile's path first and the active connection's second; the second
    // is the one to wait on. An empty path or "/" makes the wait fail at once.
    const QString active = NM::objectPathText(replyValue(reply, 1));
    const NmActivation::Result result = co_await NmActivation::waitUntilSettled(bus, active, timeout);
    Activation activation;
    switch (result.outcome) {
    case NmActivation::Outcome::activated:
        activation.outcome = Activation::Outcome::activated;
        break;
    case NmActivation::Outcome::failed:
        // The outcome keeps its default, failed, here and for a timeout. A reason of 0, as when
        // the connection vanished, gets the general text.
        activation.detail = activationFailureText(result.reason);
        break;
    case NmActivation::Outcome::timedOut:
        // Passing 6 gives a timeout on this side the same text as one that NetworkManager reports.
        activation.detail = activationFailureText(6);
        break;
    }
    co_return activation;
}

QCoro::Task<bool> networkControlAllowed(QDBusConnection bus)
{
    const QDBusMessage reply = co_await NM::send(bus, permissionsMessage());
    const QMap<QString, QString> permissions = permissionMap(reply);
    // Only an explicit "no" denies. "yes" and "auth" both pass, and so does an entry missing
    // because the call failed.
    co_return permissions.value(QStringLiteral("org.freedesktop.NetworkManager.network-control")) != QLatin1String("no");
}

QString activationFailureText(uint reason)
{
    // These are the reasons of an active connection's state, as StateChanged carries them.
    // NetworkManager numbers its device state reasons differently, so those must not be passed in.
    switch (reason) {
    case 5:
        return QStringLiteral("The network gave this computer no usable address.");
    case 6:
        return QStringLiteral("The connection timed out.");
    case 9:
    case 10:
        return QStringLiteral("The password was not accepted.");
    case 3:
    case 14:
        return QStringLiteral("The Wi-Fi device disconnected.");
    default:
        return QStringLiteral("The network connection failed.");
    }
}

} // namespace NmWireless
