#include "bluetooth/NetworkManagerWiFiJoiner.h"

#include "platform/NetworkManagerDBus.h"
#include "platform/NetworkManagerMonitor.h"
#include "platform/NmWireless.h"

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QPointer>
#include <QStringDecoder>

namespace {
using Failure = MacWiFiJoiner::Failure;
using Timings = NetworkManagerWiFiJoiner::Timings;
using NmWireless::Activation;

struct Request
{
    QDBusConnection bus;
    QString ssid;
    QString password;
    Timings timings;
    QPointer<WiFiJoin> job; // null once the caller dropped it: the pairing that asked is gone
};

bool abandoned(const Request &r)
{
    return r.job.isNull();
}

// The outcome of putting the device on the network: its interface name, or why not.
struct JoinStep
{
    QString interfaceName;
    std::optional<Failure> failure;
};

// Names compare as whole strings; bytes that are not UTF-8 never match.
bool ssidMatches(const QByteArray &bytes, const QString &ssid)
{
    if (bytes.isEmpty())
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError() && text == ssid;
}

// The phone's details decide the security, never the scan: anyone nearby can put up an open access point of the
// hotspot's name, and a password goes only to an access point that takes a pre-shared key (an open hotspot only to
// an open one). None when `ap` does not fit; else the security its profile needs.
std::optional<NmWireless::Security> securityFor(const NmWireless::AccessPoint &ap, const QString &password)
{
    const NmWireless::Security security = NmWireless::securityOf(ap);
    const bool fits = password.isEmpty()
        ? security == NmWireless::Security::open
        : security == NmWireless::Security::psk || security == NmWireless::Security::sae;
    return fits ? std::optional(security) : std::nullopt;
}

bool fits(const NmWireless::AccessPoint &ap, const QString &ssid, const QString &password)
{
    return ssidMatches(ap.ssid, ssid) && securityFor(ap, password);
}

const NmWireless::AccessPoint *findMatch(const QList<NmWireless::AccessPoint> &aps, const QString &ssid,
                                         const QString &password)
{
    for (const NmWireless::AccessPoint &ap : aps)
        if (fits(ap, ssid, password))
            return &ap;
    return nullptr;
}

// Scans (of one name, or of all) and lists what the device knows. A refused or failed scan counts as an empty
// result, except that a scan refused as too frequent still reads the access points already known.
QCoro::Task<QList<NmWireless::AccessPoint>> scanFor(const Request &r, QString devicePath,
                                                    std::optional<QByteArray> ssid)
{
    const NmWireless::ScanStatus status = co_await NmWireless::scan(r.bus, devicePath, ssid, r.timings.scanWait);
    if (status == NmWireless::ScanStatus::failed)
        co_return QList<NmWireless::AccessPoint>();
    co_return co_await NmWireless::accessPoints(r.bus, devicePath);
}

// The security a profile takes when no access point of the name was seen.
NmWireless::Security unseenSecurity(const QString &password)
{
    return password.isEmpty() ? NmWireless::Security::open : NmWireless::Security::psk;
}

// The last resort: activate without a specific access point, as a hidden network, then watch for the network or a
// new address. True when the device is on the network.
QCoro::Task<bool> joinHidden(const Request &r, NmWireless::Device device, NmWireless::Security security)
{
    if (abandoned(r))
        co_return false;
    const std::optional<QString> before = MacWiFiJoiner::ipv4Address(device.interfaceName);
    const Activation activation =
        co_await NmWireless::addAndActivate(r.bus, device.path, QStringLiteral("/"), r.ssid.toUtf8(), security,
                                            r.password, true, r.timings.activationTimeout);
    if (activation.outcome != Activation::Outcome::activated)
        co_return false;
    for (int poll = 0; poll < r.timings.fallbackPolls && !abandoned(r); ++poll) {
        co_await QCoro::sleepFor(r.timings.fallbackPollInterval);
        const std::optional<NmWireless::AccessPoint> current =
            co_await NmWireless::currentAccessPoint(r.bus, device.path);
        if (current && ssidMatches(current->ssid, r.ssid))
            co_return true;
        const std::optional<QString> now = MacWiFiJoiner::ipv4Address(device.interfaceName);
        if (now && (!before || *now != *before))
            co_return true;
    }
    co_return false;
}

// Whether the device is on a network that fits the phone's details already.
QCoro::Task<bool> onTheNetwork(const Request &r, QString devicePath)
{
    const std::optional<NmWireless::AccessPoint> current = co_await NmWireless::currentAccessPoint(r.bus, devicePath);
    co_return current && fits(*current, r.ssid, r.password);
}

// Every step that would change the device (switching Wi-Fi on, a scan, an activation) first checks that the
// pairing still wants the join; a call already under way runs to its end.
QCoro::Task<JoinStep> joinNetwork(Request r)
{
    const std::optional<NmWireless::Device> device = co_await NmWireless::wifiDevice(r.bus);
    if (!device || device->interfaceName.isEmpty())
        co_return JoinStep{{}, Failure::noWiFi()};
    const QString name = device->interfaceName;

    const std::optional<bool> enabled = co_await NmWireless::wirelessEnabled(r.bus);
    if (enabled && !*enabled) {
        if (abandoned(r))
            co_return JoinStep{};
        if (!co_await NmWireless::enableWireless(r.bus))
            co_return JoinStep{{}, Failure::wifiOff()};
        co_await QCoro::sleepFor(r.timings.powerOnPause);
    }

    if (co_await onTheNetwork(r, device->path))
        co_return JoinStep{name, {}};

    std::optional<NmWireless::AccessPoint> match;
    QDeadlineTimer deadline(r.timings.searchDeadline);
    for (bool first = true; !deadline.hasExpired(); first = false) {
        if (!first)
            co_await QCoro::sleepFor(r.timings.attemptPause);
        if (abandoned(r))
            co_return JoinStep{};
        if (co_await onTheNetwork(r, device->path))
            co_return JoinStep{name, {}};

        QList<NmWireless::AccessPoint> found = co_await scanFor(r, device->path, r.ssid.toUtf8());
        if (const NmWireless::AccessPoint *ap = findMatch(found, r.ssid, r.password)) {
            match = *ap;
            break;
        }
        if (abandoned(r))
            co_return JoinStep{};
        found = co_await scanFor(r, device->path, std::nullopt);
        if (const NmWireless::AccessPoint *ap = findMatch(found, r.ssid, r.password)) {
            match = *ap;
            break;
        }
        const bool namesHidden = !found.isEmpty()
            && std::none_of(found.cbegin(), found.cend(),
                            [](const NmWireless::AccessPoint &ap) { return !ap.ssid.isEmpty(); });
        if (namesHidden) {
            if (co_await joinHidden(r, *device, unseenSecurity(r.password)))
                co_return JoinStep{name, {}};
            co_return JoinStep{{}, Failure::locationDenied()};
        }
    }

    if (!match) {
        if (co_await joinHidden(r, *device, unseenSecurity(r.password)))
            co_return JoinStep{name, {}};
        co_return JoinStep{{}, Failure::notFound(r.ssid)};
    }

    // Two tries on the access point found, then the hidden-network route.
    const NmWireless::Security security = *securityFor(*match, r.password);
    Activation activation;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0)
            co_await QCoro::sleepFor(r.timings.attemptPause);
        if (abandoned(r))
            co_return JoinStep{};
        activation = co_await NmWireless::addAndActivate(r.bus, device->path, match->path, r.ssid.toUtf8(), security,
                                                         r.password, false, r.timings.activationTimeout);
        if (activation.outcome == Activation::Outcome::activated)
            co_return JoinStep{name, {}};
        if (activation.outcome == Activation::Outcome::refused)
            co_return JoinStep{{}, Failure::locationDenied()};
    }
    if (co_await joinHidden(r, *device, security))
        co_return JoinStep{name, {}};
    co_return JoinStep{{}, Failure::couldNotJoin(r.ssid, activation.detail)};
}

