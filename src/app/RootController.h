#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <chrono>

// The rules of the window's root view, apart from any screen: which phase is shown, when the
// pairing sheet is up, when the pairing service is handed the room and told that a phone
// joined, and which appearance is applied. The owner feeds it the room's live flag, the number
// of participants other than this machine and whether the pairing is idle, and connects its
// requests to the room store and the pairing service.
class RootController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool pairingSheetShown READ pairingSheetShown WRITE setPairingSheetShown NOTIFY
                   pairingSheetShownChanged)

public:
    enum class Phase { Splash, Start, Room };
    Q_ENUM(Phase)

    struct Durations
    {
        std::chrono::milliseconds splash{2000};
    };

    explicit RootController(QObject *parent = nullptr) : RootController(Durations{}, parent) {}
    RootController(Durations durations, QObject *parent = nullptr);

    Phase phase() const { return m_phase; }
    bool pairingSheetShown() const { return !m_pairingIdle; }

    // Inputs. Changes to the live flag and the count are looked at once per turn of the event
    // loop, as the screen is re-evaluated, so a room closed and reopened within one step counts
    // as no change.
    void setRoomLive(bool live);
    void setOtherParticipantCount(int count);
    void setPairingIdle(bool idle);

    // The root view came on screen: hands the room to the pairing service (once) and starts
    // the splash wait.
    Q_INVOKABLE void appeared();

    // Quitting has begun: the window keeps the phase it shows, so no screen is made afresh (a new
    // start screen would ask for a standby room and scan for phones).
    void beginQuit();

    // The sheet's presented flag: set to false from outside the sheet (Escape, closing the
    // window's sheet) dismisses the pairing. Setting it to true does nothing.
    void setPairingSheetShown(bool shown);

    // Applies the stored appearance string: anything but "system", "light" or "dark" follows
    // the system.
    void applyStoredAppearance(const QString &stored);
    // Follows the shared settings object: applies the stored value now and on every change.
    void followAppearanceSetting();

signals:
    void phaseChanged();
    void pairingSheetShownChanged();

    // Requests to the owner.
    void attachPairingRequested();
    void markConnectedRequested();
    void dismissPairingRequested();

private:
    void scheduleEvaluation();
    void evaluate();
    void setPhase(Phase phase);

    Durations m_durations;
    Phase m_phase = Phase::Splash;
    QTimer m_splash;
    bool m_appeared = false;
    bool m_evaluationScheduled = false;
    bool m_quitting = false;

    bool m_live = false;
    int m_others = 0;
    // The values at the previous evaluation.
    bool m_seenLive = false;
    int m_seenOthers = 0;

    bool m_pairingIdle = true;
};
