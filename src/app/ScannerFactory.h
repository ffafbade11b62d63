#pragma once

#include "bluetooth/BluezPhoneCentral.h"
#include "bluetooth/NearbyPhonesScanner.h"
#include "platform/HostNameSource.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPointer>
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
        auto *scanner = new NearbyPhonesScanner(
            [] { return std::make_unique<BluezPhoneCentral>(QDBusConnection::systemBus()); }, owner);
        m_made.removeAll(nullptr);
        m_made.append(scanner);
        return scanner;
    }

    // Quitting: the screens stay as they are, but none of their scanners looks for phones any more.
    void stopAll()
    {
        for (const QPointer<NearbyPhonesScanner> &scanner : std::as_const(m_made))
            if (scanner)
                scanner->stopScanning();
    }

    Q_INVOKABLE QString machineName() const
    {
        const QString name = displayName ? displayName() : QString();
        return name.isEmpty() ? HostNameSource::fallbackName() : name;
    }

private:
    QList<QPointer<NearbyPhonesScanner>> m_made;
};
