/*
 * Runs the phone pairing service over D-Bus against a fake bluetoothd, with BusPhone playing the
 * phone's half of the exchange. A pairing goes: registration, the phone's hello, the service's
 * hello in answer, the phone's auth message, approval, and the accept message. The service, the
 * room it reports to and the rig are shared by the test methods and built afresh for each test.
 * State that changes over the bus is polled with a limit of 10 seconds, which also keeps the event
 * loop turning so the service can answer.
 */
#include "common/PairingTestFixtures.h"
#include "bluetooth/BluezPairingPeripheral.h"
#include "common/FakeBluezRig.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QTest>

using Kind = PhonePairingService::PhaseKind;

// A phone played by the fake bluetoothd: it writes through bluetoothd to our rx and reads our tx notifications.
class BusPhone
{
public:
    // The key pair is unwrapped without a check, so generate() has to succeed. The object path in
    // the reply identifies this phone in the later control calls; a reply without one leaves
    // device empty.
    BusPhone(FakeBluezRig &rig, const QString &name)
        : rig(rig), key(*PhonePairingProtocol::KeyAgreement::generate())
    {
        const QDBusMessage reply = rig.control("AddDevice", {name});
        device = qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
    }

    // Hands over the whole message as compact JSON with the MTU beside it; nothing is split on
    // this side. The casts to quint16 and QDBusObjectPath fix the D-Bus argument types, since a
    // plain int would go out as a 32-bit integer.
    void send(QJsonObject message, int mtu = 185)
    {
        rig.control("PhoneSend", {QVariant::fromValue(QDBusObjectPath(device)),
                                  QJsonDocument(message).toJson(QJsonDocument::Compact), QVariant::fromValue(quint16(mtu))});
    }

    // Collects notifications into whole messages; returns every message received so far.
    const QList<QJsonObject> &received()
    {
        // Each notification must come back from one call only: chunks go straight into the
        // reassembler, and a repeated one would corrupt the message being built. Because messages
        // accumulate, this can be polled until the wanted count is reached.
        const QDBusMessage reply = rig.control("TakeNotifications", {QVariant::fromValue(QDBusObjectPath(device))});
        const auto chunks = qdbus_cast<QList<QByteArray>>(reply.arguments().value(0));
        for (const QByteArray &chunk : chunks) {
            longestChunk = std::max(longestChunk, int(chunk.size()));
            // append() gives a value only when a chunk completes a message, so a partial message
            // stays in the reassembler until a later call.
            if (auto message = reassembler.append(chunk))
                messages.append(QJsonDocument::fromJson(*message).object());
        }
        return messages;
    }

    QJsonObject helloMessage() const
    {
        return {{"t", "hello"},
                {"app", "com.example.myapplication"},
                {"v", 1},
                {"name", "Pixel"},
                {"pub", QString::fromLatin1(key.publicKeyDer().toBase64())}};
    }

    // Call this once received() has returned the service's hello and before another message
    // arrives: it takes the public key and salt from the last message, and last() needs a
    // non-empty list. It also sets session, which the tests use afterwards for the pairing code
    // and for opening the accept box.
    QJsonObject authMessage()
    {
        const QJsonObject hello = messages.last();
        const QByteArray macKey = QByteArray::fromBase64(hello.value("pub").toString().toLatin1());
        const QByteArray salt = QByteArray::fromBase64(hello.value("salt").toString().toLatin1());
        session = key.deriveSession(macKey, salt);
        const QByteArray proof = PhonePairingProtocol::appProof("android", key.publicKeyDer(), macKey, salt, kTestAppKey);
        return {{"t", "auth"}, {"proof", QString::fromLatin1(proof.toBase64())}};
    }

    FakeBluezRig &rig;
    QString device;
    PhonePairingProtocol::KeyAgreement key;
    PhonePairingProtocol::Reassembler reassembler;
    QList<QJsonObject> messages;
    // Empty until authMessage() has run; dereferencing it earlier is undefined.
    std::optional<PhonePairingProtocol::Session> session;
    // The largest notification in bytes as it came over the link, before reassembly, so any
    // framing counts too.
    int longestChunk = 0;
};

