#include "room/HotspotController.h"

#include "platform/NetworkManagerDBus.h"
#include "platform/NetworkManagerMonitor.h"
#include "platform/NmActivation.h"
#include "platform/Sandbox.h"

#include <QDBusObjectPath>
#include <QLoggingCategory>
#include <QStringDecoder>

#include <algorithm>

Q_LOGGING_CATEGORY(lcHotspot, "com.tandemleaf.direct.Hotspot")

namespace {
// Interactive authorisation can wait on the user typing a password.
constexpr int kAuthorisedCallTimeoutMs = 5 * 60 * 1000;

const NetworkManagerState &sharedState()
{
    return NetworkManagerMonitor::shared()->state();
}

std::optional<QString> ssidText(const QByteArray &ssid)
{
    if (ssid.isEmpty())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(ssid);
    if (decoder.hasError())
        text = QString::fromLatin1(ssid);
    return text;
}
QString activationFailedText()
{
    return QStringLiteral("The Wi-Fi hotspot couldn\u2019t be brought up.");
}

QString activationTimedOutText()
{
    return QStringLiteral("The Wi-Fi hotspot didn\u2019t come up in time.");
}
using Failure = HotspotController::Failure;

// Messages are built outside the coroutines: GCC 12 rejects initializer lists inside them.
QDBusMessage activateMessage(const QString &profile)
{
    const QDBusObjectPath none(QStringLiteral("/"));
    return NM::call(NM::path, NM::managerIface, QStringLiteral("ActivateConnection"),
                    {QVariant::fromValue(QDBusObjectPath(profile)), QVariant::fromValue(none), QVariant::fromValue(none)},
                    true);
}

QDBusMessage deactivateMessage(const QString &active)
{
    return NM::call(NM::path, NM::managerIface, QStringLiteral("DeactivateConnection"),
                    {QVariant::fromValue(QDBusObjectPath(active))}, true);
}

// Logging helpers for the coroutines below.
void logActivationError(const QString &errorName)
{
    qCWarning(lcHotspot) << "Activating the hotspot failed:" << errorName;
}

void logStopResult(const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QString detail = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        qCCritical(lcHotspot, "Couldn't stop Internet Sharing: %s",
                   qUtf8Printable(Failure::commandFailed(detail).description()));
    } else {
        qCInfo(lcHotspot) << "Internet Sharing stopped";
    }
}

// Holds the application's quit back while a hotspot is being switched off.
int g_turnOffsUnderWay = 0;

struct TurnOffHold
{
    TurnOffHold() { ++g_turnOffsUnderWay; }
    ~TurnOffHold() { --g_turnOffsUnderWay; }
    TurnOffHold(const TurnOffHold &) = delete;
    TurnOffHold &operator=(const TurnOffHold &) = delete;
};
} // namespace

struct HotspotController::Shared
{
    // Active connections we asked NetworkManager to take down; true once it has answered. Until they are gone
    // they are not a hotspot that is already on.
    QHash<QString, bool> turningOff;
};

struct HotspotController::PendingStart
{
    explicit PendingStart(const QDBusConnection &connection) : bus(connection) {}
    QDBusConnection bus;
    bool cancelled = false;
    QString active; // known once NetworkManager has answered the activation
    std::optional<TurnOffHold> hold; // cancelled before that answer came
};

namespace {
using Shared = HotspotController::Shared;
using PendingStart = HotspotController::PendingStart;

QCoro::Task<> deactivateHotspot(QDBusConnection bus, QString active, std::function<void()> done)
{
    TurnOffHold hold;
    const QDBusMessage reply = co_await NM::send(bus, deactivateMessage(active), kAuthorisedCallTimeoutMs);
    logStopResult(reply);
    done();
}

// Switches an active connection of ours off; it runs to its end also when the controller is gone.
void turnOff(const QDBusConnection &bus, const QString &active, const std::weak_ptr<Shared> &shared,
             std::function<void()> done)
{
    if (const auto s = shared.lock())
        s->turningOff.insert(active, false);
    deactivateHotspot(bus, active, [shared, active, done = std::move(done)] {
        if (const auto s = shared.lock())
            s->turningOff.insert(active, true);
        if (done)
            done();
    });
}

// Activates the hotspot profile and waits for it to come up; `finish` gets the failure, or the active connection.
// A start cancelled meanwhile gets no `finish`: its activation is switched off as soon as it is known.
QCoro::Task<> activateHotspot(QString profile, std::chrono::milliseconds timeout, std::shared_ptr<PendingStart> pending,
                              std::weak_ptr<Shared> shared,
                              std::function<void(std::optional<Failure>, const QString &)> finish)
{
    const QDBusConnection bus = pending->bus;
    const QDBusMessage reply = co_await NM::send(bus, activateMessage(profile), kAuthorisedCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (pending->cancelled)
            co_return; // nothing was made
        if (NM::isPermissionError(reply.errorName())) {
            finish(Failure::cancelled(), {});
        } else {
            logActivationError(reply.errorName());
            finish(Failure::commandFailed(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()),
                   {});
        }
        co_return;
    }
    const QString active = NM::objectPathText(NM::valueFromReply(reply));
    pending->active = active;
    if (pending->cancelled) {
        turnOff(bus, active, shared, {});
        co_return;
    }
    const NmActivation::Result result = co_await NmActivation::waitUntilSettled(bus, active, timeout);
    if (pending->cancelled)
        co_return; // the cancel has switched it off
    switch (result.outcome) {
    case NmActivation::Outcome::activated:
        finish(std::nullopt, active);
        break;
    case NmActivation::Outcome::failed:
        finish(Failure::commandFailed(activationFailedText()), {});
        break;
    case NmActivation::Outcome::timedOut:
        // Still on its way up (waiting for a password, say): the room goes on without it, so it must not come
        // up later with nothing to switch it off.
        turnOff(bus, active, shared, {});
        finish(Failure::commandFailed(activationTimedOutText()), {});
        break;
    }
}
} // namespace

