#include "app/RootController.h"

#include "app/kit/AppSettings.h"
#include "app/kit/Appearance.h"

RootController::RootController(Durations durations, QObject *parent) : QObject(parent), m_durations(durations)
{
    m_splash.setSingleShot(true);
    m_splash.setInterval(m_durations.splash);
    // The window never goes back to the splash; whatever the room does, the start screen follows it.
    connect(&m_splash, &QTimer::timeout, this, [this] { setPhase(Phase::Start); });
}

void RootController::setRoomLive(bool live)
{
    m_live = live;
    scheduleEvaluation();
}

void RootController::setOtherParticipantCount(int count)
{
    m_others = count;
    scheduleEvaluation();
}

void RootController::setPairingIdle(bool idle)
{
    if (m_pairingIdle == idle)
        return;
    m_pairingIdle = idle;
    emit pairingSheetShownChanged();
}

void RootController::appeared()
{
    if (m_appeared)
        return;
    m_appeared = true;
    m_seenLive = m_live;
    m_seenOthers = m_others;
    emit attachPairingRequested();
    m_splash.start();
}

void RootController::beginQuit()
{
    m_quitting = true;
    m_splash.stop();
}

void RootController::setPairingSheetShown(bool shown)
{
    // Only a sheet that is up can be closed; a close that follows the pairing going idle by
    // itself asks for nothing.
    if (!shown && !m_pairingIdle)
        emit dismissPairingRequested();
}

void RootController::applyStoredAppearance(const QString &stored)
{
    Appearance::instance()->applyAppearance(stored);
}

void RootController::followAppearanceSetting()
{
    AppSettings *settings = AppSettings::instance();
    connect(settings, &AppSettings::appAppearanceChanged, this,
            [this, settings] { applyStoredAppearance(settings->appAppearance()); });
    applyStoredAppearance(settings->appAppearance());
}

void RootController::scheduleEvaluation()
{
    if (m_evaluationScheduled)
        return;
    m_evaluationScheduled = true;
    QMetaObject::invokeMethod(this, &RootController::evaluate, Qt::QueuedConnection);
}

void RootController::evaluate()
{
    m_evaluationScheduled = false;
    const bool live = m_live;
    const int others = m_others;
    const bool liveChanged = live != m_seenLive;
    const bool othersGrew = others > m_seenOthers;
    m_seenLive = live;
    m_seenOthers = others;
    // Change handlers do not run before the first display.
    if (!m_appeared)
        return;
    if (liveChanged && !m_quitting)
        setPhase(live ? Phase::Room : Phase::Start);
    // Only other participants count: this machine's own entry appears whenever a room opens,
    // before any phone has joined.
    if (othersGrew)
        emit markConnectedRequested();
}

void RootController::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}