class TestBluezPairing : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBluezRig> rig;
    std::unique_ptr<FakePairingRoom> room;
    std::unique_ptr<PhonePairingService> service;

    // Needs a started rig, because the peripheral is made on its bus. When called a second time in
    // a test, the old service must be reset first: assigning room destroys the one that service
    // was attached to.
    void startService()
    {
        room = std::make_unique<FakePairingRoom>();
        PhonePairingService::Dependencies deps;
        deps.makePeripheral = [this] { return std::make_unique<BluezPairingPeripheral>(rig->bus()); };
        deps.displayName = [] { return QStringLiteral("Studio"); };
        deps.appKey = kTestAppKey;
        service = std::make_unique<PhonePairingService>(deps);
        // The service gets a plain pointer; the room stays owned by this class and has to outlive
        // the attachment.
        service->attach(room.get());
    }

    // Our application and advertisement are registered with that adapter (and only then true).
    bool registeredOn(const QString &adapter)
    {
        const QDBusMessage reply = rig->control("AdapterStats", {adapter});
        // A failed call counts as not registered, so this can be polled for an adapter that is not
        // there.
        if (reply.type() != QDBusMessage::ReplyMessage)
            return false;
        const QVariantMap stats = qdbus_cast<QVariantMap>(reply.arguments().value(0));
        return stats.value("app_registered").toBool() && stats.value("advertised").toBool();
    }

    // The counts must match exactly, so a needless second registration shows up as well as a
    // missing one. They are the daemon's own counts: a power cycle takes them from 1 to 2, while a
    // restarted daemon begins again and reaches 1.
    bool registered(int registrations)
    {
        const QVariantMap stats = rig->stats();
        return stats.value("app_registered").toBool() && stats.value("advertised").toBool()
            && stats.value("app_registrations").toInt() == registrations
            && stats.value("adv_registrations").toInt() == registrations;
    }

