#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class WiFiJoin;

// Puts this machine on a phone's Wi-Fi hotspot and reports the IPv4 address it obtained there.
// Implementations keep no per-join state of their own: each join is independent and two may run at once.
class MacWiFiJoiner
{
public:
    // Why a join failed. description() is the text shown to the user.
    class Failure
    {
    public:
        enum class Kind { notFound, couldNotJoin, noAddress, noWiFi, wifiOff, locationDenied };

        static Failure notFound(const QString &ssid) { return Failure(Kind::notFound, ssid); }
        static Failure couldNotJoin(const QString &ssid, const QString &detail)
        {
            return Failure(Kind::couldNotJoin, ssid, detail);
        }
        static Failure noAddress(const QString &ssid) { return Failure(Kind::noAddress, ssid); }
        static Failure noWiFi() { return Failure(Kind::noWiFi); }
        static Failure wifiOff() { return Failure(Kind::wifiOff); }
        static Failure locationDenied() { return Failure(Kind::locationDenied); }

        Kind kind() const { return m_kind; }
        // The requested network name (notFound, couldNotJoin, noAddress), else empty.
        const QString &ssid() const { return m_ssid; }
        // The system's text for the last association error (couldNotJoin), else empty.
        const QString &detail() const { return m_detail; }
        QString description() const;

        bool operator==(const Failure &) const = default;

    private:
        explicit Failure(Kind kind, const QString &ssid = {}, const QString &detail = {})
            : m_kind(kind), m_ssid(ssid), m_detail(detail)
        {
        }
        Kind m_kind;
        QString m_ssid;
        QString m_detail;
    };

    virtual ~MacWiFiJoiner() = default;

    // Starts joining the network `ssid` with `password`; call on the main thread. The returned job finishes once,
    // on the main thread and never before join() has returned, with the address on the joined network (dotted
    // IPv4, never link-local) or a Failure. Destroying the job cancels the join: no further scan or activation
    // follows and nothing is reported; only a system call already under way runs to its own end.
    virtual std::unique_ptr<WiFiJoin> join(const QString &ssid, const QString &password) = 0;

    // The first IPv4 address of the interface `interfaceName` that is not link-local (169.254.x.x), from the
    // system's interface address list. No side effects; callable from any thread.
    static std::optional<QString> ipv4Address(const QString &interfaceName);
};

// One running join. Holders connect to finished() and may then read address() or failure(); to drop the job from
// inside that handler, use deleteLater().
class WiFiJoin : public QObject
{
    Q_OBJECT
public:
    explicit WiFiJoin(QObject *parent = nullptr);
    ~WiFiJoin() override;

    bool isFinished() const { return m_address.has_value() || m_failure.has_value(); }
    const std::optional<QString> &address() const { return m_address; }
    const std::optional<MacWiFiJoiner::Failure> &failure() const { return m_failure; }

    // For joiners and fakes: the first outcome wins, later calls are ignored.
    void succeed(const QString &address);
    void fail(const MacWiFiJoiner::Failure &failure);

signals:
    void finished();

private:
    std::optional<QString> m_address;
    std::optional<MacWiFiJoiner::Failure> m_failure;
};

// What the pairing service reads of the machine's Wi-Fi while it waits for the user to join a network by hand.
// Polled once a second on the main thread, so implementations answer from cached state and never block.
class WiFiStatus
{
public:
    virtual ~WiFiStatus() = default;

    // The Wi-Fi interface's name, "wlan0" when the machine has no Wi-Fi device.
    virtual QString interfaceName() const = 0;
    // The name of the network the Wi-Fi interface is on; none without a device or a network.
    virtual std::optional<QString> currentNetworkName() const = 0;
    // The interface's address as MacWiFiJoiner::ipv4Address gives it; overridable for tests.
    virtual std::optional<QString> ipv4Address(const QString &interfaceName) const
    {
        return MacWiFiJoiner::ipv4Address(interfaceName);
    }
};
