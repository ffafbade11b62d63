/*
 * Runs a HotspotController against a scripted NetworkManager and checks both what the caller is
 * told and what NetworkManager was asked to do. Each test gets a new fake and a new monitor, which
 * is also installed with setShared() for calls that take no monitor, such as isSharingOn(). Where
 * a test needs a profile, it adds one to the fake and waits until the monitor has read it before
 * it starts the controller. The outcome shows in the answer callback, in the monitor's cached
 * state and in the fake's counts of activation and deactivation calls.
 */
#include <QtTest>

#include "common/FakeNetworkManager.h"
#include "platform/NetworkManagerDBus.h"
#include "platform/NetworkManagerMonitor.h"
#include "room/HotspotController.h"
#include "room/LocalAddresses.h"

using Failure = HotspotController::Failure;

// Hotspot reads and start/stop against the NetworkManager fake on a private bus.
class TestHotspotController : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeNetworkManager> nm;
    // Uses the fake's connection and is lent to the controllers as a plain pointer, so it must
    // outlive each controller and go before `nm`. The controllers are local to the tests, which
    // end before cleanup().
    std::unique_ptr<NetworkManagerMonitor> monitor;
    // What the fake returned for its Wi-Fi device; ActivateNow needs it to bring a profile up
    // there.
    QString wifiDevice;

    // Waits until the monitor's cached reading satisfies `condition`.
    template<typename F>
    bool settle(F condition)
    {
        // The monitor's state changes only as the event loop runs, which qWaitFor() sees to.
        // Without hasRefreshed(), a condition such as "sharing is off" could pass on a state that
        // has never been read. Gives false after 10 seconds, so callers have to check the result.
        return QTest::qWaitFor([&] { return monitor->hasRefreshed() && condition(); }, 10000);
    }

    // NetworkManager's active connections as the monitor last read them, in one state or any.
    int activations(std::optional<uint> state = std::nullopt) const
    {
        const QList<NmActiveInfo> &actives = monitor->state().actives;
        return int(std::count_if(actives.cbegin(), actives.cend(),
                                 [&](const NmActiveInfo &a) { return !state || a.state == *state; }));
    }

    // An empty result means either success or no answer within 15 seconds, and `answered` tells
    // the two apart. Callers that expect success have to check both.
    std::optional<Failure> startAndWait(HotspotController &controller, bool *answered)
    {
        std::optional<Failure> result;
        *answered = false;
        controller.start([&](std::optional<Failure> f) {
            result = f;
            *answered = true;
        });
        (void)QTest::qWaitFor([&] { return *answered; }, 15000);
        return result;
    }

