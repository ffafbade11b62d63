/*
 * Builds NetworkManager D-Bus calls, sends them as coroutines and turns the replies into plain Qt
 * types. QtDBus may deliver a compound value either still marshalled in a QDBusArgument or already
 * converted, so the readers look at the actual type first. Failed replies become empty values
 * instead of errors, and callers that need the cause must look at the message itself.
 */
#include "platform/NetworkManagerDBus.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace NM {

void registerTypes()
{
    // The static initialiser runs once, on the first call, even if several threads get here
    // together.
    static const bool registered = [] {
        qDBusRegisterMetaType<Settings>();
        qDBusRegisterMetaType<QList<QByteArray>>();
        return true;
    }();
    Q_UNUSED(registered);
}

QDBusMessage call(const QString &objectPath, const QString &interface, const QString &method,
                  const QVariantList &arguments, bool interactive)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, objectPath, interface, method);
    message.setArguments(arguments);
    // Without this flag a call that needs the user's consent fails instead of prompting.
    message.setInteractiveAuthorizationAllowed(interactive);
    return message;
}

QDBusMessage getProperty(const QString &objectPath, const QString &interface, const QString &name)
{
    return call(objectPath, propertiesIface, QStringLiteral("Get"), {interface, name});
}

QDBusMessage getAllProperties(const QString &objectPath, const QString &interface)
{
    return call(objectPath, propertiesIface, QStringLiteral("GetAll"), {interface});
}

// Loops because a variant may itself hold a variant; the result is the first value that isn't one.
static QVariant unwrap(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

QVariantMap propertiesFromReply(const QDBusMessage &reply)
{
    // An error and an object without properties both give an empty map.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return propertyMap(reply.arguments().constFirst());
}

// Only the top level of each value is unwrapped; containers inside keep their form.
QVariantMap propertyMap(const QVariant &first)
{
    QVariantMap map;
    if (first.metaType() == QMetaType::fromType<QDBusArgument>())
        first.value<QDBusArgument>() >> map;
    else
        map = first.toMap();
    for (auto it = map.begin(); it != map.end(); ++it)
        it.value() = unwrap(it.value());
    return map;
}

// Gives an invalid QVariant on failure, which isValid() tells apart from an empty value that was
// really sent.
QVariant valueFromReply(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return unwrap(reply.arguments().constFirst());
}

Settings settingsFromReply(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const QVariant first = reply.arguments().constFirst();
    // The nested map is read only in its marshalled form; any other type gives empty settings.
    if (first.metaType() != QMetaType::fromType<QDBusArgument>())
        return {};
    Settings settings;
    first.value<QDBusArgument>() >> settings;
    return settings;
}

// Falls back to the text form, so a path sent as a plain string works too and an invalid value
// gives an empty string.
QString objectPathText(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// Accepts a marshalled array, a typed list of paths or a generic variant list, and keeps the
// order. A value that is none of these gives an empty list.
QStringList objectPathList(const QVariant &value)
{
    QStringList paths;
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        QList<QDBusObjectPath> list;
        value.value<QDBusArgument>() >> list;
        for (const QDBusObjectPath &p : std::as_const(list))
            paths.append(p.path());
    } else if (value.metaType() == QMetaType::fromType<QList<QDBusObjectPath>>()) {
        for (const QDBusObjectPath &p : value.value<QList<QDBusObjectPath>>())
            paths.append(p.path());
    } else {
        for (const QVariant &v : value.toList())
            paths.append(objectPathText(v));
    }
    return paths;
}

// Compares full error names, so other errors from the same services don't count.
bool isPermissionError(const QString &errorName)
{
    return errorName == QLatin1String("org.freedesktop.NetworkManager.PermissionDenied")
        || errorName == QLatin1String("org.freedesktop.NetworkManager.Settings.PermissionDenied")
        || errorName == QLatin1String("org.freedesktop.NetworkManager.Device.PermissionDenied")
        || errorName == QLatin1String("org.freedesktop.DBus.Error.AccessDenied")
        || errorName == QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired");
}

} // namespace NM

#include <QCoro/QCoroDBus>

namespace NM {
// Bus and message are taken by value because the coroutine can outlive the caller's variables
// while it waits.
QCoro::Task<QDBusMessage> send(QDBusConnection bus, QDBusMessage message, int timeoutMs)
{
    QDBusPendingCall pending = bus.asyncCall(message, timeoutMs);
    co_return co_await pending;
}
} // namespace NM
