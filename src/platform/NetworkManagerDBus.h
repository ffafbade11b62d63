#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

// Names and types of NetworkManager's D-Bus API that our clients use.
namespace NM {
inline const QString service = QStringLiteral("org.freedesktop.NetworkManager");
inline const QString path = QStringLiteral("/org/freedesktop/NetworkManager");
inline const QString settingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
inline const QString managerIface = QStringLiteral("org.freedesktop.NetworkManager");
inline const QString settingsIface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
inline const QString connectionIface = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
inline const QString activeIface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
inline const QString deviceIface = QStringLiteral("org.freedesktop.NetworkManager.Device");
inline const QString wirelessIface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
inline const QString accessPointIface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
inline const QString propertiesIface = QStringLiteral("org.freedesktop.DBus.Properties");

enum DeviceType : uint { deviceEthernet = 1, deviceWifi = 2 };
enum ActiveState : uint { activeUnknown = 0, activating = 1, activated = 2, deactivating = 3, deactivated = 4 };
enum DeviceState : uint { deviceUnavailable = 20, deviceDisconnected = 30, deviceActivated = 100 };
// NMActiveConnectionStateReason values we tell apart.
enum ActiveStateReason : uint { reasonNoSecrets = 9, reasonLoginFailed = 10 };

// Connection settings as NetworkManager passes them (a{sa{sv}}).
using Settings = QMap<QString, QVariantMap>;

// Registers the D-Bus types above; cheap to call more than once.
void registerTypes();

// A method call on NetworkManager; `interactive` lets polkit ask the user for authorisation.
QDBusMessage call(const QString &objectPath, const QString &interface, const QString &method,
                  const QVariantList &arguments = {}, bool interactive = false);
QDBusMessage getProperty(const QString &objectPath, const QString &interface, const QString &name);
QDBusMessage getAllProperties(const QString &objectPath, const QString &interface);

// Reads the map of a GetAll reply, or the value of a Get reply.
QVariantMap propertiesFromReply(const QDBusMessage &reply);
QVariantMap propertyMap(const QVariant &argument); // an a{sv} argument, variants unwrapped
QVariant valueFromReply(const QDBusMessage &reply);
Settings settingsFromReply(const QDBusMessage &reply);
QString objectPathText(const QVariant &value);
QStringList objectPathList(const QVariant &value);

// True for the errors NetworkManager and polkit give when the caller is not allowed to do something.
bool isPermissionError(const QString &errorName);
} // namespace NM

Q_DECLARE_METATYPE(NM::Settings)

#include <QCoro/QCoroTask>

namespace NM {
// Sends `message` on `bus` and resumes with the reply (or the error message) without blocking the thread.
QCoro::Task<QDBusMessage> send(QDBusConnection bus, QDBusMessage message, int timeoutMs = -1);
} // namespace NM