bool isSandboxed()
{
    return runningInSandbox();
}

bool isSharingOn()
{
    return !sharedState().activeHotspots().isEmpty();
}

bool isSharingConfigured()
{
    return sharedState().hotspotProfile() != nullptr;
}

std::optional<QString> configuredHotspotName()
{
    const NmProfileInfo *profile = sharedState().hotspotProfile();
    return profile ? ssidText(profile->ssid) : std::nullopt;
}

QString HotspotController::Failure::description() const
{
    switch (m_kind) {
    case Kind::commandFailed:
        return QStringLiteral("Couldn\u2019t start the hotspot. ") + m_detail;
    case Kind::cancelled:
        return QStringLiteral("Administrator permission is needed to start the hotspot.");
    case Kind::notConfigured:
        return QStringLiteral("The Wi-Fi hotspot isn\u2019t set up yet. Open your desktop\u2019s Wi-Fi settings, choose "
                              "\u201cTurn On Wi-Fi Hotspot\u2026\u201d, then try again.");
    case Kind::sandboxed:
        return QStringLiteral("This version of Tandemleaf: Velmoray can\u2019t switch the Wi-Fi hotspot on by itself. "
                              "Turn it on in your desktop\u2019s Wi-Fi settings, then create the room.");
    }
    return {};
}

HotspotController::HotspotController(NetworkManagerMonitor *monitor, QObject *parent)
    : QObject(parent), m_monitor(monitor), m_shared(std::make_shared<Shared>())
{
}

HotspotController::~HotspotController()
{
    cancelStart();
}

int HotspotController::turnOffsUnderWay()
{
    return g_turnOffsUnderWay;
}

NetworkManagerMonitor *HotspotController::monitor() const
{
    return m_monitor ? m_monitor.data() : NetworkManagerMonitor::shared();
}

void HotspotController::cancelStart()
{
    if (!m_pending)
        return;
    const std::shared_ptr<PendingStart> pending = std::exchange(m_pending, nullptr);
    pending->cancelled = true;
    qCInfo(lcHotspot) << "Hotspot start cancelled";
    if (!pending->active.isEmpty())
        turnOff(pending->bus, pending->active, m_shared, {});
    else
        pending->hold.emplace(); // switched off when NetworkManager answers
}

void HotspotController::start(StartCallback done)
{
    cancelStart();
    NetworkManagerMonitor *nm = monitor();
    const NetworkManagerState &state = nm->state();
    auto finish = [done](std::optional<Failure> failure) {
        if (done)
            done(failure);
    };
    // What we are switching off does not count as on; what is gone needs no tracking.
    m_shared->turningOff.removeIf([&state](QHash<QString, bool>::iterator it) {
        return it.value() && std::none_of(state.actives.cbegin(), state.actives.cend(),
                                          [&it](const NmActiveInfo &a) { return a.path == it.key(); });
    });
    const QList<NmActiveInfo> hotspots = state.activeHotspots();
    const bool alreadyOn = std::any_of(hotspots.cbegin(), hotspots.cend(), [this](const NmActiveInfo &a) {
        return !m_shared->turningOff.contains(a.path);
    });
    if (alreadyOn) {
        qCInfo(lcHotspot) << "Internet Sharing already on; leaving it alone";
        QMetaObject::invokeMethod(this, [finish] { finish(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    std::optional<Failure> early;
    if (isSandboxed())
        early = Failure::sandboxed();
    else if (!state.hotspotProfile())
        early = Failure::notConfigured();
    if (early) {
        QMetaObject::invokeMethod(this, [finish, early] { finish(early); }, Qt::QueuedConnection);
        return;
    }

    const QString profile = state.hotspotProfile()->path;
    auto pending = std::make_shared<PendingStart>(nm->connection());
    m_pending = pending;
    std::weak_ptr<Shared> shared = m_shared;
    activateHotspot(profile, activationTimeout, pending, shared,
                    [this, shared, finish](std::optional<Failure> failure, const QString &active) {
                        if (shared.expired())
                            return;
                        m_pending.reset();
                        if (!failure) {
                            m_startedByUs = true;
                            m_activePath = active;
                            qCInfo(lcHotspot) << "Internet Sharing started";
                            monitor()->refresh();
                        }
                        finish(failure);
                    });
}

void HotspotController::stop(std::function<void()> done)
{
    cancelStart();
    if (!m_startedByUs) {
        if (done)
            QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
        return;
    }
    // Cleared first, so a failed stop is not tried again.
    m_startedByUs = false;
    const QString active = std::exchange(m_activePath, QString());
    std::weak_ptr<Shared> shared = m_shared;
    turnOff(monitor()->connection(), active, shared, [this, shared, done = std::move(done)] {
        if (shared.expired())
            return;
        monitor()->refresh();
        if (done)
            done();
    });
}
