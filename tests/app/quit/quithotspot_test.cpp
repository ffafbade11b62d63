// Quitting while a hotspot room's hotspot is still being switched on: the application waits, within its
// bound, until NetworkManager has answered the activation and taken it down again.

#include "app/AppQuit.h"
#include "common/FakeNetworkManager.h"
#include "platform/NetworkManagerMonitor.h"
#include "room/HotspotController.h"
#include "room/RoomStore.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

class TestQuitHotspot : public QObject
{
    Q_OBJECT

private slots:
    // Objects are declared so that destruction runs in a workable order: the store and the quit go
    // first, then the shared pointer is cleared, then the monitor and the fake go.
    void quitWaitsForTheHotspotToGoOff()
    {
        FakeNetworkManager nm(QStringLiteral(TL_FAKES_DIR "/nm_fake.py"));
        QVERIFY2(nm.isRunning(), qPrintable(nm.error()));
        nm.control("AddFakeWiFiDevice", {"wlp2s0", "wlp2s0"});
        nm.control("AddHotspotProfile", {"Hotspot", "Desk Hotspot", QVariant::fromValue<qulonglong>(100)});
        // The activation is left unanswered, so the quit begins while the hotspot is still coming
        // up.
        nm.control("SetActivationBehaviour", {"hang", 0u, 0u});
        NetworkManagerMonitor monitor(nm.connection());
        NetworkManagerMonitor::setShared(&monitor);
        // The shared pointer refers to a local object, so the guard clears it on a failed check
        // too, before the monitor is destroyed.
        const auto unshare = qScopeGuard([] { NetworkManagerMonitor::setShared(nullptr); });
        QTRY_VERIFY_WITH_TIMEOUT(monitor.hasRefreshed() && isSharingConfigured(), 10000);

        QTcpServer probe;
        // Port 0 lets the system pick a free port. It has to be read before close(), after which
        // serverPort() returns 0.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        RoomTimings timings;
        timings.defaultPort = probe.serverPort();
        probe.close();
        RoomEnvironment env;
        env.displayName = [] { return QStringLiteral("Desk"); };
        env.primaryAddress = [](bool) { return std::optional<RoomAddress>(); };
        env.receivedFilesDirectory = [] { return QDir::tempPath(); };
        env.saveHotspot = [](const QString &, const QString &, QObject *, std::function<void(bool)> done) { done(true); };
        env.clearHotspot = [] {};
        // The callback is never called, so no saved hotspot details reach the store.
        env.loadHotspot = [](QObject *, std::function<void(std::optional<RoomHotspotDetails>)>) {};
        auto store = std::make_unique<RoomStore>(std::move(env), timings);
        store->openWithHotspot();
        QVERIFY(store->roomIsLive());

        // The 60-second bound is far above the 20 seconds waited below, so a finish seen there
        // cannot come from the bound running out.
        AppQuit quit(store.get(), std::chrono::seconds(60));
        QSignalSpy finished(&quit, &AppQuit::finished);
        quit.start();
        // Finishing inside start() would mean that the pending activation had not been waited for.
        QCOMPARE(finished.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(nm.callCount("DeactivateConnection"), 1u);
        // Nothing of ours is left to come up.
        nm.control("CompleteActivations");
        store.reset();
        QTRY_VERIFY_WITH_TIMEOUT(monitor.state().actives.isEmpty(), 10000);
        QVERIFY(!isSharingOn());
    }
};

QTEST_GUILESS_MAIN(TestQuitHotspot)
#include "quithotspot_test.moc"
