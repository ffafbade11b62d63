#include <QtTest>

#include "bluetooth/NetworkManagerWiFiJoiner.h"
#include "common/FakeNetworkManager.h"
#include "common/PairingTestFixtures.h"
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

    // The access point the device is on, "/" for none.
    QString activeAccessPoint(const QString &device)
    {
        const QDBusMessage reply = nm->connection().call(QDBusMessage::createMethodCall(
            "org.freedesktop.NetworkManager", device, "org.freedesktop.DBus.Properties", "Get")
            << "org.freedesktop.NetworkManager.Device.Wireless" << "ActiveAccessPoint");
        return reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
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
    // password only one that takes a pre-shared key (WPA-PSK, or SAE alone for a WPA3-only hotspot), no password
    // only an open one. With none of the right kind in range the join goes on as when the name is not found.
    void detailsDecideTheSecurity_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("inRange"); // kinds of access points named "SecNet" (nm_fake.py), in scan order
        QTest::addColumn<int>("joined");          // index into inRange, -1: none

        QTest::newRow("wpa details, only an open one") << "password1" << QStringList{"open"} << -1;
        QTest::newRow("wpa details, open listed first") << "password1" << QStringList{"open", "psk"} << 1;
        QTest::newRow("wpa details, wpa alone") << "password1" << QStringList{"psk"} << 0;
        QTest::newRow("wpa details, only a WEP one") << "password1" << QStringList{"wep"} << -1;
        QTest::newRow("wpa details, WEP listed first") << "password1" << QStringList{"wep", "psk"} << 1;
        QTest::newRow("wpa details, only an 802.1X one") << "password1" << QStringList{"eap"} << -1;
        QTest::newRow("wpa details, 802.1X listed first") << "password1" << QStringList{"eap", "psk+sae"} << 1;
        QTest::newRow("wpa details, WPA3 only") << "password1" << QStringList{"sae"} << 0;
        QTest::newRow("wpa details, WPA2/WPA3") << "password1" << QStringList{"psk+sae"} << 0;
        QTest::newRow("open details, only a wpa one") << "" << QStringList{"psk"} << -1;
        QTest::newRow("open details, wpa listed first") << "" << QStringList{"psk", "open"} << 1;
        QTest::newRow("open details, WEP listed first") << "" << QStringList{"wep", "open"} << 1;
    }
    void detailsDecideTheSecurity()
    {
        QFETCH(QString, password);
        QFETCH(QStringList, inRange);
        QFETCH(int, joined);

        const QString device = nm->controlText("AddFakeWiFiDevice", {"wifi0", "lo"});
        QStringList aps;
        for (const QString &kind : inRange)
            aps << nm->controlText("AddFakeAccessPointOfKind",
                                   {"SecNet", kind == "open" ? "" : "password1", false, kind});
        NetworkManagerWiFiJoiner joiner(nm->connection());
        joiner.timings = shortTimings();

        const QString notFound = QStringLiteral("Couldn\u2019t find the phone\u2019s hotspot \u201cSecNet\u201d. Keep "
                                                "the phone close to the Mac and try again.");
        QCOMPARE(joinAndWait(joiner, "SecNet", password), joined >= 0 ? QStringLiteral("127.0.0.1") : notFound);

        // Only fitting access points are named, each with the key management it offers; the hidden-network route
        // (no access point named) sends the password as WPA-PSK.
        const QStringList fitting = password.isEmpty() ? QStringList{"open"} : QStringList{"psk", "sae", "psk+sae"};
        const QJsonArray calls = QJsonDocument::fromJson(nm->controlText("AddAndActivateCalls").toUtf8()).array();
        QVERIFY(!calls.isEmpty());
        for (const QJsonValue &call : calls) {
            const QString specific = call.toObject().value("specific").toString();
            const QString kind = specific == "/" ? QString() : inRange.value(aps.indexOf(specific));
            QVERIFY2(specific == "/" || fitting.contains(kind), qPrintable(specific + " " + kind));
            const QJsonObject settings = call.toObject().value("settings").toObject();
            if (password.isEmpty()) {
                QVERIFY(!settings.contains("802-11-wireless-security"));
            } else {
                const QJsonObject security = settings.value("802-11-wireless-security").toObject();
                QCOMPARE(security.value("key-mgmt").toString(),
                         kind == "sae" ? QStringLiteral("sae") : QStringLiteral("wpa-psk"));
                QCOMPARE(security.value("psk").toString(), password);
            }
        }
        QCOMPARE(activeAccessPoint(device), joined >= 0 ? aps.at(joined) : QStringLiteral("/"));
    }

    // "Already on the network" holds only for an access point of the name that fits the details too; on one that
    // does not, the join searches as usual.
    void currentNetworkMustFitTheDetails_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("onKind");    // the access point named "SecNet" the device is on
        QTest::addColumn<QString>("otherKind"); // another one of the name in range, "" for none
        QTest::addColumn<bool>("stays");        // joined at once, with no scan and no activation

        QTest::newRow("wpa details, on an open twin") << "password1" << "open" << "psk" << false;
        QTest::newRow("wpa details, on an open twin, nothing else") << "password1" << "open" << "" << false;
        QTest::newRow("wpa details, on a WEP twin") << "password1" << "wep" << "psk" << false;
        QTest::newRow("wpa details, on an 802.1X twin") << "password1" << "eap" << "sae" << false;
        QTest::newRow("open details, on a wpa twin") << "" << "psk" << "open" << false;
        QTest::newRow("wpa details, on the wpa one") << "password1" << "psk" << "open" << true;
        QTest::newRow("wpa details, on a WPA3-only one") << "password1" << "sae" << "" << true;
        QTest::newRow("open details, on the open one") << "" << "open" << "psk" << true;
    }
    void currentNetworkMustFitTheDetails()
    {
        QFETCH(QString, password);
        QFETCH(QString, onKind);
        QFETCH(QString, otherKind);
        QFETCH(bool, stays);

        const QString device = nm->controlText("AddFakeWiFiDevice", {"wifi0", "lo"});
        const QString on = nm->controlText("AddFakeAccessPointOfKind",
                                           {"SecNet", onKind == "open" ? "" : "password1", false, onKind});
        nm->control("JoinNow", {"SecNet", device}); // the first access point of the name
        QCOMPARE(activeAccessPoint(device), on);
        QString other;
        if (!otherKind.isEmpty())
            other = nm->controlText("AddFakeAccessPointOfKind",
                                    {"SecNet", otherKind == "open" ? "" : "password1", false, otherKind});
        NetworkManagerWiFiJoiner joiner(nm->connection());
        joiner.timings = shortTimings();

        const QString result = joinAndWait(joiner, "SecNet", password);
        if (stays) {
            QCOMPARE(result, QStringLiteral("127.0.0.1"));
            QCOMPARE(nm->callCount("RequestScan"), 0u);
            QCOMPARE(nm->callCount("AddAndActivateConnection2"), 0u);
            QCOMPARE(activeAccessPoint(device), on);
        } else if (!other.isEmpty()) {
            QCOMPARE(result, QStringLiteral("127.0.0.1"));
            QCOMPARE(activeAccessPoint(device), other);
        } else {
            QCOMPARE(result, QStringLiteral("Couldn\u2019t find the phone\u2019s hotspot \u201cSecNet\u201d. Keep "
                                            "the phone close to the Mac and try again."));
            QVERIFY(nm->callCount("RequestScan") > 0);
        }
    }

    // An activation already requested when the job is dropped runs to its end; nothing is reported.
    void droppedJobStaysSilentButTheActivationUnderWayCompletes()
    {
        nm->control("AddFakeWiFiDevice", {"wifi0", "lo"});
        nm->control("AddFakeAccessPoint", {"Pixel", "secret123", false});
        nm->control("SetActivationBehaviour", {"activate", 400u, 0u});
        NetworkManagerWiFiJoiner joiner(nm->connection());
        joiner.timings = shortTimings();
        auto job = joiner.join("Pixel", "secret123");
        QSignalSpy spy(job.get(), &WiFiJoin::finished);
        QVERIFY(QTest::qWaitFor([&] { return nm->callCount("AddAndActivateConnection2") == 1; }, 10000));
        job.reset();

        // The device ends up on the network although nobody waits for the address.
        NetworkManagerMonitor monitor(nm->connection());
        NetworkManagerWiFiStatus status(&monitor);
        QVERIFY(QTest::qWaitFor([&] { return status.currentNetworkName() == QStringLiteral("Pixel"); }, 10000));
        QCOMPARE(status.interfaceName(), QStringLiteral("lo"));
        QCOMPARE(spy.count(), 0);
    }

    // Once the job is dropped (its pairing is gone), no further scan or activation follows, wherever the join
    // was: a call already under way may finish. Here the search would otherwise go on to its deadline and then
    // try the name as a hidden network, and a failed activation would be tried again.
    void droppedJobMakesNoFurtherScanOrActivation_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("searching, out of range") << "searching";
        QTest::newRow("searching, in range after the drop") << "comes into range";
        QTest::newRow("first activation under way") << "activating";
    }
    void droppedJobMakesNoFurtherScanOrActivation()
    {
        QFETCH(QString, scenario);
        const QString device = nm->controlText("AddFakeWiFiDevice", {"wifi0", "lo"});
        if (scenario == "activating") {
            nm->control("AddFakeAccessPoint", {"Away", "other-pass", false}); // the password will not be taken
            nm->control("SetActivationBehaviour", {"activate", 400u, 0u});
        }
        NetworkManagerWiFiJoiner joiner(nm->connection());
        joiner.timings = shortTimings();
        auto job = joiner.join("Away", "secret123");
        if (scenario == "activating")
            QVERIFY(QTest::qWaitFor([&] { return nm->callCount("AddAndActivateConnection2") >= 1; }, 10000));
        else
            QVERIFY(QTest::qWaitFor([&] { return nm->callCount("RequestScan") >= 1; }, 10000));
        job.reset();
        // Calls sent before the drop have reached the fake before this one.
        const uint scans = nm->callCount("RequestScan");
        const uint activations = nm->callCount("AddAndActivateConnection2");
        if (scenario == "comes into range")
            nm->control("AddFakeAccessPoint", {"Away", "secret123", false});

        // Longer than the rest of the search, the hidden-network route and a second activation would take.
        QTest::qWait(3000);
        QCOMPARE(nm->callCount("RequestScan"), scans);
        QCOMPARE(nm->callCount("AddAndActivateConnection2"), activations);
        QCOMPARE(activeAccessPoint(device), QStringLiteral("/"));
    }

    // A phone sends a hotspot that is not in range and cancels; the next phone pairs and its hotspot is joined.
    // The cancelled pairing's join must neither scan nor activate anything after the cancel.
    void cancelledPairingsJoinLeavesTheNextPairingAlone()
    {
        const QString device = nm->controlText("AddFakeWiFiDevice", {"wifi0", "lo"});
        const QString apB = nm->controlText("AddFakeAccessPoint", {"PhoneB", "secret123", false});
        NetworkManagerWiFiJoiner joiner(nm->connection());
        joiner.timings = shortTimings();
        FakePairingRoom room;
        FakeWiFiStatus wifi;
        LoopbackPairingPeripheral *link = nullptr;
        PhonePairingService::Dependencies deps;
        deps.makePeripheral = [&link] {
            auto made = std::make_unique<LoopbackPairingPeripheral>();
            link = made.get();
            return std::unique_ptr<PairingPeripheral>(std::move(made));
        };
        deps.joiner = &joiner;
        deps.wifi = &wifi;
        deps.appKey = kTestAppKey;
        PhonePairingService service(deps);
        service.attach(&room);
        link->setState(PairingPeripheral::State::poweredOn);

        auto pairAndSendHotspot = [&](ScriptedPhone &phone, const QByteArray &ssid) {
            QVERIFY(!phone.hello().isEmpty());
            phone.auth();
            service.accept();
            QCOMPARE(service.phaseKind(), PhonePairingService::PhaseKind::waitingForPhone);
            phone.replies();
            phone.sendType("wifi", {{"box", phone.sealForMac(R"({"ssid":")" + ssid + R"(","pass":"secret123"})")}});
            QCOMPARE(service.phaseKind(), PhonePairingService::PhaseKind::joiningHotspot);
        };

        ScriptedPhone phoneA(link, "phone-a");
        pairAndSendHotspot(phoneA, "PhoneA");
        QVERIFY(QTest::qWaitFor([&] { return nm->callCount("RequestScan") >= 1; }, 10000));
        phoneA.sendType("cancel");
        QCOMPARE(service.phaseKind(), PhonePairingService::PhaseKind::failed);
        // What A's join asked before the cancel (its calls reach the fake before this one).
        const qsizetype scansBefore = QJsonDocument::fromJson(nm->controlText("ScanRequests").toUtf8()).array().size();
        const qsizetype callsBefore =
            QJsonDocument::fromJson(nm->controlText("AddAndActivateCalls").toUtf8()).array().size();

        ScriptedPhone phoneB(link, "phone-b");
        pairAndSendHotspot(phoneB, "PhoneB");
        QTRY_COMPARE_WITH_TIMEOUT(service.phaseKind(), PhonePairingService::PhaseKind::waitingForPhone, 20000);
        const QList<QJsonObject> got = phoneB.replies();
        QCOMPARE(got.size(), 1);
        QCOMPARE(phoneB.open(got.first())->value("host").toString(), QStringLiteral("127.0.0.1"));

        // Longer than the rest of A's search and its hidden-network try would take.
        QTest::qWait(3000);
        const QJsonArray scans = QJsonDocument::fromJson(nm->controlText("ScanRequests").toUtf8()).array();
        for (qsizetype i = scansBefore; i < scans.size(); ++i)
            QCOMPARE(scans.at(i).toString(), QStringLiteral("PhoneB")); // B finds its hotspot by name
        const QJsonArray calls = QJsonDocument::fromJson(nm->controlText("AddAndActivateCalls").toUtf8()).array();
        QCOMPARE(calls.size(), callsBefore + 1);
        QCOMPARE(calls.last().toObject().value("specific").toString(), apB);
        QCOMPARE(activeAccessPoint(device), apB);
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