private slots:
    void init()
    {
        nm = std::make_unique<FakeNetworkManager>(QStringLiteral(TL_FAKES_DIR "/nm_fake.py"));
        QVERIFY2(nm->isRunning(), qPrintable(nm->error()));
        // Added before the monitor exists, so that its first reading already includes the device.
        wifiDevice = nm->controlText("AddFakeWiFiDevice", {"wlp2s0", "wlp2s0"});
        monitor = std::make_unique<NetworkManagerMonitor>(nm->connection());
        NetworkManagerMonitor::setShared(monitor.get());
    }

    void cleanup()
    {
        // Takes things down in the reverse order of init(): the shared pointer goes before the
        // monitor it points to, and the monitor before the fake whose connection it uses.
        NetworkManagerMonitor::setShared(nullptr);
        monitor.reset();
        nm.reset();
        // Set by savedProfileIsConfiguredButOff(). It is cleared here because cleanup() also runs
        // when a test fails halfway, and later tests would otherwise be taken for sandboxed.
        qunsetenv("FLATPAK_ID");
    }

    void nothingConfigured()
    {
        // The condition is always true, so this waits just for the first reading.
        QVERIFY(settle([] { return true; }));
        QVERIFY(!isSharingOn());
        QVERIFY(!isSharingConfigured());
        QCOMPARE(configuredHotspotName(), std::nullopt);

        HotspotController controller(monitor.get());
        bool answered;
        const auto failure = startAndWait(controller, &answered);
        QVERIFY(answered);
        QCOMPARE(failure, Failure::notConfigured());
        QCOMPARE(failure->description(),
                 QStringLiteral("The Wi-Fi hotspot isn\u2019t set up yet. Open your desktop\u2019s Wi-Fi settings, "
                                "choose \u201cTurn On Wi-Fi Hotspot\u2026\u201d, then try again."));
        // With no profile saved, the controller must fail without asking NetworkManager for
        // anything.
        QCOMPARE(nm->callCount("ActivateConnection"), 0u);
    }

    void savedProfileIsConfiguredButOff()
    {
        nm->control("AddHotspotProfile", {"Old", "Old Hotspot", QVariant::fromValue<qulonglong>(100)});
        // The number is when the profile was last used. Here 200 beats 100, so this name is the
        // one reported below.
        nm->control("AddHotspotProfile", {"Recent", "Velmoray \u2019Spot", QVariant::fromValue<qulonglong>(200)});
        QVERIFY(settle([] { return isSharingConfigured(); }));
        QVERIFY(!isSharingOn());
        QCOMPARE(configuredHotspotName(), std::optional<QString>(QStringLiteral("Velmoray \u2019Spot")));

        // With this variable set the controller reports that it is sandboxed, although a profile
        // is there that it could otherwise start.
        qputenv("FLATPAK_ID", "com.tandemleaf.Velmoray");
        HotspotController controller(monitor.get());
        bool answered;
        const auto failure = startAndWait(controller, &answered);
        QVERIFY(answered);
        QCOMPARE(failure, Failure::sandboxed());
        QCOMPARE(failure->description(),
                 QStringLiteral("This version of Tandemleaf: Velmoray can\u2019t switch the Wi-Fi hotspot on by itself. "
                                "Turn it on in your desktop\u2019s Wi-Fi settings, then create the room."));
    }

    // A hotspot that somebody else switched on counts as a successful start, but it does not
    // become ours: stop() still answers and leaves it running.
    void sharingAlreadyOnIsLeftAlone()
    {
        // Last used at 900 against 100 for the active profile, so choosing by time alone would
        // give the wrong name.
        const QString older = nm->controlText("AddHotspotProfile", {"Old", "Old Hotspot", QVariant::fromValue<qulonglong>(900)});
        const QString profile =
            nm->controlText("AddHotspotProfile", {"Active", "Desk Hotspot", QVariant::fromValue<qulonglong>(100)});
        // Brings the profile up inside the fake without an ActivateConnection call, which is why
        // that count can still be 0 at the end.
        nm->control("ActivateNow", {profile, wifiDevice});
        QVERIFY(settle([] { return isSharingOn(); }));
        // The active profile wins over a more recently used saved one.
        QCOMPARE(configuredHotspotName(), std::optional<QString>(QStringLiteral("Desk Hotspot")));
        QCOMPARE(monitor->state().servingHotspotInterfaces(), QStringList{QStringLiteral("wlp2s0")});
        // The address counts as the hotspot's because its interface is among the serving ones
        // checked just above.
        QCOMPARE(classifyNetwork(QStringLiteral("10.42.0.1"), QStringLiteral("wlp2s0")), NetworkKind::servingHotspot);
        Q_UNUSED(older);

        HotspotController controller(monitor.get());
        bool answered;
        QCOMPARE(startAndWait(controller, &answered), std::nullopt);
        QVERIFY(answered);
        QVERIFY(!controller.startedByUs());
        bool stopped = false;
        controller.stop([&] { stopped = true; });
        QVERIFY(QTest::qWaitFor([&] { return stopped; }, 5000));
        QCOMPARE(nm->callCount("ActivateConnection"), 0u);
        QCOMPARE(nm->callCount("DeactivateConnection"), 0u);
        QVERIFY(isSharingOn());
    }

    void startThenStop()
    {
        nm->control("AddHotspotProfile", {"Hotspot", "Desk Hotspot", QVariant::fromValue<qulonglong>(100)});
        nm->control("SetActivationBehaviour", {"activate", 300u, 0u});
        QVERIFY(settle([] { return isSharingConfigured(); }));

        HotspotController controller(monitor.get());
        bool answered;
        QCOMPARE(startAndWait(controller, &answered), std::nullopt);
        QVERIFY(answered);
        QVERIFY(controller.startedByUs());
        QCOMPARE(nm->callCount("ActivateConnection"), 1u);
        QVERIFY(settle([] { return isSharingOn(); }));

        bool stopped = false;
        controller.stop([&] { stopped = true; });
        // Ownership is given up as soon as stop() is called, before NetworkManager has confirmed
        // anything.
        QVERIFY(!controller.startedByUs());
        QVERIFY(QTest::qWaitFor([&] { return stopped; }, 5000));
        QCOMPARE(nm->callCount("DeactivateConnection"), 1u);
        QVERIFY(settle([] { return !isSharingOn(); }));

        // A second stop has nothing of ours to stop.
        stopped = false;
        // stop() has to call back even with nothing to do, or a caller waiting for it would hang.
        controller.stop([&] { stopped = true; });
        QVERIFY(QTest::qWaitFor([&] { return stopped; }, 5000));
        QCOMPARE(nm->callCount("DeactivateConnection"), 1u);
    }

    // The last column is how many deactivations each failure should cause: a refused or failed
    // activation leaves nothing to switch off, while one that was given up on does.
    void failedStarts_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("description");
        QTest::addColumn<uint>("deactivations");
        QTest::newRow("permission refused")
            << "deny" << "Administrator permission is needed to start the hotspot." << 0u;
        QTest::newRow("activation fails")
            << "fail" << "Couldn\u2019t start the hotspot. The Wi-Fi hotspot couldn\u2019t be brought up." << 0u;
        // The activation it gave up on is switched off, so it cannot come up later.
        QTest::newRow("never comes up")
            << "hang" << "Couldn\u2019t start the hotspot. The Wi-Fi hotspot didn\u2019t come up in time." << 1u;
    }
    void failedStarts()
    {
        QFETCH(QString, behaviour);
        QFETCH(QString, description);
        QFETCH(uint, deactivations);
        nm->control("AddHotspotProfile", {"Hotspot", "Desk Hotspot", QVariant::fromValue<qulonglong>(100)});
        nm->control("SetActivationBehaviour", {behaviour, 100u, 8u});
        QVERIFY(settle([] { return isSharingConfigured(); }));

        HotspotController controller(monitor.get());
        // Shortened so that the "hang" row gives up after 1.5 seconds, well within the 15 that
        // startAndWait() allows.
        controller.activationTimeout = std::chrono::milliseconds(1500);
        bool answered;
        const auto failure = startAndWait(controller, &answered);
        QVERIFY(answered);
        QVERIFY(failure);
        QCOMPARE(failure->description(), description);
        QVERIFY(!controller.startedByUs());
        bool stopped = false;
        // A stop after a failed start must add no deactivation; in the "hang" row the single one
        // comes from giving up.
        controller.stop([&] { stopped = true; });
        QVERIFY(QTest::qWaitFor([&] { return stopped; }, 5000));
        // The call may reach the fake a little later, hence the retry. Where 0 is expected this
        // passes at once, so the count is compared again at the end to catch a late one.
        QTRY_COMPARE_WITH_TIMEOUT(nm->callCount("DeactivateConnection"), deactivations, 10000);
        // Whatever was still held back comes up now, unless it has been switched off.
        nm->control("CompleteActivations");
        QVERIFY(settle([this] { return activations() == 0; }));
        QVERIFY(!isSharingOn());
        QCOMPARE(nm->callCount("DeactivateConnection"), deactivations);
    }

    // A start still under way when it is stopped, started again or its controller goes: the activation is
    // switched off again, whether NetworkManager had answered the activation yet or not, and it comes up
    // (held back by the fake until the test lets it) only after the cancel.
    void cancelledStartIsSwitchedOff_data()
    {
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<bool>("answered");
        // Three ways to cancel at two moments each give six rows.
        for (const char *cancel : {"stop", "destroy", "start again"}) {
            QTest::addRow("%s before the answer", cancel) << QString::fromLatin1(cancel) << false;
            QTest::addRow("%s while activating", cancel) << QString::fromLatin1(cancel) << true;
        }
    }
    void cancelledStartIsSwitchedOff()
    {
        QFETCH(QString, cancel);
        QFETCH(bool, answered);
        const QString profile =
            nm->controlText("AddHotspotProfile", {"Hotspot", "Desk Hotspot", QVariant::fromValue<qulonglong>(100)});
        // Holds the activation back until CompleteActivations, so the cancel surely comes before
        // the hotspot is up.
        nm->control("SetActivationBehaviour", {"hang", 0u, 0u});
        QVERIFY(settle([] { return isSharingConfigured(); }));

        auto controller = std::make_unique<HotspotController>(monitor.get());
        // Has to stay 0: a start that was cancelled never reports, whichever way it was cancelled.
        int firstAnswers = 0;
        controller->start([&](auto) { ++firstAnswers; });
        // Without this wait the event loop does not run between start and cancel, so the
        // controller cannot have handled a reply yet. With it, the activation is already known and
        // in progress.
        if (answered)
            QVERIFY(settle([this] { return activations(NM::activating) == 1; }));

        // The outer optional tells whether the second start has answered, the inner one whether it
        // failed. A set outer value holding nullopt is therefore success.
        std::optional<std::optional<Failure>> second;
        if (cancel == QLatin1String("stop")) {
            controller->stop();
        } else if (cancel == QLatin1String("destroy")) {
            controller.reset();
        } else {
            // Changed before the second start, so that the new activation comes up by itself and
            // can report success.
            nm->control("SetActivationBehaviour", {"activate", 100u, 0u});
            controller->start([&](std::optional<Failure> f) { second = f; });
        }
        // The first activation comes up now, unless it has been switched off already.
        nm->control("CompleteActivations");

        // Exactly one deactivation, for the cancelled activation, is expected in all six rows up
        // to here.
        QTRY_COMPARE_WITH_TIMEOUT(nm->callCount("DeactivateConnection"), 1u, 10000);
        if (cancel == QLatin1String("start again")) {
            QTRY_VERIFY_WITH_TIMEOUT(second.has_value(), 10000);
            QCOMPARE(*second, std::nullopt);
            QVERIFY(controller->startedByUs());
            QCOMPARE(nm->callCount("ActivateConnection"), 2u);
            QVERIFY(settle([this] { return activations() == 1 && activations(NM::activated) == 1; }));
            // Only the second start's hotspot is left, and it is ours to stop.
            bool stopped = false;
            controller->stop([&] { stopped = true; });
            QTRY_VERIFY_WITH_TIMEOUT(stopped, 10000);
            // One for the cancelled first start and one for the stop just made.
            QCOMPARE(nm->callCount("DeactivateConnection"), 2u);
        } else {
            QCOMPARE(nm->callCount("ActivateConnection"), 1u);
        }
        QVERIFY(settle([this] { return activations() == 0; }));
        QVERIFY(!isSharingOn());
        QCOMPARE(firstAnswers, 0);
        // The controller is gone in the "destroy" rows, so there is nothing to ask there.
        if (controller)
            QVERIFY(!controller->startedByUs());
        Q_UNUSED(profile);
    }

    // Stopping the hotspot we started and starting again at once, before the stop is through: the new start
    // does not take our going hotspot for one already on, and switches it on anew.
    void stopThenStartAgainAtOnce()
    {
        nm->control("AddHotspotProfile", {"Hotspot", "Desk Hotspot", QVariant::fromValue<qulonglong>(100)});
        nm->control("SetActivationBehaviour", {"activate", 100u, 0u});
        QVERIFY(settle([] { return isSharingConfigured(); }));
        HotspotController controller(monitor.get());
        bool answered;
        QCOMPARE(startAndWait(controller, &answered), std::nullopt);
        // The monitor must have read the hotspot as on, because the case tested is a new start
        // while that reading may still be cached.
        QVERIFY(settle([] { return isSharingOn(); }));

        // No callback and no wait: the next start has to cope with a stop still on its way.
        controller.stop();
        QCOMPARE(startAndWait(controller, &answered), std::nullopt);
        QVERIFY(answered);
        QVERIFY(controller.startedByUs());
        // One activation for each start. Had the second start taken the old hotspot for one
        // already on, this would stay at 1 and startedByUs() would be false, as in
        // sharingAlreadyOnIsLeftAlone().
        QCOMPARE(nm->callCount("ActivateConnection"), 2u);
        QCOMPARE(nm->callCount("DeactivateConnection"), 1u);
        QVERIFY(settle([this] { return activations() == 1 && isSharingOn(); }));
    }

    void destroyedControllerNeverAnswers()
    {
        nm->control("AddHotspotProfile", {"Hotspot", "Desk Hotspot", QVariant::fromValue<qulonglong>(100)});
        nm->control("SetActivationBehaviour", {"activate", 200u, 0u});
        QVERIFY(settle([] { return isSharingConfigured(); }));
        // Declared outside the inner block because the callback refers to it and it is read after
        // the controller is gone.
        bool answered = false;
        {
            HotspotController controller(monitor.get());
            controller.start([&](auto) { answered = true; });
        }
        // qWait() keeps the event loop running, so a late answer would be delivered here and
        // caught by the check below.
        QTest::qWait(600);
        QVERIFY(!answered);
    }
};

// Provides a QCoreApplication, which the event loop needs for the D-Bus replies and timeouts,
// without requiring a display.
QTEST_GUILESS_MAIN(TestHotspotController)
#include "tst_hotspotcontroller.moc"
