/*
 * Runs whole pairings against a PhonePairingService, with fakes for the radio, the room, the Wi-Fi
 * joiner, the Wi-Fi status and the attention requests. A scripted phone writes chunks into the
 * loopback link and the service answers through the same link, so a test can check both what the
 * phone receives and which phase the service shows. A pairing goes from hello and auth to
 * approval, then to waiting, with an optional hotspot join or manual join, and ends connected,
 * failed or idle. Each test gets a freshly built service with shortened time limits that run on
 * the real clock, so tests must let the event loop run to get past them.
 */
#include "common/PairingTestFixtures.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using Kind = PhonePairingService::PhaseKind;
using Phase = PhonePairingService::Phase;

class TestPairingService : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakePairingRoom> room;
    // The service is given pointers to these fakes. They stay members and are reset by assignment,
    // so their addresses do not change between tests.
    FakeWiFiJoiner joiner;
    FakeWiFiStatus wifi;
    FakeAttention attention;
    // Declared after the room and the fakes, so it is destroyed before them.
    std::unique_ptr<PhonePairingService> service;
    // Borrowed from the service, which owns the peripheral. It is stale once the service is reset
    // and valid again after the factory has run.
    LoopbackPairingPeripheral *link = nullptr;
    int peripheralsMade = 0;

    PhonePairingService::Timing shortTiming()
    {
        PhonePairingService::Timing t;
        // Short, but long enough that a loaded machine does not hit them between two steps of a test.
        t.hello = 1000ms;
        t.approval = 1500ms;
        // The two accept limits lie well apart so that iphoneGetsLongerToJoin can wait 2000 ms,
        // past the 1500 ms of other phones and well short of this one.
        t.acceptIos = 4000ms;
        t.acceptOther = 1500ms;
        t.joined = 1500ms;
        t.connectedLinger = 300ms;
        t.manualJoinPoll = 20ms;
        // With a poll every 20 ms, the whole manual join watch lasts about one second.
        t.manualJoinPolls = 50;
        return t;
    }

    // Builds a powered-on service around fresh fakes. When it returns, link points to the new
    // peripheral and the service is advertising.
    void makeService(const PhonePairingService::Timing &timing)
    {
        // The old service goes first, because it still refers to the room and the fakes that are
        // replaced below.
        service.reset();
        room = std::make_unique<FakePairingRoom>();
        joiner = FakeWiFiJoiner();
        wifi = FakeWiFiStatus();
        attention = FakeAttention();
        peripheralsMade = 0;
        PhonePairingService::Dependencies deps;
        deps.makePeripheral = [this] {
            ++peripheralsMade;
            auto made = std::make_unique<LoopbackPairingPeripheral>();
            // The raw pointer is taken before ownership moves to the service; afterwards there is
            // no other way to reach the peripheral.
            link = made.get();
            return std::unique_ptr<PairingPeripheral>(std::move(made));
        };
        deps.joiner = &joiner;
        deps.wifi = &wifi;
        deps.attention = &attention;
        deps.displayName = [] { return QStringLiteral("Studio"); };
        deps.appKey = kTestAppKey;
        deps.timing = timing;
        service = std::make_unique<PhonePairingService>(deps);
        service->attach(room.get());
        // The fake radio is switched on by hand. Only this report makes the service add its
        // Bluetooth service and start advertising.
        link->setState(PairingPeripheral::State::poweredOn);
    }

    // Runs a phone through hello and auth to the code.
    void pairToCode(ScriptedPhone &phone, const QJsonObject &extra = {})
    {
        // A failed check returns from this helper only; the test that called it carries on with
        // its next line.
        QVERIFY(!phone.hello(extra).isEmpty());
        phone.auth();
        QCOMPARE(service->phaseKind(), Kind::awaitingApproval);
    }

    // Leaves the phone accepted and its inbox empty. Reading the replies also removes them, so a
    // later replies() call returns only what came after the accept.
    void pairToAccepted(ScriptedPhone &phone)
    {
        pairToCode(phone);
        service->accept();
        QCOMPARE(service->phaseKind(), Kind::waitingForPhone);
        const auto got = phone.replies();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().value("t").toString(), QStringLiteral("accept"));
    }

