#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <optional>

struct NmDeviceInfo
{
    QString path;
    QString interfaceName;
    uint type = 0;
    uint state = 0;
    QString activeConnection;
    std::optional<QByteArray> activeSsid; // Wi-Fi only: the SSID of the access point it is on
    bool operator==(const NmDeviceInfo &) const = default;
};

struct NmProfileInfo
{
    QString path;
    QString id;
    QString type;
    QString wifiMode; // "infrastructure", "ap", "adhoc" or empty
    QByteArray ssid;
    quint64 timestamp = 0;
    bool operator==(const NmProfileInfo &) const = default;
};

struct NmActiveInfo
{
    QString path;
    QString profile;
    uint state = 0;
    QStringList devices;
    bool operator==(const NmActiveInfo &) const = default;
};

// One consistent reading of NetworkManager: devices, saved profiles, active connections.
struct NetworkManagerState
{
    bool available = false;
    QList<NmDeviceInfo> devices;
    QList<NmProfileInfo> profiles;
    QList<NmActiveInfo> actives;

    bool operator==(const NetworkManagerState &) const = default;

    const NmProfileInfo *profile(const QString &path) const;
    const NmDeviceInfo *device(const QString &path) const;
    const NmDeviceInfo *wifiDevice() const;
    // Activated connections whose profile puts Wi-Fi in access-point mode.
    QList<NmActiveInfo> activeHotspots() const;
    // The one hotspot profile: the active one's, else the saved access-point profile used most recently.
    const NmProfileInfo *hotspotProfile() const;
    QStringList servingHotspotInterfaces() const;
};

// Keeps a cached reading of NetworkManager on the main thread, refreshed whenever NetworkManager signals a change,
// so reads never wait on the bus.
class NetworkManagerMonitor : public QObject
{
    Q_OBJECT
public:
    explicit NetworkManagerMonitor(const QDBusConnection &bus, QObject *parent = nullptr);
    ~NetworkManagerMonitor() override;

    // The monitor of the system bus, created on first use; tests may put their own in its place.
    static NetworkManagerMonitor *shared();
    static void setShared(NetworkManagerMonitor *monitor);

    QDBusConnection connection() const { return m_bus; }
    const NetworkManagerState &state() const { return m_state; }
    // True once the first reading has completed (successfully or not).
    bool hasRefreshed() const { return m_refreshCount > 0; }
    int refreshCount() const { return m_refreshCount; }

    // Schedules a new reading; coalesces bursts of changes.
    void refresh();

signals:
    void changed();
    void refreshed();

private slots:
    void onBusSignal(const QDBusMessage &message);

private:
    void startReading();

    QDBusConnection m_bus;
    NetworkManagerState m_state;
    QTimer m_debounce;
    bool m_reading = false;
    bool m_dirty = false;
    int m_refreshCount = 0;
    std::shared_ptr<bool> m_alive;
};
