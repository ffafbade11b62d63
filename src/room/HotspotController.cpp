#include "room/HotspotController.h"

#include "platform/NetworkManagerDBus.h"
#include "platform/NetworkManagerMonitor.h"
#include "platform/NmActivation.h"
#include "platform/Sandbox.h"

#include <QDBusObjectPath>
#include <QLoggingCategory>
#include <QStringDecoder>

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

// Activates the hotspot profile and waits for it to come up; `finish` gets the failure, or the active connection.
QCoro::Task<> activateHotspot(QDBusConnection bus, QString profile, std::chrono::milliseconds timeout,
                              std::function<void(std::optional<Failure>, const QString &)> finish)
{
    const QDBusMessage reply = co_await NM::send(bus, activateMessage(profile), kAuthorisedCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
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
    const NmActivation::Result result = co_await NmActivation::waitUntilSettled(bus, active, timeout);
    switch (result.outcome) {
    case NmActivation::Outcome::activated:
        finish(std::nullopt, active);
        break;
    case NmActivation::Outcome::failed:
        finish(Failure::commandFailed(activationFailedText()), {});
        break;
    case NmActivation::Outcome::timedOut:
        finish(Failure::commandFailed(activationTimedOutText()), {});
        break;
    }
}

QCoro::Task<> deactivateHotspot(QDBusConnection bus, QString active, std::function<void()> done)
{
    const QDBusMessage reply = co_await NM::send(bus, deactivateMessage(active), kAuthorisedCallTimeoutMs);
    logStopResult(reply);
    done();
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
    : QObject(parent), m_monitor(monitor), m_alive(std::make_shared<bool>(true))
{
}

HotspotController::~HotspotController()
{
    *m_alive = false;
}

NetworkManagerMonitor *HotspotController::monitor() const
{
    return m_monitor ? m_monitor.data() : NetworkManagerMonitor::shared();
}

void HotspotController::start(StartCallback done)
{
    NetworkManagerMonitor *nm = monitor();
    const NetworkManagerState &state = nm->state();
    auto finish = [done](std::optional<Failure> failure) {
        if (done)
            done(failure);
    };
    if (!state.activeHotspots().isEmpty()) {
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
    std::weak_ptr<bool> alive = m_alive;
    activateHotspot(nm->connection(), profile, activationTimeout,
                    [this, alive, finish](std::optional<Failure> failure, const QString &active) {
                        if (alive.expired())
                            return;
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
    if (!m_startedByUs) {
        if (done)
            QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
        return;
    }
    // Cleared first, so a failed stop is not tried again.
    m_startedByUs = false;
    const QString active = std::exchange(m_activePath, QString());
    std::weak_ptr<bool> alive = m_alive;
    deactivateHotspot(monitor()->connection(), active, [this, alive, done = std::move(done)] {
        if (alive.expired())
            return;
        monitor()->refresh();
        if (done)
            done();
    });
}