private slots:
    // Runs before each test function and before each data row, so no pairing carries over from one
    // row to the next.
    void init() { makeService(shortTiming()); }
    void cleanup()
    {
        service.reset();
        room.reset();
    }

    // Pins the limits used outside these tests. The other tests run on shortTiming() and would not
    // notice a change to them.
    void defaultTiming()
    {
        const auto &t = PhonePairingService::defaultTiming();
        QCOMPARE(t.hello, 20000ms);
        QCOMPARE(t.approval, 85000ms);
        QCOMPARE(t.acceptIos, 300000ms);
        QCOMPARE(t.acceptOther, 90000ms);
        QCOMPARE(t.joined, 45000ms);
        QCOMPARE(t.connectedLinger, 1200ms);
        QCOMPARE(t.manualJoinPoll, 1000ms);
        // Polled once a second, this gives the user three minutes to join by hand.
        QCOMPARE(t.manualJoinPolls, 180);
    }

    void radioStateDrivesServiceAndInviteFlag()
    {
        QCOMPARE(service->bluetooth(), PhonePairingService::BluetoothStatus::advertising);
        QCOMPARE(link->servicesAdded, 1);
        QCOMPARE(link->advertisedName, QStringLiteral("Studio"));
        QVERIFY(room->ble);
        // The power-on in makeService set the room's flag, and that change refreshed the invite
        // once.
        QCOMPARE(room->inviteRefreshes, 1);

        // A second attach only replaces the room.
        FakePairingRoom other;
        service->attach(&other);
        // The fixture's room goes back in because the checks below read it, and because the other
        // one is destroyed when this test ends.
        service->attach(room.get());
        QCOMPARE(peripheralsMade, 1);

        // A repeated power-on report refreshes nothing.
        emit link->stateChanged();
        QCOMPARE(room->inviteRefreshes, 1);
        QCOMPARE(link->servicesAdded, 1);

        QSignalSpy statusSpy(service.get(), &PhonePairingService::bluetoothChanged);
        link->setState(PairingPeripheral::State::poweredOff);
        QCOMPARE(service->bluetooth(), PhonePairingService::BluetoothStatus::off);
        QVERIFY(!room->ble);
        // The invite is refreshed when the flag changes in either direction, so switching off
        // counts as the second refresh and switching on again as the third.
        QCOMPARE(room->inviteRefreshes, 2);
        link->setState(PairingPeripheral::State::poweredOn);
        // After the radio has been off, the service has to be added and advertised again; one
        // registration does not survive the power cycle.
        QCOMPARE(link->servicesAdded, 2);
        QCOMPARE(link->advertisingStarts, 2);
        QVERIFY(room->ble);
        QCOMPARE(room->inviteRefreshes, 3);
        // One signal for going off and one for advertising again; there is no extra report in
        // between.
        QCOMPARE(statusSpy.count(), 2);

        // Unauthorized only changes the status; the room keeps its flag.
        link->setState(PairingPeripheral::State::unauthorized);
        QCOMPARE(service->bluetooth(), PhonePairingService::BluetoothStatus::unauthorized);
        QVERIFY(room->ble);
    }

    // Follows one pairing from hello to connected and back to idle, checking the sealed details
    // both in the accept and in the later answer to "where".
    void approvedPairingHandsOverSealedDetails()
    {
        ScriptedPhone phone(link, "phone-a");
        room->hotspotAddress = QStringLiteral("172.20.10.2");
        room->sharing = true;
        room->hotspot = PairingRoom::Hotspot{"DeskNet", "password123"};
        QVERIFY(!phone.hello({{"name", "Ada's Pixel"}}).isEmpty());
        QCOMPARE(phone.macHello.value("name").toString(), QStringLiteral("Studio"));
        QCOMPARE(phone.macHello.value("app").toString(), QStringLiteral("com.example.myapplication"));
        QCOMPARE(phone.macHello.value("v").toInt(), 1);
        QCOMPARE(phone.salt.size(), 16);
        QVERIFY(phone.macProofValid());
        QCOMPARE(service->phaseKind(), Kind::idle); // a hello never changes the phase

        QSignalSpy phaseSpy(service.get(), &PhonePairingService::phaseChanged);
        phone.auth();
        // The expected code comes from the phone's own session, so a match also shows that both
        // ends derived the same key.
        QCOMPARE(service->phase(), Phase::awaitingApproval("Ada's Pixel", phone.session->pairingCode()));
        QCOMPARE(phaseSpy.count(), 1);
        QCOMPARE(attention.raised, 1);
        QCOMPARE(attention.alerts, 1);

        // "where" before Allow is ignored.
        phone.sendType("where");
        QVERIFY(phone.replies().isEmpty());

        service->accept();
        QCOMPARE(service->phase(), Phase::waitingForPhone("Ada's Pixel"));
        auto got = phone.replies();
        QCOMPARE(got.size(), 1);
        const auto details = phone.open(got.first());
        QVERIFY(details);
        QCOMPARE(details->value("port").toInt(), 9898);
        QCOMPARE(QByteArray::fromBase64(details->value("pk").toString().toLatin1()), room->key);
        // The room's LAN address comes first and the hotspot address second.
        QCOMPARE(details->value("hosts").toArray(), (QJsonArray{"192.168.1.20", "172.20.10.2"}));
        QCOMPARE(details->value("svc").toString(), QStringLiteral("Desk (Tandemleaf)"));
        QCOMPARE(details->value("hotspot").toObject(), (QJsonObject{{"ssid", "DeskNet"}, {"pass", "password123"}}));
        // The hotspot's name on its own is sent only when there are no full credentials, as in the
        // second half of this test.
        QVERIFY(!details->contains("hotspotName"));
        QCOMPARE(room->standbyRequests, 0);

        // "where" now gets the current details in a fresh box.
        room->port = 40001;
        room->hotspot.reset();
        room->hotspotName = QStringLiteral("DeskNet");
        // Both addresses are now the same, and the list below must contain it once rather than
        // twice.
        room->hotspotAddress = room->lanAddress;
        phone.sendType("where");
        got = phone.replies();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().value("t").toString(), QStringLiteral("here"));
        const auto here = phone.open(got.first());
        // The port was changed after the accept, so the answer must be built from the room's
        // current state and not from the details sent earlier.
        QCOMPARE(here->value("port").toInt(), 40001);
        QCOMPARE(here->value("hosts").toArray(), QJsonArray{"192.168.1.20"});
        QCOMPARE(here->value("hotspotName").toString(), QStringLiteral("DeskNet"));

        service->markConnected();
        QCOMPARE(service->phase(), Phase::connected("Ada's Pixel"));
        // The connected phase stays up for connectedLinger, here 300 ms, and then the service
        // resets itself.
        QTRY_COMPARE_WITH_TIMEOUT(service->phaseKind(), Kind::idle, 10000);
        // The pairing is gone: a stray auth does nothing.
        phone.auth();
        QCOMPARE(service->phaseKind(), Kind::idle);
    }

    // Allowing a phone while the room is idle asks the room once for standby. In the test above,
    // where the room is not idle, the count stays at zero.
    void acceptWhileIdleStartsStandbyRoom()
    {
        room->state = PairingRoom::State::idle;
        ScriptedPhone phone(link, "phone-a");
        pairToAccepted(phone);
        QCOMPARE(room->standbyRequests, 1);
    }

    // A name that is missing, empty or not text counts as no name, and the platform then decides
    // the fallback: "ios" gives "iPhone", the other rows give "Android phone".
    void phoneNames_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ios, no name") << QJsonObject{{"platform", "ios"}} << "iPhone";
        QTest::newRow("Android, empty name") << QJsonObject{{"platform", "Android"}, {"name", ""}} << "Android phone";
        QTest::newRow("name of wrong type") << QJsonObject{{"name", 7}} << "Android phone";
        QTest::newRow("own name") << QJsonObject{{"platform", "ios"}, {"name", "Bo"}} << "Bo";
    }
    void phoneNames()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(QString, shown);
        ScriptedPhone phone(link, "phone-a");
        pairToCode(phone, extra); // an iPhone proves itself with the "android" label too
        QCOMPARE(service->phasePhone(), shown);
    }

    // An empty hello stands for the phone's normal one. An empty error code means that no answer
    // is expected, and the code "hello" means the usual reply.
    void helloChecks_data()
    {
        QTest::addColumn<QJsonObject>("hello");
        QTest::addColumn<int>("roomState");
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<QString>("errorText");
        const auto noError = QString();
        // Both app and version are wrong, and the answer is silence: the app is checked first, so
        // another app's hello does not even get a version error.
        QTest::newRow("other app, wrong version") << QJsonObject{{"t", "hello"}, {"app", "x"}, {"v", 2}}
                                                  << int(PairingRoom::State::hosting) << noError << noError;
        // There is no public key in this hello, so the version must be checked before the key is
        // looked at. Otherwise an outdated phone would get no explanation.
        QTest::newRow("version 2 without a key")
            << QJsonObject{{"t", "hello"}, {"app", "com.example.myapplication"}, {"v", 2}}
            << int(PairingRoom::State::hosting) << "version"
            << "Tandemleaf for Mac and the phone app are different versions. Update both.";
        // The version has to be a number; the text "1" is treated like a wrong version.
        QTest::newRow("version as text")
            << QJsonObject{{"t", "hello"}, {"app", "com.example.myapplication"}, {"v", "1"}}
            << int(PairingRoom::State::hosting) << "version"
            << "Tandemleaf for Mac and the phone app are different versions. Update both.";
        QTest::newRow("guest in a room") << QJsonObject{} << int(PairingRoom::State::joined) << "busy"
                                         << "This Mac is in another device\u2019s room. Leave it on the Mac first.";
        QTest::newRow("joining a room") << QJsonObject{} << int(PairingRoom::State::joining) << "busy"
                                        << "This Mac is in another device\u2019s room. Leave it on the Mac first.";
        // App and version are right but the key cannot be decoded, and the hello is dropped
        // without a reply.
        QTest::newRow("bad key text")
            << QJsonObject{{"t", "hello"}, {"app", "com.example.myapplication"}, {"v", 1}, {"pub", "%%"}}
            << int(PairingRoom::State::hosting) << noError << noError;
        // A room that failed does not count as being in another device's room, so pairing goes
        // ahead.
        QTest::newRow("after a room failure") << QJsonObject{} << int(PairingRoom::State::failed) << "hello" << noError;
    }
    void helloChecks()
    {
        QFETCH(QJsonObject, hello);
        QFETCH(int, roomState);
        QFETCH(QString, errorCode);
        QFETCH(QString, errorText);
        // The data column holds an int, hence the casts in the rows and the cast back here.
        room->state = PairingRoom::State(roomState);
        ScriptedPhone phone(link, "phone-a");
        phone.send(hello.isEmpty() ? phone.helloMessage() : hello);
        const auto got = phone.replies();
        if (errorCode.isEmpty()) {
            QVERIFY(got.isEmpty());
            return;
        }
        QCOMPARE(got.size(), 1);
        if (errorCode == QLatin1String("hello")) {
            QCOMPARE(got.first().value("t").toString(), QStringLiteral("hello"));
            return;
        }
        QCOMPARE(got.first(), (QJsonObject{{"t", "error"}, {"code", errorCode}, {"msg", errorText}}));
    }

    void qrProofSkipsTheCodeOnlyForLiveRoom_data()
    {
        QTest::addColumn<int>("roomState");
        QTest::addColumn<QByteArray>("roomKey");
        QTest::addColumn<bool>("skips");
        QTest::newRow("hosting") << int(PairingRoom::State::hosting) << QByteArray(16, 'k') << true;
        QTest::newRow("idle") << int(PairingRoom::State::idle) << QByteArray(16, 'k') << false;
        QTest::newRow("empty key") << int(PairingRoom::State::hosting) << QByteArray() << false;
    }
    void qrProofSkipsTheCodeOnlyForLiveRoom()
    {
        QFETCH(int, roomState);
        QFETCH(QByteArray, roomKey);
        QFETCH(bool, skips);
        room->state = PairingRoom::State(roomState);
        room->key = roomKey;
        ScriptedPhone phone(link, "phone-a");
        // The proof is made from the room's own key. In the idle row it is therefore correct, and
        // only the room's state makes the code necessary.
        const QByteArray qr = PhonePairingService::expectedQRProof(roomKey, phone.key.publicKeyDer());
        QSignalSpy phaseSpy(service.get(), &PhonePairingService::phaseChanged);
        QVERIFY(!phone.hello({{"qr", QString::fromLatin1(qr.toBase64())}}).isEmpty());
        phone.auth();
        if (skips) {
            QCOMPARE(service->phaseKind(), Kind::waitingForPhone);
            // Both changes happen while the auth is handled: the phase reaches awaitingApproval
            // and moves on by itself, as if Allow had been pressed.
            QCOMPARE(phaseSpy.count(), 2); // through awaitingApproval
            // Nobody has to answer anything, so the Mac does not call for attention.
            QCOMPARE(attention.raised + attention.alerts, 0);
            QCOMPARE(phone.replies().first().value("t").toString(), QStringLiteral("accept"));
        } else {
            QCOMPARE(service->phaseKind(), Kind::awaitingApproval);
            QCOMPARE(attention.alerts, 1);
        }
    }

    // One phone at a time holds the handshake. A second one is told "busy" without disturbing the
    // first, and gets its turn once the first pairing has been reset.
    void secondPhoneIsBusyUntilReset()
    {
        ScriptedPhone a(link, "phone-a");
        ScriptedPhone b(link, "phone-b");
        QVERIFY(!a.hello().isEmpty());
        // Even a two-chunk message from the other phone is put together and answered.
        b.send(b.helloMessage(), 40);
        const auto got = b.replies();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().value("code").toString(), QStringLiteral("busy"));
        QCOMPARE(got.first().value("msg").toString(),
                 QStringLiteral("This Mac is connecting to another phone. Try again in a moment."));
        // The error goes to the phone that wrote; the one that is pairing must not see it.
        QVERIFY(a.replies().isEmpty());

        a.auth();
        // Declining tells the phone and ends its pairing in one step, so the next hello from
        // phone-b is accepted.
        service->reject();
        QCOMPARE(a.replies().first(), (QJsonObject{{"t", "reject"}, {"msg", "The connection was declined on the Mac."}}));
        QCOMPARE(service->phaseKind(), Kind::idle);
        QVERIFY(!b.hello().isEmpty());
    }

    // Writes the chunks of two hellos in turn. Each phone needs its own reassembly buffer; with a
    // shared one neither message would come out as valid JSON.
    void chunksOfTwoPhonesDoNotMix()
    {
        ScriptedPhone a(link, "phone-a");
        ScriptedPhone b(link, "phone-b");
        const auto chunksA = PhonePairingProtocol::chunk(QJsonDocument(a.helloMessage()).toJson(QJsonDocument::Compact), 30);
        const auto chunksB = PhonePairingProtocol::chunk(QJsonDocument(b.helloMessage()).toJson(QJsonDocument::Compact), 30);
        // Runs to the longer of the two lists, with a size check for each phone.
        for (int i = 0; i < std::max(chunksA.size(), chunksB.size()); ++i) {
            if (i < chunksA.size())
                link->write("phone-a", {chunksA[i]});
            if (i < chunksB.size())
                link->write("phone-b", {chunksB[i]});
        }
        // Phone-a is written first in each round, so its hello is complete first and takes the
        // handshake. Phone-b's then finds it taken.
        QCOMPARE(a.replies().first().value("t").toString(), QStringLiteral("hello"));
        QCOMPARE(b.replies().first().value("code").toString(), QStringLiteral("busy"));
    }

    void oneResponsePerWriteBatch()
    {
        ScriptedPhone a(link, "phone-a");
        const auto chunks = PhonePairingProtocol::chunk(QJsonDocument(a.helloMessage()).toJson(QJsonDocument::Compact), 100);
        // With a single chunk, one response per batch could not be told from one response per
        // chunk.
        QVERIFY(chunks.size() >= 2);
        // The empty chunk at the end must be skipped without adding a response or spoiling the
        // message before it.
        link->write("phone-a", chunks + QList<QByteArray>{QByteArray()});
        QCOMPARE(link->responses, 1);
        QCOMPARE(a.replies().size(), 1);
        link->write("phone-a", {QByteArray()});
        QCOMPARE(link->responses, 2); // a batch with no usable chunk is still answered
    }

    void badProofResetsWithoutPhaseChange()
    {
        ScriptedPhone phone(link, "phone-a");
        QVERIFY(!phone.hello().isEmpty());
        // Uses the Mac's label instead of the phone's, which gives a well-formed proof of the
        // wrong side.
        phone.auth("mac");
        QCOMPARE(phone.replies().first(),
                 (QJsonObject{{"t", "error"}, {"code", "auth"}, {"msg", "This Mac couldn\u2019t verify the phone app."}}));
        // The user has not seen this phone yet, so the failure is reported to the phone and not on
        // the Mac.
        QCOMPARE(service->phaseKind(), Kind::idle);
        // The handshake is gone: even the right proof is ignored now.
        phone.auth();
        QVERIFY(phone.replies().isEmpty());
        QCOMPARE(service->phaseKind(), Kind::idle);
    }

    // A phone may start over while its code is on screen. The shown phase stays, but the old
    // session is dropped, so Allow has no effect until a new auth has completed.
    void secondHelloRestartsHandshake()
    {
        ScriptedPhone phone(link, "phone-a");
        pairToCode(phone);
        const Phase shown = service->phase();
        QVERIFY(!phone.hello().isEmpty());
        // The old code stays visible for now; the phase changes only once the next auth succeeds.
        QCOMPARE(service->phase(), shown);
        service->accept(); // no session until the next auth
        QCOMPARE(service->phase(), shown);
        QVERIFY(phone.replies().isEmpty());
        phone.auth();
        service->accept();
        QCOMPARE(service->phaseKind(), Kind::waitingForPhone);
    }

    void timeouts()
    {
        // One phone goes through the time limits in turn. A failed phase does not block a new
        // hello, so each part can start where the last one ended.
        ScriptedPhone phone(link, "phone-a");
        // Hello: reset only.
        QVERIFY(!phone.hello().isEmpty());
        // Past the hello limit of 1000 ms.
        QTest::qWait(1300);
        // The handshake has expired, so this auth belongs to nothing and gets no answer, not even
        // an error.
        phone.auth();
        QCOMPARE(service->phaseKind(), Kind::idle);
        QVERIFY(phone.replies().isEmpty());

        // Code shown, no answer.
        pairToCode(phone);
        QTRY_COMPARE_WITH_TIMEOUT(service->phase(), Phase::failed("Android phone", "No answer in time. Try again from the phone."), 10000);

        // Accepted but never joined.
        pairToAccepted(phone);
        QTRY_COMPARE_WITH_TIMEOUT(service->phase(),
                     Phase::failed("Android phone", "Android phone didn\u2019t finish connecting. Try again from the phone."), 10000);
        // A failure stays on screen until it is dismissed or another pairing replaces it.
        service->dismiss();
        QCOMPARE(service->phaseKind(), Kind::idle);
    }

    void iphoneGetsLongerToJoin()
    {
        ScriptedPhone phone(link, "phone-a");
        pairToCode(phone, {{"platform", "ios"}});
        service->accept();
        // Past the 1500 ms that other phones get, but only half of the 4000 ms an iPhone gets.
        QTest::qWait(2000);
        QCOMPARE(service->phaseKind(), Kind::waitingForPhone);
        QTRY_COMPARE_WITH_TIMEOUT(service->phaseKind(), Kind::failed, 10000);
    }

    void cancelAndUnsubscribe()
    {
        ScriptedPhone phone(link, "phone-a");
        // Nothing is being paired yet, so the cancel must not produce a failure.
        phone.sendType("cancel");
        QCOMPARE(service->phaseKind(), Kind::idle);

        pairToCode(phone, {{"name", "Bo"}});
        // Before Allow, losing the phone ends the pairing at once, since no phone is left to
        // approve.
        link->unsubscribe("phone-a");
        QCOMPARE(service->phase(), Phase::failed("Bo", "Bo disconnected before the connection was approved."));

        // A cancel replaces a failure's text.
        pairToCode(phone, {{"name", "Bo"}});
        // While the code is shown, dismissing the sheet counts as a refusal, so the phone hears
        // about it.
        service->dismiss(); // declines to the phone first
        QCOMPARE(phone.replies().first().value("t").toString(), QStringLiteral("reject"));
        pairToCode(phone, {{"name", "Bo"}});
        link->unsubscribe("phone-a");
        pairToCode(phone, {{"name", "Bo"}});
        phone.sendType("cancel");
        QCOMPARE(service->phase(), Phase::failed("Bo", "Bo cancelled the connection."));

        // Once accepted, the phone going away leaves the phase; replies to it stop, the timeout still ends it.
        pairToAccepted(phone);
        link->unsubscribe("phone-a");
        QCOMPARE(service->phaseKind(), Kind::waitingForPhone);
        QTRY_COMPARE_WITH_TIMEOUT(service->phaseKind(), Kind::failed, 10000);
    }

    // Someone arriving in the room need not be the phone that is waiting here. Before Allow,
    // markConnected() must therefore not complete the pairing.
    void participantDuringApprovalChangesNothing()
    {
        ScriptedPhone phone(link, "phone-a");
        pairToCode(phone);
        service->markConnected();
        QCOMPARE(service->phaseKind(), Kind::awaitingApproval);
    }

    void hotspotJoinAnnouncesAddress()
    {
        ScriptedPhone phone(link, "phone-a");
        // With an outcome set, the fake joiner finishes by itself once the event loop runs.
        // Without one the join stays open until the test ends it.
        joiner.outcome = QStringLiteral("172.20.10.3");
        room->port = 40002;
        pairToAccepted(phone);
        // The extra "x" field has to be ignored, not treated as an unreadable message.
        phone.sendType("wifi", {{"box", phone.sealForMac(R"({"ssid":"Pixel","pass":"secret12","x":1})")}});
        // The phase changes while the message is being handled, before the join has any result.
        QCOMPARE(service->phase(), Phase::joiningHotspot("Android phone", "Pixel"));
        QCOMPARE(joiner.requests.size(), 1);
        QCOMPARE(joiner.requests.first().password, QStringLiteral("secret12"));
        QTRY_COMPARE_WITH_TIMEOUT(service->phaseKind(), Kind::waitingForPhone, 10000);
        const auto got = phone.replies();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().value("t").toString(), QStringLiteral("joined"));
        // The phone is told the address the joiner reported together with the room's current port,
        // sealed in a box.
        QCOMPARE(*phone.open(got.first()), (QJsonObject{{"host", "172.20.10.3"}, {"port", 40002}}));
        // Power-on caused the first refresh and the finished join the second, since the Mac can
        // now be reached at a new address.
        QCOMPARE(room->inviteRefreshes, 2);
        // Then 45 s (here shortened) for the phone to arrive.
        QTRY_COMPARE_WITH_TIMEOUT(service->phase(),
                     Phase::failed("Android phone",
                                   "Android phone didn\u2019t connect over its hotspot. Try again from the phone."), 10000);
    }

    // The hotspot join belongs to its pairing: once the pairing is gone its job is dropped at once, before any
    // further turn of the event loop could let it scan or activate again. A phone that only unsubscribed still
    // has its pairing, and the join goes on.
    void joinEndsWithItsPairing_data()
    {
        // The first column picks the event that follows the hotspot message, the second says
        // whether the join must be gone afterwards.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("ends");
        QTest::newRow("the phone cancels") << "cancel" << true;
        QTest::newRow("the sheet is dismissed") << "dismiss" << true;
        QTest::newRow("the phone starts over") << "hello" << true;
        QTest::newRow("another phone pairs after it left") << "stranger" << true;
        QTest::newRow("an unreadable hotspot message") << "unreadable" << true;
        QTest::newRow("the phone unsubscribes") << "unsubscribe" << false;
    }
    void joinEndsWithItsPairing()
    {
        QFETCH(QString, how);
        QFETCH(bool, ends);
        ScriptedPhone phone(link, "phone-a");
        pairToAccepted(phone);
        phone.sendType("wifi", {{"box", phone.sealForMac(R"({"ssid":"PhoneNet","pass":"secret12"})")}});
        QCOMPARE(joiner.requests.size(), 1);
        // No outcome is set, so the job is still running. The pointer reads null as soon as the
        // job object has been destroyed.
        QVERIFY(joiner.requests.first().job);

        ScriptedPhone other(link, "phone-s");
        if (how == "cancel") {
            phone.sendType("cancel");
        } else if (how == "dismiss") {
            service->dismiss();
        } else if (how == "hello") {
            QVERIFY(!phone.hello().isEmpty());
        } else if (how == "stranger") {
            // The accepted phone has to leave first; while it is subscribed, a stranger's hello
            // would only be answered with "busy".
            link->unsubscribe("phone-a");
            QVERIFY(!other.hello().isEmpty());
        } else if (how == "unreadable") {
            // A second hotspot message that cannot be opened fails the pairing, and the join
            // started by the first one goes with it.
            phone.sendType("wifi", {{"box", "AAAA"}});
        } else {
            link->unsubscribe("phone-a");
        }
        // Checked before events are processed, so a deletion that waits for the event loop would
        // be too late.
        QCOMPARE(joiner.requests.first().job.isNull(), ends);
        QCoreApplication::processEvents();
        // Checked again after a turn of the loop: a join that should go on must not have been
        // dropped with a delay either.
        QCOMPARE(joiner.requests.first().job.isNull(), ends);
    }

    // The phone can reach the room before the Mac has finished joining its hotspot. The address is
    // still sent, but the phase must not fall back from connected to waiting.
    void joinFinishingAfterConnectedStillAnnounces()
    {
        ScriptedPhone phone(link, "phone-a");
        pairToAccepted(phone);
        phone.sendType("wifi", {{"box", phone.sealForMac(R"({"ssid":"Pixel","pass":"secret12"})")}});
        service->markConnected();
        QCOMPARE(service->phaseKind(), Kind::connected);
        // The join is finished by hand so that it falls inside the short time the connected phase
        // is shown.
        joiner.requests.first().job->succeed("172.20.10.3");
        QCOMPARE(phone.replies().first().value("t").toString(), QStringLiteral("joined"));
        QCOMPARE(service->phaseKind(), Kind::connected);
        QTRY_COMPARE_WITH_TIMEOUT(service->phaseKind(), Kind::idle, 10000);
        // The joined limit is 1500 ms. If the reset had left that timer running, a failure would
        // have appeared by now.
        QTest::qWait(1700); // the joined timeout was cancelled by the reset
        QCOMPARE(service->phaseKind(), Kind::idle);
    }

    // The phone joined the room while this machine was still joining its hotspot; the join then fails. The
    // pairing succeeded: no manual join, no failure shown, nothing sent to the phone.
    void joinFailingAfterConnectedChangesNothing()
    {
        ScriptedPhone phone(link, "phone-a");
        pairToAccepted(phone);
        phone.sendType("wifi", {{"box", phone.sealForMac(R"({"ssid":"PhoneNet","pass":"secret12"})")}});
        service->markConnected();
        // Created after markConnected(), so the one change counted at the end is the return to
        // idle.
        QSignalSpy phaseSpy(service.get(), &PhonePairingService::phaseChanged);
        // During an ordinary wait this failure would lead to a manual join.
        joiner.requests.first().job->fail(MacWiFiJoiner::Failure::notFound("PhoneNet"));
        QCOMPARE(service->phaseKind(), Kind::connected);
        QTRY_COMPARE_WITH_TIMEOUT(service->phaseKind(), Kind::idle, 10000);
        // Longer than the manual join's whole watch would take.
        QTest::qWait(1500);
        QCOMPARE(service->phaseKind(), Kind::idle);
        QCOMPARE(phaseSpy.count(), 1);
        // The phone must not hear of the failed join either, neither as an error nor as a new
        // address.
        QVERIFY(phone.replies().isEmpty());
    }

    // A new hello after Allow restarts the handshake; if the phone then goes quiet the sheet must not stay on
    // "waiting" for ever: it ends as an accepted phone that did not connect. When that hello came from another
    // phone after the accepted one left, the failure still names the accepted phone, as its text does.
    void secondHelloAfterAllowKeepsADeadline_data()
    {
        QTest::addColumn<Kind>("before");
        QTest::addColumn<bool>("stranger");
        QTest::newRow("waiting for the phone") << Kind::waitingForPhone << false;
        QTest::newRow("joining its hotspot") << Kind::joiningHotspot << false;
        QTest::newRow("manual join") << Kind::manualJoin << false;
        QTest::newRow("waiting, a stranger after the phone left") << Kind::waitingForPhone << true;
        QTest::newRow("joining, a stranger after the phone left") << Kind::joiningHotspot << true;
    }
    void secondHelloAfterAllowKeepsADeadline()
    {
        QFETCH(Kind, before);
        QFETCH(bool, stranger);
        ScriptedPhone phone(link, "phone-a");
        pairToCode(phone, {{"name", "Bo"}});
        service->accept();
        phone.replies();
        // Only the manual join row needs a failing joiner. In the joining rows no outcome is set,
        // so the join stays open and the phase holds still.
        if (before == Kind::manualJoin)
            joiner.outcome = MacWiFiJoiner::Failure::notFound("PhoneNet");
        // A phone that is only being waited for sends no hotspot message.
        if (before != Kind::waitingForPhone)
            phone.sendType("wifi", {{"box", phone.sealForMac(R"({"ssid":"PhoneNet","pass":"secret12"})")}});
        QTRY_COMPARE_WITH_TIMEOUT(service->phaseKind(), before, 10000);

        ScriptedPhone other(link, "phone-s");
        if (stranger) {
            link->unsubscribe("phone-a");
            QVERIFY(!other.hello({{"name", "Sam"}}).isEmpty());
        } else {
            QVERIFY(!phone.hello({{"name", "Bo"}}).isEmpty());
        }
        // The new hello restarts the handshake behind the sheet without changing what it shows.
        QCOMPARE(service->phaseKind(), before);
        // The name must still be Bo in the stranger rows, although the latest hello came from Sam.
        // The hello limit alone would end in a silent reset, so a failure shows that the accepted
        // pairing kept its deadline.
        QTRY_COMPARE_WITH_TIMEOUT(service->phase(),
                                  Phase::failed("Bo", "Bo didn\u2019t finish connecting. Try again from the phone."),
                                  10000);
    }

    // The hotspot's name must name a network: 1 to 32 bytes of UTF-8.
    void hotspotNameLength_data()
    {
        QTest::addColumn<QString>("ssid");
        QTest::addColumn<bool>("joins");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("one byte") << "P" << true;
        QTest::newRow("32 bytes") << QString(32, QLatin1Char('n')) << true;
        QTest::newRow("33 bytes") << QString(33, QLatin1Char('n')) << false;
        // The limit counts bytes, not characters. This letter takes two bytes in UTF-8, so 16 of
        // them make exactly 32 and 17 make 34.
        QTest::newRow("16 two-byte letters") << QString(16, QChar(0x00FC)) << true;
        QTest::newRow("17 two-byte letters, 34 bytes") << QString(17, QChar(0x00FC)) << false;
        // Leaving out the two control characters still gives 300 letters, so the name is too long
        // either way.
        QTest::newRow("302 characters with controls")
            << QString(150, QLatin1Char('a')) + QChar(0x0007) + QString(150, QLatin1Char('b')) + QChar(0x202E) << false;
    }
    void hotspotNameLength()
    {
        QFETCH(QString, ssid);
        QFETCH(bool, joins);
        ScriptedPhone phone(link, "phone-a");
        pairToAccepted(phone);
        const QJsonObject plain{{"ssid", ssid}, {"pass", "secret12"}};
        phone.sendType("wifi", {{"box", phone.sealForMac(QJsonDocument(plain).toJson(QJsonDocument::Compact))}});
        if (joins) {
            QCOMPARE(service->phase(), Phase::joiningHotspot("Android phone", ssid));
            QCOMPARE(joiner.requests.size(), 1);
        } else {
            QCOMPARE(service->phase(),
                     Phase::failed("Android phone", "The phone sent hotspot details this Mac couldn\u2019t read."));
            // A refused name must stop things before the joiner is asked.
            QVERIFY(joiner.requests.isEmpty());
        }
    }

    // Control and bidi characters in the hotspot's name are left out wherever this machine shows it; the
    // network is still joined, and looked for, by its real name.
    void hotspotNameIsShownClean()
    {
        // The bell character sits in the middle and the direction override at the end, so neither
        // trimming the ends nor cutting at the first bad character would give "Pixel".
        const QString raw = QStringLiteral("Pi\u0007xel\u202E");
        ScriptedPhone phone(link, "phone-a");
        joiner.outcome = MacWiFiJoiner::Failure::notFound(raw);
        pairToAccepted(phone);
        const QJsonObject plain{{"ssid", raw}, {"pass", "secret12"}};
        phone.sendType("wifi", {{"box", phone.sealForMac(QJsonDocument(plain).toJson(QJsonDocument::Compact))}});
        QCOMPARE(service->phase(), Phase::joiningHotspot("Android phone", "Pixel"));
        // The joiner has to get the name exactly as sent, since a cleaned one would not match the
        // network on the air.
        QCOMPARE(joiner.requests.first().ssid, raw);
        QTRY_COMPARE_WITH_TIMEOUT(service->phase(), Phase::manualJoin("Android phone", "Pixel", "secret12"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(service->phaseKind(), Kind::failed, 10000);
        // The failure text is built from the name as well, so it has to use the cleaned form too.
        QCOMPARE(service->phaseMessage(),
                 QStringLiteral("This Mac didn\u2019t join \u201cPixel\u201d in time. Try again from the phone."));
    }

    // An empty password is an open hotspot. Otherwise WPA takes 8 to 63 printable ASCII characters or 64 hex
    // digits; anything else cannot be the hotspot's password, and would show garbled on the sheet.
    void hotspotPassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("joins");
        QTest::newRow("8 characters") << "secret12" << true;
        QTest::newRow("7 characters") << "secret1" << false;
        // The last two characters, space and tilde, are the two ends of the printable ASCII range,
        // and 61 + 2 gives the longest passphrase allowed.
        QTest::newRow("63 with spaces and symbols") << QString(61, QLatin1Char('x')) + " ~" << true;
        QTest::newRow("64 hex digits") << QString(32, QLatin1Char('a')) + QString(32, QLatin1Char('F')) << true;
        // At 64 characters the text can only be a key in hex, so a single g makes it invalid.
        QTest::newRow("64, not all hex") << QString(63, QLatin1Char('a')) + "g" << false;
        QTest::newRow("65 characters") << QString(65, QLatin1Char('a')) << false;
        QTest::newRow("empty: an open hotspot") << QString() << true;
        QTest::newRow("control and bidi characters") << "pa\u202Ess\u0001word" << false;
        // The delete character comes directly after the tilde, so this row checks the upper edge
        // of the range.
        QTest::newRow("delete character") << "password\u007F" << false;
        QTest::newRow("not ASCII") << "pässwörd" << false;
    }
    void hotspotPassword()
    {
        QFETCH(QString, password);
        QFETCH(bool, joins);
        ScriptedPhone phone(link, "phone-a");
        pairToAccepted(phone);
        const QJsonObject plain{{"ssid", "PhoneNet"}, {"pass", password}};
        phone.sendType("wifi", {{"box", phone.sealForMac(QJsonDocument(plain).toJson(QJsonDocument::Compact))}});
        if (joins) {
            QCOMPARE(service->phase(), Phase::joiningHotspot("Android phone", "PhoneNet"));
            QCOMPARE(joiner.requests.size(), 1);
            // The password goes to the joiner unchanged, including when it is empty.
            QCOMPARE(joiner.requests.first().password, password);
        } else {
            QCOMPARE(service->phase(),
                     Phase::failed("Android phone", "The phone sent hotspot details this Mac couldn\u2019t read."));
            QVERIFY(joiner.requests.isEmpty());
        }
    }

    void unreadableHotspotMessages_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("plain");
        // The phone sends its hotspot details before Allow was pressed. That counts as unreadable
        // and ends the pairing, without any join being started.
        QTest::newRow("during approval") << "approval" << R"({"ssid":"a","pass":"b"})";
        QTest::newRow("missing pass") << "accepted" << R"({"ssid":"a"})";
        QTest::newRow("pass not text") << "accepted" << R"({"ssid":"a","pass":5})";
        QTest::newRow("not an object") << "accepted" << R"(["a"])";
        QTest::newRow("not a box") << "accepted" << QString();
    }
    void unreadableHotspotMessages()
    {
        QFETCH(QString, when);
        QFETCH(QString, plain);
        ScriptedPhone phone(link, "phone-a");
        if (when == QLatin1String("approval"))
            pairToCode(phone);
        else
            pairToAccepted(phone);
        // An empty text selects a value that is valid base64 but too short to be a box. The other
        // rows are sealed properly, so they fail at the content and not at the seal.
        const QString box = plain.isEmpty() ? QStringLiteral("AAAA") : phone.sealForMac(plain.toUtf8());
        phone.sendType("wifi", {{"box", box}});
        QCOMPARE(service->phase(), Phase::failed("Android phone", "The phone sent hotspot details this Mac couldn\u2019t read."));
        QVERIFY(joiner.requests.isEmpty());
    }

    // With no pairing there is no one to report a failure for, so the message is dropped and no
    // failure is shown.
    void hotspotMessageWhileIdleIsDropped()
    {
        ScriptedPhone phone(link, "phone-a");
        phone.sendType("wifi", {{"box", "AAAA"}});
        QCOMPARE(service->phaseKind(), Kind::idle);
    }

    // When the joiner cannot find the network, the sheet shows name and password, and the service
    // polls the Wi-Fi status until the user has joined.
    void manualJoinIsWatched()
    {
        ScriptedPhone phone(link, "phone-a");
        joiner.outcome = MacWiFiJoiner::Failure::notFound("Pixel");
        // An address is present from the start, so having one cannot by itself count as having
        // joined.
        wifi.address = QStringLiteral("192.168.1.20");
        pairToAccepted(phone);
        phone.sendType("wifi", {{"box", phone.sealForMac(R"({"ssid":"Pixel","pass":"secret12"})")}});
        QTRY_COMPARE_WITH_TIMEOUT(service->phase(), Phase::manualJoin("Android phone", "Pixel", "secret12"), 10000);
        // Same address, other network: not yet.
        QTest::qWait(60);
        // About three polls have passed with an address but without the right network name.
        QCOMPARE(service->phaseKind(), Kind::manualJoin);
        // The network's name now matches, which the next poll notices.
        wifi.network = QStringLiteral("Pixel");
        QTRY_COMPARE_WITH_TIMEOUT(service->phaseKind(), Kind::waitingForPhone, 10000);
        const auto got = phone.replies();
        QCOMPARE(got.size(), 1);
        // The address sent to the phone comes from the Wi-Fi status, since the joiner never
        // reported one.
        QCOMPARE(phone.open(got.first())->value("host").toString(), QStringLiteral("192.168.1.20"));
    }

    // The status never changes here, so 50 polls of 20 ms run out after about a second. The user
    // and the phone each get their own wording of the failure.
    void manualJoinRunsOutOfTime()
    {
        ScriptedPhone phone(link, "phone-a");
        joiner.outcome = MacWiFiJoiner::Failure::notFound("Pixel");
        pairToAccepted(phone);
        phone.sendType("wifi", {{"box", phone.sealForMac(R"({"ssid":"Pixel","pass":"secret12"})")}});
        QTRY_COMPARE_WITH_TIMEOUT(service->phaseKind(), Kind::failed, 10000);
        QCOMPARE(service->phaseMessage(), QStringLiteral("This Mac didn\u2019t join \u201cPixel\u201d in time. Try again from the phone."));
        QCOMPARE(phone.replies().first(),
                 (QJsonObject{{"t", "error"}, {"code", "wifi"}, {"msg", "The Mac didn\u2019t join \u201cPixel\u201d in time."}}));
    }

    void manualJoinEndsWhenDismissed()
    {
        ScriptedPhone phone(link, "phone-a");
        // A Mac without usable Wi-Fi ends up in the manual join as well, not only one that did not
        // find the network.
        joiner.outcome = MacWiFiJoiner::Failure::noWiFi();
        pairToAccepted(phone);
        phone.sendType("wifi", {{"box", phone.sealForMac(R"({"ssid":"Pixel","pass":"secret12"})")}});
        QTRY_COMPARE_WITH_TIMEOUT(service->phaseKind(), Kind::manualJoin, 10000);
        service->dismiss();
        // An address turns up after the sheet was closed. A watch that was still running could
        // take it for a successful join.
        wifi.address = QStringLiteral("10.0.0.9");
        // Time for about seven more polls, if the watch had not been stopped.
        QTest::qWait(150);
        QCOMPARE(service->phaseKind(), Kind::idle);
        QVERIFY(phone.replies().isEmpty());
    }

    // The link can refuse a notification when it is full. The service then has to keep the
    // remaining chunks and send them in order once the link has room again.
    void refusedNotificationsWaitInOrder()
    {
        ScriptedPhone phone(link, "phone-a");
        // An update of 21 bytes leaves 20 for the payload, so the hello reply needs many chunks.
        link->maxUpdateLength["phone-a"] = 21;
        link->capacity = 2;
        phone.send(phone.helloMessage());
        QCOMPARE(link->takeNotifications("phone-a").size(), 2);
        // Reports that the link has room again, upon which the service sends what it had kept.
        link->drain();
        QList<QByteArray> rest = link->takeNotifications("phone-a");
        QVERIFY(rest.size() > 5);
        // Only the last chunk may carry the final flag. A chunk sent out of order would put the
        // zero somewhere before the end.
        QCOMPARE(rest.last().at(0), '\0');
        for (const QByteArray &c : rest.mid(0, rest.size() - 1))
            QCOMPARE(c.at(0), '\1');
        // Once the pairing is reset, nothing queued goes out.
        link->capacity = 0;
        // The wrong proof resets the pairing while the link takes nothing, so whatever is waiting
        // has to be discarded and not sent on the next drain.
        phone.sendType("auth", {{"proof", "AAAA"}});
        link->drain();
        QVERIFY(link->takeNotifications("phone-a").isEmpty());
    }

    // On such a link a notification reaches each subscribed phone, so while one phone is pairing,
    // replies meant for another are dropped instead of confusing it.
    void broadcastLinkDropsRepliesForOtherPhones()
    {
        link->broadcastOnly = true;
        ScriptedPhone a(link, "phone-a");
        ScriptedPhone b(link, "phone-b");
        // With nobody pairing, an error to the writer still goes out.
        b.send(QJsonObject{{"t", "hello"}, {"app", "com.example.myapplication"}, {"v", 3}});
        QCOMPARE(b.replies().first().value("code").toString(), QStringLiteral("version"));
        // Throws away phone-a's copy of the error that was meant for phone-b.
        a.replies();
        QVERIFY(!a.hello().isEmpty());
        // Throws away phone-b's copy of the hello meant for phone-a, so the checks below see only
        // what follows.
        b.replies();
        b.send(b.helloMessage());
        QVERIFY(a.replies().isEmpty());
        // On a link with separate subscribers phone-b would have been told "busy"; here it gets
        // nothing.
        QVERIFY(b.replies().isEmpty());
    }

    // Quitting: the phone waiting for approval is told no; a later phone's hello is declined and pairs no
    // further, so nothing comes up to ask for approval.
    void windingDownTakesNoNewPhone()
    {
        ScriptedPhone waiting(link, "phone-a");
        pairToCode(waiting);
        // The first phone has already raised the window, so the later check compares with this
        // count instead of zero.
        const int raised = attention.raised;
        service->windDown();
        QCOMPARE(service->phaseKind(), Kind::idle);
        const QJsonObject declined{{"t", "reject"}, {"msg", "The connection was declined on the Mac."}};
        QCOMPARE(waiting.replies(), QList<QJsonObject>{declined});

        ScriptedPhone late(link, "phone-b");
        QSignalSpy phases(service.get(), &PhonePairingService::phaseChanged);
        late.send(late.helloMessage());
        QCOMPARE(late.replies(), QList<QJsonObject>{declined});
        // The declined hello opened no handshake, so this auth gets no answer, not even the error
        // for a wrong proof.
        late.sendType("auth", {{"proof", "AAAA"}});
        // There is nothing to approve, so even an explicit Allow must start neither a pairing nor
        // a standby room.
        service->accept();
        QVERIFY(late.replies().isEmpty());
        QCOMPARE(phases.count(), 0);
        QCOMPARE(attention.raised, raised);
        QCOMPARE(room->standbyRequests, 0);
    }

    void roomGoneStopsAccept()
    {
        ScriptedPhone phone(link, "phone-a");
        pairToCode(phone);
        // The room is destroyed while the service is still attached to it, without any notice
        // through attach().
        room.reset();
        service->accept();
        // Without a room there are no details to hand over, so Allow leaves the code on screen
        // instead of moving on to waiting.
        QCOMPARE(service->phaseKind(), Kind::awaitingApproval);
    }
};

// The time limits and the fake joiner need an event loop, but nothing here needs a display.
QTEST_GUILESS_MAIN(TestPairingService)
#include "tst_pairingservice.moc"
