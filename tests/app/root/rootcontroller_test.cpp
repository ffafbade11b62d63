// The root view's rules, driven through the controller's inputs as the room store and the
// pairing service would drive them.

#include "app/RootController.h"
#include "app/kit/AppSettings.h"
#include "app/kit/Appearance.h"

#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;
using Phase = RootController::Phase;

namespace {
constexpr auto kShortSplash = 600ms; // room for a busy machine between the checks within it

// Lets the queued re-evaluation run.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}
} // namespace

class RootControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        QCOMPARE(RootController::Durations{}.splash, 2000ms);
        RootController root;
        QCOMPARE(root.phase(), Phase::Splash);
        QVERIFY(!root.pairingSheetShown());
    }

    void splashGivesWayToStartOnce()
    {
        RootController root({kShortSplash});
        QSignalSpy phases(&root, &RootController::phaseChanged);
        root.appeared();
        QTest::qWait(int(kShortSplash.count() / 3));
        QCOMPARE(root.phase(), Phase::Splash);
        QTRY_COMPARE(root.phase(), Phase::Start);
        QCOMPARE(phases.count(), 1);
        // A second appearance does not bring the splash back or restart it.
        root.appeared();
        QTest::qWait(int(kShortSplash.count() * 2));
        QCOMPARE(root.phase(), Phase::Start);
        QCOMPARE(phases.count(), 1);
    }

    void phaseFollowsTheLiveFlag()
    {
        RootController root({kShortSplash});
        root.appeared();
        QTRY_COMPARE(root.phase(), Phase::Start);
        root.setRoomLive(true);
        settle();
        QCOMPARE(root.phase(), Phase::Room);
        root.setRoomLive(false);
        settle();
        QCOMPARE(root.phase(), Phase::Start);
        // Left and reopened before the view looked again: no change seen.
        QSignalSpy phases(&root, &RootController::phaseChanged);
        root.setRoomLive(true);
        root.setRoomLive(false);
        settle();
        QCOMPARE(phases.count(), 0);
        QCOMPARE(root.phase(), Phase::Start);
    }

    void liveDuringTheSplashShowsTheRoomUntilTheSplashEnds()
    {
        RootController root({kShortSplash});
        root.appeared();
        root.setRoomLive(true);
        settle();
        QCOMPARE(root.phase(), Phase::Room);
        // At the end of the splash the start screen replaces the room, though it is still live...
        QTRY_COMPARE(root.phase(), Phase::Start);
        // ... and the room comes back only when the flag next changes.
        root.setRoomLive(true);
        settle();
        QCOMPARE(root.phase(), Phase::Start);
        root.setRoomLive(false);
        settle();
        QCOMPARE(root.phase(), Phase::Start);
        root.setRoomLive(true);
        settle();
        QCOMPARE(root.phase(), Phase::Room);
    }

    void liveBeforeAppearingIsNoChange()
    {
        RootController root({kShortSplash});
        root.setRoomLive(true);
        settle();
        QCOMPARE(root.phase(), Phase::Splash);
        root.appeared();
        settle();
        QCOMPARE(root.phase(), Phase::Splash);
        QTRY_COMPARE(root.phase(), Phase::Start);
    }

    void attachesThePairingOnFirstAppearanceOnly()
    {
        RootController root({kShortSplash});
        QSignalSpy attach(&root, &RootController::attachPairingRequested);
        root.setRoomLive(true);
        root.setOtherParticipantCount(1);
        settle();
        QCOMPARE(attach.count(), 0);
        root.appeared();
        root.appeared();
        QCOMPARE(attach.count(), 1);
    }

    void sheetFollowsThePairingPhase()
    {
        RootController root;
        root.appeared();
        QSignalSpy shown(&root, &RootController::pairingSheetShownChanged);
        QSignalSpy dismiss(&root, &RootController::dismissPairingRequested);

        root.setPairingIdle(false);
        QVERIFY(root.pairingSheetShown());
        root.setPairingIdle(false);
        QCOMPARE(shown.count(), 1);

        // Opening it again from the binding asks for nothing.
        root.setPairingSheetShown(true);
        QCOMPARE(dismiss.count(), 0);
        // Closed from outside the sheet while a pairing is under way: dismiss it.
        root.setPairingSheetShown(false);
        QCOMPARE(dismiss.count(), 1);

        // The service went idle by itself: the sheet goes, and its closing asks for nothing.
        root.setPairingIdle(true);
        QVERIFY(!root.pairingSheetShown());
        QCOMPARE(shown.count(), 2);
        root.setPairingSheetShown(false);
        QCOMPARE(dismiss.count(), 1);
    }

    // Each step sets the count of other participants; a step of several values happens
    // within one turn of the event loop.
    void markConnectedOnlyWhenOthersGrow_data()
    {
        QTest::addColumn<QList<QList<int>>>("steps");
        QTest::addColumn<int>("calls");
        QTest::newRow("a phone joins") << QList<QList<int>>{{1}} << 1;
        QTest::newRow("a second guest joins") << QList<QList<int>>{{1}, {2}} << 2;
        QTest::newRow("two join at once") << QList<QList<int>>{{2}} << 1;
        QTest::newRow("a participant leaves") << QList<QList<int>>{{2}, {1}} << 1;
        QTest::newRow("leave and rejoin in two steps") << QList<QList<int>>{{1}, {0}, {1}} << 2;
        QTest::newRow("torn down and reopened in one step") << QList<QList<int>>{{1}, {0, 1}} << 1;
        QTest::newRow("unchanged") << QList<QList<int>>{{0}, {0}} << 0;
    }
    void markConnectedOnlyWhenOthersGrow()
    {
        QFETCH(QList<QList<int>>, steps);
        QFETCH(int, calls);
        RootController root;
        root.appeared();
        QSignalSpy marks(&root, &RootController::markConnectedRequested);
        for (const auto &step : steps) {
            for (int count : step)
                root.setOtherParticipantCount(count);
            settle();
        }
        QCOMPARE(marks.count(), calls);
    }

    void othersBeforeAppearingAreTheBaseline()
    {
        RootController root;
        QSignalSpy marks(&root, &RootController::markConnectedRequested);
        root.setOtherParticipantCount(1);
        settle();
        root.appeared();
        settle();
        QCOMPARE(marks.count(), 0);
        root.setOtherParticipantCount(2);
        settle();
        QCOMPARE(marks.count(), 1);
    }

    void storedAppearanceIsApplied_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("applied");
        QTest::newRow("nothing stored") << QVariant() << "system";
        QTest::newRow("light") << QVariant("light") << "light";
        QTest::newRow("dark") << QVariant("dark") << "dark";
        QTest::newRow("system") << QVariant("system") << "system";
        QTest::newRow("letter case") << QVariant("Dark") << "system";
        QTest::newRow("empty") << QVariant("") << "system";
        QTest::newRow("unknown") << QVariant("sepia") << "system";
    }
    void storedAppearanceIsApplied()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, applied);
        Appearance::instance()->applyAppearance(AppAppearance::Light);
        if (stored.isValid())
            QSettings().setValue(AppSettings::kAppAppearanceKey, stored);
        else
            QSettings().remove(AppSettings::kAppAppearanceKey);
        AppSettings::instance()->reload();
        RootController root;
        root.followAppearanceSetting();
        QCOMPARE(Appearance::instance()->appliedRawValue(), applied);
        // Every later change of the setting, by whoever writes it, is applied too.
        AppSettings::instance()->setAppAppearance(QStringLiteral("dark"));
        QCOMPARE(Appearance::instance()->appliedRawValue(), QStringLiteral("dark"));
        AppSettings::instance()->setAppAppearance(QStringLiteral("LIGHT"));
        QCOMPARE(Appearance::instance()->appliedRawValue(), QStringLiteral("system"));
    }
};

QTEST_MAIN(RootControllerTest)
#include "rootcontroller_test.moc"
