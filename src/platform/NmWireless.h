#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>

// Awaited NetworkManager Wi-Fi operations used to join a network. None blocks the thread.
namespace NmWireless {

struct Device
{
    QString path;
    QString interfaceName;
};

struct AccessPoint
{
    QString path;
    QByteArray ssid;
    uint flags = 0;    // NM_802_11_AP_FLAGS
    uint wpaFlags = 0; // NM_802_11_AP_SEC, for WPA and RSN
    uint rsnFlags = 0;
};

// How a profile joins an access point: with no security, with a pre-shared key as "wpa-psk", or as "sae" for an
// access point that offers WPA3 only; `other` (WEP, 802.1X, anything else) is never joined.
enum class Security { open, psk, sae, other };

// What joining `ap` takes, from the flags it announces.
Security securityOf(const AccessPoint &ap);

enum class ScanStatus { done, refusedTooFrequent, failed };

// The first Wi-Fi device NetworkManager manages; none when there is none or NetworkManager does not answer.
QCoro::Task<std::optional<Device>> wifiDevice(QDBusConnection bus);
// Whether Wi-Fi is enabled; none when NetworkManager does not answer.
QCoro::Task<std::optional<bool>> wirelessEnabled(QDBusConnection bus);
// Switches Wi-Fi on (polkit may ask the user). False when refused or failed.
QCoro::Task<bool> enableWireless(QDBusConnection bus);
// The access point the device is on, if any.
QCoro::Task<std::optional<AccessPoint>> currentAccessPoint(QDBusConnection bus, QString devicePath);
// Asks for a scan (of `ssid` only, when given) and waits up to `wait` for it to finish.
QCoro::Task<ScanStatus> scan(QDBusConnection bus, QString devicePath, std::optional<QByteArray> ssid,
                             std::chrono::milliseconds wait);
// The access points the device knows now.
QCoro::Task<QList<AccessPoint>> accessPoints(QDBusConnection bus, QString devicePath);

struct Activation
{
    enum class Outcome { activated, failed, refused };
    Outcome outcome = Outcome::failed;
    QString detail; // why it failed, for the user
};

// Adds a volatile (never written to disk) profile for `ssid` and activates it on the device, on the access point
// `accessPointPath` or, with "/", searching for a hidden network. `security` psk or sae makes the profile carry
// `password` with that key management (so NetworkManager never puts it on an open access point); open makes it
// open. The password travels only inside the D-Bus message. Waits up to `timeout` for the outcome.
QCoro::Task<Activation> addAndActivate(QDBusConnection bus, QString devicePath, QString accessPointPath,
                                       QByteArray ssid, Security security, QString password, bool hidden,
                                       std::chrono::milliseconds timeout);

// The permission to control networking: false only when NetworkManager says the caller may not.
QCoro::Task<bool> networkControlAllowed(QDBusConnection bus);

// Text for an activation that NetworkManager ended with `reason`.
QString activationFailureText(uint reason);

} // namespace NmWireless