QCoro::Task<> runJoin(Request r, LocationGate gate)
{
    if (!co_await gate.ensureAuthorized()) {
        if (r.job)
            r.job->fail(Failure::locationDenied());
        co_return;
    }
    // Once the caller has dropped the job nothing more is asked of NetworkManager, bar what is already under way.
    if (abandoned(r))
        co_return;
    const JoinStep step = co_await joinNetwork(r);
    if (abandoned(r))
        co_return;
    if (step.failure) {
        r.job->fail(*step.failure);
        co_return;
    }
    for (int check = 0; check < r.timings.addressChecks; ++check) {
        if (const std::optional<QString> address = MacWiFiJoiner::ipv4Address(step.interfaceName)) {
            r.job->succeed(*address);
            co_return;
        }
        co_await QCoro::sleepFor(r.timings.addressInterval);
        if (abandoned(r))
            co_return;
    }
    r.job->fail(Failure::noAddress(r.ssid));
}
} // namespace

NetworkManagerWiFiJoiner::NetworkManagerWiFiJoiner(const QDBusConnection &bus) : m_bus(bus), m_gate(bus)
{
    NM::registerTypes();
}

std::unique_ptr<WiFiJoin> NetworkManagerWiFiJoiner::join(const QString &ssid, const QString &password)
{
    auto job = std::make_unique<WiFiJoin>();
    Request request{m_bus, ssid, password, timings, QPointer<WiFiJoin>(job.get())};
    LocationGate gate = m_gate;
    // Started from the event loop, so the job never finishes inside join().
    QMetaObject::invokeMethod(
        job.get(), [request, gate] { runJoin(request, gate); }, Qt::QueuedConnection);
    return job;
}

NetworkManagerWiFiStatus::NetworkManagerWiFiStatus(NetworkManagerMonitor *monitor) : m_monitor(monitor) {}

QString NetworkManagerWiFiStatus::interfaceName() const
{
    const NetworkManagerMonitor *monitor = m_monitor ? m_monitor : NetworkManagerMonitor::shared();
    const NmDeviceInfo *device = monitor->state().wifiDevice();
    return device && !device->interfaceName.isEmpty() ? device->interfaceName : QStringLiteral("wlan0");
}

std::optional<QString> NetworkManagerWiFiStatus::currentNetworkName() const
{
    const NetworkManagerMonitor *monitor = m_monitor ? m_monitor : NetworkManagerMonitor::shared();
    const NmDeviceInfo *device = monitor->state().wifiDevice();
    if (!device || !device->activeSsid || device->activeSsid->isEmpty())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(*device->activeSsid);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
