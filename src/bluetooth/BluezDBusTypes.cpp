/*
 * Unpacks D-Bus signal arguments into plain Qt types and registers the map types that replies are
 * read into.
 */
#include "bluetooth/BluezDBusTypes.h"

#include <QDBusArgument>
#include <QDBusMetaType>

void registerBluezDBusTypes()
{
    // Initialising a local static runs the lambda a single time, even when threads race here.
    static const bool done = [] {
        qDBusRegisterMetaType<BluezInterfaceMap>();
        qDBusRegisterMetaType<BluezManagedObjects>();
        return true;
    }();
    Q_UNUSED(done);
}

QString bluezObjectPath(const QVariant &value)
{
    if (value.canConvert<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

QStringList bluezInterfaceNames(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QStringList>(value.value<QDBusArgument>());
    return value.toStringList();
}
