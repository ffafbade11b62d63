#include <QtTest>

#include "bluetooth/NetworkManagerWiFiJoiner.h"
#include "common/FakeNetworkManager.h"
#include "platform/NetworkManagerMonitor.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using Failure = MacWiFiJoiner::Failure;

// Joining a phone's hotspot against the NetworkManager fake. The fake Wi-Fi device is named "lo", so the address
// on the joined network is readable (127.0.0.1).
class TestNmWiFiJoiner : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeNetworkManager> nm;

    NetworkManagerWiFiJoiner::Timings shortTimings()
    {
        NetworkManagerWiFiJoiner::Timings t;
        t.powerOnPause = std::chrono::milliseconds(100);
        t.searchDeadline = std::chrono::milliseconds(1200);
        t.attemptPause = std::chrono::milliseconds(200);
        t.scanWait = std::chrono::milliseconds(500);
        t.activationTimeout = std::chrono::milliseconds(4000);
        t.fallbackPolls = 4;
        t.fallbackPollInterval = std::chrono::milliseconds(100);
        t.addressChecks = 5;
        t.addressInterval = std::chrono::milliseconds(100);
        return t;
    }

    // The address, or the failure's text.
    QString joinAndWait(NetworkManagerWiFiJoiner &joiner, const QString &ssid, const QString &password)
    {
        auto job = joiner.join(ssid, password);
        QSignalSpy spy(job.get(), &WiFiJoin::finished);
        if (!spy.wait(30000))
            return QStringLiteral("(no answer)");
        if (spy.count() != 1)
            return QStringLiteral("(answered %1 times)").arg(spy.count());
        return job->address() ? *job->address() : job->failure()->description();
    }

