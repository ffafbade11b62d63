#pragma once

#include "bluetooth/BluezAdapter.h"
#include "bluetooth/PairingPeripheral.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QHash>
#include <QVariantMap>


// The pairing peripheral on BlueZ: our own GATT application (the pairing service with rx and tx) registered with
// the adapter's GattManager1, and an LE advertisement registered with its LEAdvertisingManager1. Registration is
// asynchronous and is redone after the adapter powers off and on, another adapter takes over or bluetoothd
// restarts.
//
// BlueZ delivers notifications as PropertiesChanged on tx's Value to every subscriber, so one central cannot be
// singled out. A phone's notification size is its last write's "mtu" minus 3; a phone that disconnects, or whose
// device object goes, is reported as unsubscribed (BlueZ's StopNotify names no device and only comes for the last
// subscriber).
class BluezPairingPeripheral : public PairingPeripheral
{
    Q_OBJECT
public:
    explicit BluezPairingPeripheral(const QDBusConnection &bus, QObject *parent = nullptr);
    ~BluezPairingPeripheral() override;

    State state() const override;
    void addService() override;
    bool isAdvertising() const override;
    void startAdvertising(const QString &localName) override;
    bool updateValue(const QByteArray &chunk, const QString &central) override;
    int maximumUpdateValueLength(const QString &central) const override;
    bool canNotifySingleCentral() const override { return false; }
    void respond(const PairingWrite &request) override;

    // Object paths of our application (for tests).
    static QString applicationPath();
    static QString advertisementPath();

private slots:
    void onDevicePropertiesChanged(const QString &interface, const QVariantMap &changed,
                                   const QStringList &invalidated, const QDBusMessage &message);
    void onInterfacesRemoved(const QDBusMessage &message);

private:
    class Objects;
    friend class Objects;

    void unregisterFrom(const QString &adapter);
    void unregisterApplication(const QString &adapter);
    void unregisterAdvertisement(const QString &adapter);
    bool handleObjectMessage(const QDBusMessage &message, const QDBusConnection &connection);
    void handleWrite(const QDBusMessage &message, const QDBusConnection &connection);
    QVariantMap serviceProperties() const;
    QVariantMap rxProperties() const;
    QVariantMap txProperties() const;
    QVariantMap advertisementProperties() const;

    QDBusConnection m_bus;
    BluezAdapter m_adapter;
    std::unique_ptr<Objects> m_objects;
    // The adapter our application and advertisement were last registered with.
    QString m_registeredOn;
    bool m_appRegistered = false;
    bool m_advertRegistered = false;
    bool m_advertising = false;
    bool m_notifying = false;
    QString m_localName;
    QByteArray m_txValue;
    QHash<QString, int> m_mtu;
};
