#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class NetworkManagerMonitor;

// Reads of this machine's hotspot (a NetworkManager Wi-Fi profile in access-point mode), from the cached state.
bool isSandboxed();
// An activated connection whose profile is an access point.
bool isSharingOn();
// A hotspot profile exists: the active one, or a saved access-point profile.
bool isSharingConfigured();
// The SSID of that hotspot profile, when it has one.
std::optional<QString> configuredHotspotName();

// Switches this machine's hotspot on for a room, and off again only if it was this controller that switched it on.
class HotspotController : public QObject
{
    Q_OBJECT
public:
    class Failure
    {
    public:
        enum class Kind { commandFailed, cancelled, notConfigured, sandboxed };
        static Failure commandFailed(const QString &detail) { return Failure(Kind::commandFailed, detail); }
        static Failure cancelled() { return Failure(Kind::cancelled); }
        static Failure notConfigured() { return Failure(Kind::notConfigured); }
        static Failure sandboxed() { return Failure(Kind::sandboxed); }

        Kind kind() const { return m_kind; }
        const QString &detail() const { return m_detail; }
        QString description() const;
        bool operator==(const Failure &) const = default;

    private:
        explicit Failure(Kind kind, const QString &detail = {}) : m_kind(kind), m_detail(detail) {}
        Kind m_kind;
        QString m_detail;
    };

    using StartCallback = std::function<void(std::optional<Failure>)>;

    // Uses the shared NetworkManager monitor (the system bus) unless given one.
    explicit HotspotController(NetworkManagerMonitor *monitor = nullptr, QObject *parent = nullptr);
    ~HotspotController() override;

    // How long a start waits for the hotspot to come up.
    std::chrono::milliseconds activationTimeout = std::chrono::seconds(30);

    bool startedByUs() const { return m_startedByUs; }

    // Switches the hotspot on; `done` runs on the main thread once it is up (nothing, the hotspot was already on or
    // is now on) or with the failure. Not called after the controller is destroyed, nor for a cancelled start.
    // A start still under way is cancelled by a new start, a stop or the controller's end: its activation is
    // switched off again once NetworkManager has made it, and never counts as started by us.
    void start(StartCallback done);
    // Switches off the hotspot this controller started; anything else is left alone. Never fails: a failure is
    // logged. `done` runs when the request has been answered.
    void stop(std::function<void()> done = {});

    // Hotspots being switched off (by a stop or a cancelled start) whose answer has not come yet, of every
    // controller, also of destroyed ones. Quitting waits a little for them.
    static int turnOffsUnderWay();

    // Defined with the controller's code.
    struct Shared;
    struct PendingStart;

private:
    NetworkManagerMonitor *monitor() const;
    void cancelStart();

    QPointer<NetworkManagerMonitor> m_monitor;
    bool m_startedByUs = false;
    QString m_activePath; // the active connection our start made
    std::shared_ptr<PendingStart> m_pending; // the start under way
    std::shared_ptr<Shared> m_shared; // work in flight holds it weakly: gone with the controller
};