private slots:
    void init()
    {
        nm = std::make_unique<FakeNetworkManager>(QStringLiteral(TL_FAKES_DIR "/nm_fake.py"));
        QVERIFY2(nm->isRunning(), qPrintable(nm->error()));
    }

    void cleanup() { nm.reset(); }

    void join_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("activations"); // AddAndActivateConnection2 calls
        QTest::addColumn<int>("scans");       // RequestScan calls, -1: any

        const QString wrong = QStringLiteral("Couldn\u2019t join \u201cPixel\u201d. The password was not accepted.");
        const QString notFound = QStringLiteral("Couldn\u2019t find the phone\u2019s hotspot \u201cPixel\u201d. Keep "
                                                "the phone close to the Mac and try again.");
        const QString denied = QStringLiteral(
            "Tandemleaf: Velmoray isn\u2019t allowed to read Wi-Fi network names. Check that Wi-Fi is on and that "
            "NetworkManager lets you manage connections, then try again.");
        QTest::newRow("joins") << "visible" << "secret123" << "127.0.0.1" << 1 << 1;
        QTest::newRow("wrong password") << "visible" << "wrongpass1" << wrong << 3 << 1;
        QTest::newRow("not found") << "empty" << "secret123" << notFound << 1 << -1;
        QTest::newRow("permission refused") << "no permission" << "secret123" << denied << 0 << 0;
        QTest::newRow("activation refused") << "deny activation" << "secret123" << denied << 1 << 1;
        QTest::newRow("scan too frequent") << "scan too frequent" << "secret123" << "127.0.0.1" << 1 << 1;
        QTest::newRow("only hidden networks") << "hidden" << "secret123" << "127.0.0.1" << 1 << 2;
        QTest::newRow("already on it") << "already joined" << "secret123" << "127.0.0.1" << 0 << 0;
        QTest::newRow("wi-fi off") << "wifi off" << "secret123" << "127.0.0.1" << 1 << 1;
        QTest::newRow("no wi-fi") << "no device" << "secret123"
                                  << "This Mac has no Wi-Fi hardware, so it can\u2019t join the phone\u2019s hotspot."
                                  << 0 << 0;
        QTest::newRow("no address")
            << "no address" << "secret123"
            << "Joined \u201cPixel\u201d but didn\u2019t get an address from the phone. Try again." << 1 << 1;
    }
    void join()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        QFETCH(int, activations);
        QFETCH(int, scans);

        QString device;
        if (scenario != "no device")
            device = nm->controlText("AddFakeWiFiDevice", {"wifi0", scenario == "no address" ? "nosuch0" : "lo"});
        if (scenario != "empty" && scenario != "no device")
            nm->control("AddFakeAccessPoint", {"Pixel", "secret123", scenario == "hidden"});
        if (scenario == "visible" || scenario == "scan too frequent")
            nm->control("AddFakeAccessPoint", {"Neighbour", "other-pass", false});
        if (scenario == "no permission")
            nm->control("SetPermission", {"org.freedesktop.NetworkManager.network-control", "no"});
        if (scenario == "deny activation")
            nm->control("SetActivationBehaviour", {"deny", 100u, 0u});
        if (scenario == "scan too frequent")
            nm->control("SetScanBehaviour", {"toofrequent"});
        if (scenario == "already joined")
            nm->control("JoinNow", {"Pixel", device});
        if (scenario == "wifi off")
            nm->control("SetProperty", {"/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
                                        "WirelessEnabled", QVariant::fromValue(QDBusVariant(false))});

        NetworkManagerWiFiJoiner joiner(nm->connection());
        joiner.timings = shortTimings();
        if (scenario == "hidden")
            joiner.timings.searchDeadline = std::chrono::seconds(60); // the hidden route must not wait for it
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(joinAndWait(joiner, "Pixel", password), expected);
        QVERIFY(clock.elapsed() < 20000);
        QCOMPARE(int(nm->callCount("AddAndActivateConnection2")), activations);
        if (scans >= 0)
            QCOMPARE(int(nm->callCount("RequestScan")), scans);
    }

    void profileIsVolatileAndCarriesThePasswordOnlyOverTheBus()
    {
        const QString device = nm->controlText("AddFakeWiFiDevice", {"wifi0", "lo"});
        const QString ap = nm->controlText("AddFakeAccessPoint", {"Pixel \u00b7 5G", "secret123", false});
        NetworkManagerWiFiJoiner joiner(nm->connection());
        joiner.timings = shortTimings();
        QCOMPARE(joinAndWait(joiner, "Pixel \u00b7 5G", "secret123"), QStringLiteral("127.0.0.1"));

        const QJsonObject call = QJsonDocument::fromJson(nm->controlText("LastAddAndActivate").toUtf8()).object();
        QCOMPARE(call.value("options").toObject().value("persist").toString(), QStringLiteral("volatile"));
        QCOMPARE(call.value("device").toString(), device);
        QCOMPARE(call.value("specific").toString(), ap);
        const QJsonObject settings = call.value("settings").toObject();
        QCOMPARE(settings.value("802-11-wireless").toObject().value("ssid").toString(), QStringLiteral("Pixel \u00b7 5G"));
        QCOMPARE(settings.value("802-11-wireless-security").toObject().value("psk").toString(),
                 QStringLiteral("secret123"));
        QCOMPARE(settings.value("connection").toObject().value("autoconnect").toBool(true), false);
    }

    // A phone hotspot without a password: the profile carries no security section, on the access point found and
    // on the hidden-network route alike.
    void openHotspotIsJoinedWithoutSecurity_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::newRow("visible") << false;
        QTest::newRow("hidden") << true;
    }
    void openHotspotIsJoinedWithoutSecurity()
    {
        QFETCH(bool, hidden);
        nm->control("AddFakeWiFiDevice", {"wifi0", "lo"});
        nm->control("AddFakeAccessPoint", {"Pixel", "", hidden});
        NetworkManagerWiFiJoiner joiner(nm->connection());
        joiner.timings = shortTimings();
        QCOMPARE(joinAndWait(joiner, "Pixel", QString()), QStringLiteral("127.0.0.1"));
        const QJsonObject call = QJsonDocument::fromJson(nm->controlText("LastAddAndActivate").toUtf8()).object();
        const QJsonObject settings = call.value("settings").toObject();
        QVERIFY(!settings.contains("802-11-wireless-security"));
        QCOMPARE(settings.value("802-11-wireless").toObject().value("hidden").toBool(false), hidden);
    }

    // The phone's details decide which access point of the name is joined, whatever the scan lists first: a
    // password only a secured one, always sent as WPA-PSK; no password only an open one. With none of the right
    // kind in range the join goes on as when the name is not found.
    void detailsDecideTheSecurity_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("inRange"); // "open" or "wpa" access points named "SecNet", in scan order
        QTest::addColumn<int>("joined");          // index into inRange, -1: none

        QTest::newRow("wpa details, only an open one") << "password1" << QStringList{"open"} << -1;
        QTest::newRow("wpa details, open listed first") << "password1" << QStringList{"open", "wpa"} << 1;
        QTest::newRow("wpa details, wpa alone") << "password1" << QStringList{"wpa"} << 0;
        QTest::newRow("open details, only a wpa one") << "" << QStringList{"wpa"} << -1;
        QTest::newRow("open details, wpa listed first") << "" << QStringList{"wpa", "open"} << 1;
    }
    void detailsDecideTheSecurity()
    {
        QFETCH(QString, password);
        QFETCH(QStringList, inRange);
        QFETCH(int, joined);

        const QString device = nm->controlText("AddFakeWiFiDevice", {"wifi0", "lo"});
        QStringList aps;
        for (const QString &kind : inRange)
            aps << nm->controlText("AddFakeAccessPoint", {"SecNet", kind == "wpa" ? "password1" : "", false});
        NetworkManagerWiFiJoiner joiner(nm->connection());
        joiner.timings = shortTimings();

        const QString notFound = QStringLiteral("Couldn\u2019t find the phone\u2019s hotspot \u201cSecNet\u201d. Keep "
                                                "the phone close to the Mac and try again.");
        QCOMPARE(joinAndWait(joiner, "SecNet", password), joined >= 0 ? QStringLiteral("127.0.0.1") : notFound);

        const QString wrongKind = password.isEmpty() ? "wpa" : "open";
        const QJsonArray calls = QJsonDocument::fromJson(nm->controlText("AddAndActivateCalls").toUtf8()).array();
        QVERIFY(!calls.isEmpty());
        for (const QJsonValue &call : calls) {
            const QString specific = call.toObject().value("specific").toString();
            QVERIFY2(specific == "/" || (aps.contains(specific) && inRange.at(aps.indexOf(specific)) != wrongKind),
                     qPrintable(specific));
            const QJsonObject settings = call.toObject().value("settings").toObject();
            if (password.isEmpty()) {
                QVERIFY(!settings.contains("802-11-wireless-security"));
            } else {
                const QJsonObject security = settings.value("802-11-wireless-security").toObject();
                QCOMPARE(security.value("key-mgmt").toString(), QStringLiteral("wpa-psk"));
                QCOMPARE(security.value("psk").toString(), password);
            }
        }
        const QDBusMessage active = nm->connection().call(QDBusMessage::createMethodCall(
            "org.freedesktop.NetworkManager", device, "org.freedesktop.DBus.Properties", "Get")
            << "org.freedesktop.NetworkManager.Device.Wireless" << "ActiveAccessPoint");
        QCOMPARE(active.arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path(),
                 joined >= 0 ? aps.at(joined) : QStringLiteral("/"));
    }

    void droppedJobStaysSilentButTheJoinCompletes()
    {
        nm->control("AddFakeWiFiDevice", {"wifi0", "lo"});
        nm->control("AddFakeAccessPoint", {"Pixel", "secret123", false});
        nm->control("SetActivationBehaviour", {"activate", 400u, 0u});
        NetworkManagerWiFiJoiner joiner(nm->connection());
        joiner.timings = shortTimings();
        auto job = joiner.join("Pixel", "secret123");
        QPointer<WiFiJoin> watched(job.get());
        QTest::qWait(100);
        job.reset();
        QVERIFY(QTest::qWaitFor([&] { return nm->callCount("AddAndActivateConnection2") == 1; }, 10000));

        // The device ends up on the network although nobody waits for the address.
        NetworkManagerMonitor monitor(nm->connection());
        NetworkManagerWiFiStatus status(&monitor);
        QVERIFY(QTest::qWaitFor([&] { return status.currentNetworkName() == QStringLiteral("Pixel"); }, 10000));
        QCOMPARE(status.interfaceName(), QStringLiteral("lo"));
    }

    void statusWithoutWiFiDevice()
    {
        NetworkManagerMonitor monitor(nm->connection());
        NetworkManagerWiFiStatus status(&monitor);
        QVERIFY(QTest::qWaitFor([&] { return monitor.hasRefreshed(); }, 10000));
        QCOMPARE(status.interfaceName(), QStringLiteral("wlan0"));
        QCOMPARE(status.currentNetworkName(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestNmWiFiJoiner)
#include "tst_nmwifijoiner.moc"
