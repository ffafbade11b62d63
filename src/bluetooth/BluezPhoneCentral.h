#pragma once

#include "bluetooth/BluezAdapter.h"
#include "bluetooth/PhoneCentral.h"

#include <QDBusConnection>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <QVariantMap>

#include <chrono>

// The nearby-phone central on BlueZ: LE discovery filtered to the invite service on the adapter in use, phones as
// Device1 objects (forgotten with them), Connect, the GATT objects BlueZ resolves, and WriteValue of type
// "request".
//
// bluetoothd signals a repeated advertisement only when a property changes, so a phone that stands still would
// look silent. While scanning, discovery is therefore restarted every `restartInterval`: stopping discovery makes
// bluetoothd drop the phones' RSSI, and the next advertisement sets it again, which is a signal we count as a
// sighting. With the default 3 s every advertising phone is heard well inside the scanner's 8 s window.
class BluezPhoneCentral : public PhoneCentral
{
    Q_OBJECT
public:
    explicit BluezPhoneCentral(const QDBusConnection &bus,
                               std::chrono::milliseconds restartInterval = std::chrono::milliseconds(3000),
                               QObject *parent = nullptr);
    ~BluezPhoneCentral() override;

    State state() const override;
    void startScan() override;
    void stopScan() override;
    void connectPhone(const QString &id) override;
    void cancelConnection(const QString &id) override;
    bool isDisconnected(const QString &id) const override;
    void discoverInviteService(const QString &id) override;
    void discoverInviteCharacteristic(const QString &id) override;
    int maximumWriteLength(const QString &id) const override;
    void writeInviteChunk(const QString &id, const QByteArray &chunk) override;

    static QString inviteServiceUUID();
    static QString inviteCharacteristicUUID();
    // How many devices it keeps track of (for tests).
    int deviceCount() const { return int(m_devices.size()); }

private slots:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated,
                             const QDBusMessage &message);
    void onInterfacesAdded(const QDBusMessage &message);
    void onInterfacesRemoved(const QDBusMessage &message);

private:
    struct Device
    {
        bool hasInviteService = false; // from the advertised UUIDs
        bool connected = false;
        bool servicesResolved = false;
        QString name;
        qint64 rssi = 0;
        bool waitingForServices = false;
        QString characteristic; // object path once found
        int mtu = 0;
    };

    void adapterChanged();
    void beginDiscovery();
    void restartDiscovery();
    void updateDevice(const QString &path, const QVariantMap &properties, bool sighting);
    void resolveInviteService(const QString &id);
    // False once a newer attempt on the device has begun than `attempt`, the one an answer was asked under.
    bool isCurrentAttempt(const QString &id, quint64 attempt) const;
    QDBusMessage adapterCall(const QString &method) const;

    QDBusConnection m_bus;
    BluezAdapter m_adapter;
    std::chrono::milliseconds m_restartInterval;
    QTimer m_restart;
    bool m_scanning = false;
    bool m_discoveryRunning = false;
    QHash<QString, Device> m_devices;
    struct Attempt
    {
        quint64 serial = 0;
        bool systemLink = false; // the system already had the device connected when the call was made
    };
    // The latest Connect call under way per device.
    QHash<QString, Attempt> m_connecting;
    quint64 m_attempts = 0;
    // The latest connectPhone per device (kept while the device is); answers asked under an earlier one are dropped.
    QHash<QString, quint64> m_attemptOf;
    // Devices connected by our own Connect: the only links cancelConnection drops.
    QSet<QString> m_ours;
};