private slots:
    void init()
    {
        qDBusRegisterMetaType<QList<QByteArray>>();
        rig = std::make_unique<FakeBluezRig>(QStringLiteral(TL_FAKES_DIR "/fake_bluetoothd.py"));
        QString error;
        // On failure this returns from init(), so no service is started without a bus.
        QVERIFY2(rig->start(&error), qPrintable(error));
        startService();
    }

    // Users go before what they use: the service holds a pointer to the room, and its peripheral
    // works on the rig's bus.
    void cleanup()
    {
        service.reset();
        room.reset();
        rig.reset();
    }

    void registersAndPairsThroughBluez()
    {
        // The first wait is for the service's own view, the second for what the daemon has
        // recorded; either may come first.
        QTRY_COMPARE_WITH_TIMEOUT(service->bluetooth(), PhonePairingService::BluetoothStatus::advertising, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(registered(1), 10000);
        const QVariantMap stats = rig->stats();
        QCOMPARE(stats.value("service_uuid").toString(), PhonePairingProtocol::serviceUUID());
        QCOMPARE(stats.value("rx_flags").toStringList(), QStringList{"write"});
        QCOMPARE(stats.value("tx_flags").toStringList(), QStringList{"notify"});
        QCOMPARE(stats.value("local_name").toString(), QStringLiteral("Studio"));
        QCOMPARE(stats.value("adv_type").toString(), QStringLiteral("peripheral"));
        QCOMPARE(stats.value("adv_uuids").toStringList(), QStringList{PhonePairingProtocol::serviceUUID()});
        QVERIFY(room->ble);

        BusPhone phone(*rig, "Pixel");
        // A small link: the hello goes out in many chunks each way.
        phone.send(phone.helloMessage(), 64);
        QTRY_COMPARE_WITH_TIMEOUT(phone.received().size(), 1, 10000);
        QCOMPARE(phone.messages.first().value("t").toString(), QStringLiteral("hello"));
        // With an MTU of 64, the ATT header of a notification (one byte of opcode, two of handle)
        // leaves 64 - 3 = 61 bytes for the value.
        QVERIFY(phone.longestChunk <= 61);

        phone.send(phone.authMessage(), 64);
        QTRY_COMPARE_WITH_TIMEOUT(service->phaseKind(), Kind::awaitingApproval, 10000);
        // Each side works out the code from its own key and the other's public key, so equal codes
        // show that both reached the same session.
        QCOMPARE(service->phaseCode(), phone.session->pairingCode());
        QCOMPARE(service->phasePhone(), QStringLiteral("Pixel"));

        service->accept();
        QTRY_COMPARE_WITH_TIMEOUT(phone.received().size(), 2, 10000);
        const QJsonObject accept = phone.messages.last();
        QCOMPARE(accept.value("t").toString(), QStringLiteral("accept"));
        const auto box = PhonePairingProtocol::decodeBase64(accept.value("box").toString());
        // The box opens only with the session the phone derived itself. Both optionals are
        // unwrapped unchecked, so a box that does not decode or open ends the test run here rather
        // than failing a comparison.
        const auto details = QJsonDocument::fromJson(*phone.session->open(*box)).object();
        QCOMPARE(details.value("port").toInt(), 9898);
        QCOMPARE(QByteArray::fromBase64(details.value("pk").toString().toLatin1()), room->key);
        QCOMPARE(rig->stats().value("write_errors").toInt(), 0);
    }

    void powerCycleAndRestartReRegister()
    {
        QTRY_VERIFY_WITH_TIMEOUT(registered(1), 10000);
        // Taken after registration, so that refreshes during start-up are not counted. From here
        // switching off adds one and switching on adds another: n, n + 1, n + 2.
        const int refreshes = room->inviteRefreshes;

        rig->control("SetPowered", {false});
        QTRY_COMPARE_WITH_TIMEOUT(service->bluetooth(), PhonePairingService::BluetoothStatus::off, 10000);
        QVERIFY(!room->ble);
        QCOMPARE(room->inviteRefreshes, refreshes + 1);

        rig->control("SetPowered", {true});
        QTRY_COMPARE_WITH_TIMEOUT(service->bluetooth(), PhonePairingService::BluetoothStatus::advertising, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(registered(2), 10000);
        QVERIFY(room->ble);
        QCOMPARE(room->inviteRefreshes, refreshes + 2);

        // bluetoothd goes away and comes back: everything is registered with the new one.
        rig->stopDaemon();
        QTRY_COMPARE_WITH_TIMEOUT(service->bluetooth(), PhonePairingService::BluetoothStatus::off, 10000);
        QVERIFY(!room->ble);
        QString error;
        QVERIFY2(rig->startDaemon(&error), qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(service->bluetooth(), PhonePairingService::BluetoothStatus::advertising, 10000);
        // The count is 1 and not 3, because the new daemon has seen only this registration.
        QTRY_VERIFY_WITH_TIMEOUT(registered(1), 10000);
        QVERIFY(room->ble);

        // And pairing works over the new registration.
        BusPhone phone(*rig, "Pixel");
        phone.send(phone.helloMessage());
        QTRY_COMPARE_WITH_TIMEOUT(phone.received().size(), 1, 10000);
    }

    void disconnectBeforeApprovalFails()
    {
        QTRY_VERIFY_WITH_TIMEOUT(registered(1), 10000);
        BusPhone phone(*rig, "Pixel");
        phone.send(phone.helloMessage());
        QTRY_COMPARE_WITH_TIMEOUT(phone.received().size(), 1, 10000);
        phone.send(phone.authMessage());
        QTRY_COMPARE_WITH_TIMEOUT(service->phaseKind(), Kind::awaitingApproval, 10000);
        rig->control("DisconnectDevice", {QVariant::fromValue(QDBusObjectPath(phone.device))});
        QTRY_COMPARE_WITH_TIMEOUT(service->phaseMessage(),
                                  QStringLiteral("Pixel disconnected before the connection was approved."), 10000);
    }

    // The adapter in use goes and another one is there: everything is published again on that one.
    void otherAdapterTakesOver()
    {
        QTRY_VERIFY_WITH_TIMEOUT(registered(1), 10000);
        // The second adapter is added before the first is removed, so there is one to move to.
        rig->control("AddAdapter", {QStringLiteral("hci1"), true});
        rig->control("RemoveAdapter", {QStringLiteral("hci0")});
        QTRY_VERIFY_WITH_TIMEOUT(registeredOn("hci1"), 10000);
        QCOMPARE(service->bluetooth(), PhonePairingService::BluetoothStatus::advertising);
        QVERIFY(room->ble);

        BusPhone phone(*rig, "Pixel"); // a device of hci1
        QVERIFY(phone.device.startsWith("/org/bluez/hci1/"));
        phone.send(phone.helloMessage());
        QTRY_COMPARE_WITH_TIMEOUT(phone.received().size(), 1, 10000);
    }

    // The adapter in use is kept while it is there and on, whatever other adapters come; one that is on is
    // taken when the one in use is off. (hci0 sorts first, as a dongle plugged in again takes the lowest index.)
    void adapterInUseIsKept_data()
    {
        // The strings in this column are compared literally in the test body, so a renamed change
        // has to be renamed there too.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("inUse");
        QTest::newRow("hci0 off and hci1 on at start") << "start" << "hci1";
        QTest::newRow("hci0 comes on while a phone waits on hci1") << "hci0 on" << "hci1";
        QTest::newRow("hci0 comes powered off") << "hci0 off" << "hci1";
        QTest::newRow("hci1 loses power while hci0 is on") << "hci1 loses power" << "hci0";
    }
    // Both ways of starting lead to the same position, a phone awaiting approval on hci1. Only
    // then is the row's change made, and the adapter in use and the fate of the pairing are
    // checked.
    void adapterInUseIsKept()
    {
        QFETCH(QString, change);
        QFETCH(QString, inUse);
        const QString hci0 = QStringLiteral("hci0");
        const QString hci1 = QStringLiteral("hci1");
        if (change == QLatin1String("start")) {
            // init() has already started a service on hci0; it has to go before the adapters are
            // set up, so that the new one finds hci0 off from the beginning.
            service.reset();
            rig->control("SetAdapterPowered", {hci0, false});
            rig->control("AddAdapter", {hci1, true});
            startService();
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(registered(1), 10000);
            rig->control("AddAdapter", {hci1, true});
            // Taking hci0 away moves the service to hci1. The changes below then bring hci0 back
            // as the newcomer.
            rig->control("RemoveAdapter", {hci0});
        }
        QTRY_VERIFY_WITH_TIMEOUT(registeredOn(hci1), 10000);

        // A phone on hci1 is waiting for Allow.
        BusPhone phone(*rig, "Pixel");
        QVERIFY(phone.device.startsWith("/org/bluez/hci1/"));
        phone.send(phone.helloMessage());
        QTRY_COMPARE_WITH_TIMEOUT(phone.received().size(), 1, 10000);
        phone.send(phone.authMessage());
        QTRY_COMPARE_WITH_TIMEOUT(service->phaseKind(), Kind::awaitingApproval, 10000);

        if (change == QLatin1String("hci0 on") || change == QLatin1String("hci0 off")) {
            // The second argument is the power state: true for "hci0 on", false for "hci0 off".
            rig->control("AddAdapter", {hci0, change == QLatin1String("hci0 on")});
            // Nothing must follow; a move would take one round trip to bluetoothd.
            QTest::qWait(1000);
        } else if (change == QLatin1String("hci1 loses power")) {
            rig->control("AddAdapter", {hci0, true});
            // Shows first that hci0 being on is no reason to move; the loss of power that follows
            // is then the only cause of the switch.
            QTest::qWait(1000);
            QVERIFY(registeredOn(hci1));
            rig->control("SetAdapterPowered", {hci1, false});
        }
        const QString other = inUse == hci0 ? hci1 : hci0;
        // Where hci1 is to be kept, this holds already and passes at once, so it is the waits
        // above that would give a wrong move time to show.
        QTRY_VERIFY_WITH_TIMEOUT(registeredOn(inUse) && !registeredOn(other), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(service->bluetooth(), PhonePairingService::BluetoothStatus::advertising, 10000);
        QVERIFY(room->ble);

        if (inUse == hci1) {
            // The phone never left: Allow reaches it.
            QCOMPARE(service->phaseKind(), Kind::awaitingApproval);
            service->accept();
            QTRY_COMPARE_WITH_TIMEOUT(phone.received().size(), 2, 10000);
            QCOMPARE(phone.messages.last().value("t").toString(), QStringLiteral("accept"));
        } else {
            // Its link went down with hci1.
            QTRY_COMPARE_WITH_TIMEOUT(service->phaseKind(), Kind::failed, 10000);
        }
    }

    // The phone awaiting approval vanishes without a Connected change: its pairing ends, and the next phone is
    // answered at once instead of after the approval timeout.
    void currentPhoneGoneWithoutDisconnect_data()
    {
        QTest::addColumn<bool>("wholeAdapter");
        QTest::newRow("its device object removed") << false;
        QTest::newRow("adapter removed and added back") << true;
    }
    void currentPhoneGoneWithoutDisconnect()
    {
        QFETCH(bool, wholeAdapter);
        QTRY_VERIFY_WITH_TIMEOUT(registered(1), 10000);
        BusPhone b(*rig, "Bea");
        b.send(b.helloMessage());
        QTRY_COMPARE_WITH_TIMEOUT(b.received().size(), 1, 10000);
        b.send(b.authMessage());
        QTRY_COMPARE_WITH_TIMEOUT(service->phaseKind(), Kind::awaitingApproval, 10000);

        if (wholeAdapter) {
            rig->control("RemoveAdapter", {QStringLiteral("hci0")});
            rig->control("AddAdapter", {QStringLiteral("hci0"), true});
            // The new hci0 must carry the registration before the second phone is added, or its
            // hello would have nothing to reach.
            QTRY_VERIFY_WITH_TIMEOUT(registeredOn("hci0"), 10000);
        } else {
            rig->control("RemoveDevice", {QVariant::fromValue(QDBusObjectPath(b.device))});
        }
        // Compares the whole phase, so the kind, the phone's name and the message must all match.
        QTRY_COMPARE_WITH_TIMEOUT(service->phase(),
                                  PhonePairingService::Phase::failed(
                                      "Pixel", "Pixel disconnected before the connection was approved."),
                                  10000);

        // A second phone with its own key and an empty message list, so the one message counted
        // below can only be the answer to its own hello.
        BusPhone c(*rig, "Cem");
        c.send(c.helloMessage());
        QTRY_COMPARE_WITH_TIMEOUT(c.received().size(), 1, 10000);
        QCOMPARE(c.messages.first().value("t").toString(), QStringLiteral("hello"));
    }

    void onlyBluetoothdMayWrite()
    {
        QTRY_VERIFY_WITH_TIMEOUT(registered(1), 10000);
        // A separate connection to the same bus has its own unique name, so the call's sender is
        // not the fake daemon.
        QDBusConnection intruder = QDBusConnection::connectToBus(rig->address(), QStringLiteral("intruder"));
        QDBusMessage call = QDBusMessage::createMethodCall(
            rig->bus().baseService(), BluezPairingPeripheral::applicationPath() + "/service0/rx",
            QStringLiteral("org.bluez.GattCharacteristic1"), QStringLiteral("WriteValue"));
        QVariantMap options{{"device", QVariant::fromValue(QDBusObjectPath("/org/bluez/hci0/dev_EVIL"))}};
        // The payload is a zero byte followed by the text "hello", six bytes in all and not a
        // complete pairing message; the test looks only at the error name that comes back.
        call << QByteArray(QByteArray(1, '\0') + BusPhone(*rig, "x").helloMessage().value("t").toString().toUtf8())
             << options;
        // The object being called lives in this same thread, so a blocking call would stop the
        // event loop that has to answer it.
        QDBusPendingCall pending = intruder.asyncCall(call);
        QTRY_VERIFY_WITH_TIMEOUT(pending.isFinished(), 10000);
        QVERIFY(pending.isError());
        QCOMPARE(pending.error().name(), QStringLiteral("org.bluez.Error.NotAuthorized"));
        QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));
    }
};

QTEST_GUILESS_MAIN(TestBluezPairing)
#include "tst_bluezpairing.moc"
