#pragma once

#include <QDBusObjectPath>
#include <QMap>
#include <QString>
#include <QVariantMap>

// The map types of bluetoothd's object tree: interfaces with their properties (a{sa{sv}}) and, by object,
// what ObjectManager.GetManagedObjects returns (a{oa{sa{sv}}}).
using BluezInterfaceMap = QMap<QString, QVariantMap>;
using BluezManagedObjects = QMap<QDBusObjectPath, BluezInterfaceMap>;

// An object path argument as Qt D-Bus hands it over (a QDBusObjectPath, or a plain string).
QString bluezObjectPath(const QVariant &value);
// The interface names of an InterfacesRemoved signal (as); empty when the argument is not a list of strings.
QStringList bluezInterfaceNames(const QVariant &value);

// Registers both with Qt D-Bus so replies and signal arguments demarshal into them; once per process,
// further calls do nothing.
void registerBluezDBusTypes();
