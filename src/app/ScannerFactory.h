#pragma once

#include "bluetooth/BluezPhoneCentral.h"
#include "bluetooth/NearbyPhonesScanner.h"
#include "platform/HostNameSource.h"

#include <QDBusConnection>
#include <QObject>
#include <functional>

// Makes the start screen's own nearby-phone scanner, owned by the screen, and names this
// machine for the invites it writes.
class ScannerFactory : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    std::function<QString()> displayName;

    Q_INVOKABLE QObject *create(QObject *owner)
    {
        return new NearbyPhonesScanner(
            [] { return std::make_unique<BluezPhoneCentral>(QDBusConnection::systemBus()); }, owner);
    }

    Q_INVOKABLE QString machineName() const
    {
        const QString name = displayName ? displayName() : QString();
        return name.isEmpty() ? HostNameSource::fallbackName() : name;
    }
};
