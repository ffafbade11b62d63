#pragma once

#include "bluetooth/LocationGate.h"
#include "bluetooth/MacWiFiJoiner.h"

#include <QDBusConnection>
#include <chrono>

class NetworkManagerMonitor;

// Joins a phone's hotspot through NetworkManager: a volatile profile activated on the Wi-Fi device, retried,
// then tried as a hidden network, then the wait for an address.
class NetworkManagerWiFiJoiner : public MacWiFiJoiner
{
public:
    struct Timings
    {
        std::chrono::milliseconds powerOnPause{2000};
        std::chrono::milliseconds searchDeadline{30000};
        std::chrono::milliseconds attemptPause{1500};
        std::chrono::milliseconds scanWait{8000};
        std::chrono::milliseconds activationTimeout{30000};
        int fallbackPolls = 20;
        std::chrono::milliseconds fallbackPollInterval{500};
        int addressChecks = 50;
        std::chrono::milliseconds addressInterval{500};
    };

    // The system bus unless told otherwise.
    explicit NetworkManagerWiFiJoiner(const QDBusConnection &bus = QDBusConnection::systemBus());

    Timings timings;

    std::unique_ptr<WiFiJoin> join(const QString &ssid, const QString &password) override;

private:
    QDBusConnection m_bus;
    LocationGate m_gate;
};

// The Wi-Fi device's name and network from NetworkManager's cached state.
class NetworkManagerWiFiStatus : public WiFiStatus
{
public:
    // Uses the shared monitor (the system bus) unless given one.
    explicit NetworkManagerWiFiStatus(NetworkManagerMonitor *monitor = nullptr);

    QString interfaceName() const override;
    std::optional<QString> currentNetworkName() const override;

private:
    NetworkManagerMonitor *m_monitor;
};
