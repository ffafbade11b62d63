// A phone pairs through the fake bluetoothd while the sheet is on screen: the sheet shows the phone's
// code, Return approves, and the phone opens the sealed connection details.

#include "app/kit/KitEngine.h"
#include "bluetooth/BluezPairingPeripheral.h"
#include "common/FakeBluezRig.h"
#include "common/PairingTestFixtures.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Drives one pairing from end to end with the real service and the real BlueZ peripheral, both on
// the rig's private bus. BluezPhone plays the remote end: it writes JSON messages through the
// rig's control calls and polls for the chunks sent back, while the QML window watches the same
// service object. Control passes back and forth: the phone speaks, the service answers and changes
// phase, the sheet follows, and a key press sends the last answer. The rig has to run before the
// service attaches, and the service has to be advertising before the phone is added.
Q_IMPORT_QML_PLUGIN(Tandemleaf_KitPlugin)
Q_IMPORT_QML_PLUGIN(Tandemleaf_PairingPlugin)

namespace {

// The window as the root view presents the sheet: a modal popup while the pairing is not idle.
const char *kWindow = R"(
import QtQuick
import QtQuick.Controls
import Tandemleaf.Pairing

ApplicationWindow {
    width: 440
    height: 780
    visible: true
    Popup {
        modal: true
        closePolicy: Popup.NoAutoClose
        anchors.centerIn: Overlay.overlay
        width: Math.min(440, parent.width)
        padding: 0
        visible: sheet.phase !== "idle"
        contentItem: PhonePairingSheet {
            id: sheet
            objectName: "sheet"
            pairing: pairingService
        }
    }
}
)";

// A phone played through the fake bluetoothd's control interface.
class BluezPhone
{
public:
    BluezPhone(FakeBluezRig &rig, const QString &name) : m_rig(rig), key(*PhonePairingProtocol::KeyAgreement::generate())
    {
        // The rig answers with the new device's object path. Every later control call names the
        // phone by that path, so it is kept as plain text and wrapped again for each call.
        m_device = qvariant_cast<QDBusObjectPath>(rig.control("AddDevice", {name}).arguments().value(0)).path();
    }

    // The message goes out whole as compact JSON in one control call. The path and the number are
    // wrapped in their exact types so that D-Bus marshals an object path and an unsigned 16-bit
    // value, not a string and an int.
    void send(const QJsonObject &message)
    {
        m_rig.control("PhoneSend", {QVariant::fromValue(QDBusObjectPath(m_device)),
                                    QJsonDocument(message).toJson(QJsonDocument::Compact),
                                    QVariant::fromValue(quint16(185))});
    }

    // Every whole message received so far.
    const QList<QJsonObject> &received()
    {
        const QDBusMessage reply = m_rig.control("TakeNotifications", {QVariant::fromValue(QDBusObjectPath(m_device))});
        // A chunk may end in the middle of a message. The reassembler keeps the partial data
        // between calls and yields a value only once a message is complete, so polling at any
        // moment loses nothing. Finished messages pile up in the list, which is why the test waits
        // for size 1 and later for size 2.
        for (const QByteArray &chunk : qdbus_cast<QList<QByteArray>>(reply.arguments().value(0))) {
            if (auto message = m_reassembler.append(chunk))
                messages.append(QJsonDocument::fromJson(*message).object());
        }
        return messages;
    }

private:
    // Held by reference, so the rig has to outlive the phone.
    FakeBluezRig &m_rig;

public:
    PhonePairingProtocol::KeyAgreement key;
    QList<QJsonObject> messages;

private:
    QString m_device;
    PhonePairingProtocol::Reassembler m_reassembler;
};

} // namespace

class TestPairingSheetBluez : public QObject
{
    Q_OBJECT

private slots:
    // The phone sends two messages, hello and auth, and expects two back: the reply to hello at
    // index 0 and, after Return, the accept at index 1. The locals are declared so that each
    // outlives its users: rig and room before the service, the service before the QML engine.
    void returnApprovesAndThePhoneOpensTheDetails()
    {
        // Teaches QtDBus the type in which the phone reads its notification chunks.
        qDBusRegisterMetaType<QList<QByteArray>>();
        FakeBluezRig rig(QStringLiteral(TL_FAKES_DIR "/fake_bluetoothd.py"));
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));

        FakePairingRoom room;
        PhonePairingService::Dependencies deps;
        deps.makePeripheral = [&rig] { return std::make_unique<BluezPairingPeripheral>(rig.bus()); };
        deps.displayName = [] { return QStringLiteral("Studio"); };
        deps.appKey = kTestAppKey;
        PhonePairingService service(deps);
        service.attach(&room);
        // Advertising starts through the event loop, so the phone must not appear before this
        // state is reached.
        QTRY_COMPARE_WITH_TIMEOUT(service.bluetooth(), PhonePairingService::BluetoothStatus::advertising, 10000);

        QQmlApplicationEngine engine;
        prepareQmlEngine(engine);
        // Has to be set before loading, because the sheet's pairing binding looks the name up
        // while the window is created.
        engine.rootContext()->setContextProperty(QStringLiteral("pairingService"), &service);
        engine.loadData(kWindow);
        // A QML error leaves the list of root objects empty, so this stops the test before
        // constFirst() is used.
        QCOMPARE(engine.rootObjects().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *sheet = window->findChild<QQuickItem *>(QStringLiteral("sheet"));
        QVERIFY(sheet);

        BluezPhone phone(rig, QStringLiteral("Pixel 8"));
        phone.send({{"t", "hello"},
                    {"app", "com.example.myapplication"},
                    {"v", 1},
                    {"name", "Pixel 8"},
                    {"pub", QString::fromLatin1(phone.key.publicKeyDer().toBase64())}});
        // Each retry calls received() again and lets the event loop run in between, which gives
        // the service in this same process its chance to answer.
        QTRY_COMPARE_WITH_TIMEOUT(phone.received().size(), 1, 10000);
        const QJsonObject macHello = phone.messages.first();
        const QByteArray macKey = QByteArray::fromBase64(macHello.value("pub").toString().toLatin1());
        const QByteArray salt = QByteArray::fromBase64(macHello.value("salt").toString().toLatin1());
        // The phone needs both the public key and the salt from the reply to derive its session.
        // The code shown and the sealed box are later checked against this session.
        const auto session = phone.key.deriveSession(macKey, salt);
        QVERIFY(session);
        // The proof covers both public keys, the salt and the app key, so it has to be built from
        // the same kTestAppKey the service was given.
        const QByteArray proof = PhonePairingProtocol::appProof("android", phone.key.publicKeyDer(), macKey, salt, kTestAppKey);
        phone.send({{"t", "auth"}, {"proof", QString::fromLatin1(proof.toBase64())}});

        // The sheet comes up with the code both sides derived.
        QTRY_VERIFY_WITH_TIMEOUT(sheet->isVisible(), 10000);
        auto *code = sheet->findChild<QObject *>(QStringLiteral("code"));
        QVERIFY(code);
        QTRY_COMPARE_WITH_TIMEOUT(code->property("text").toString(), session->pairingCode(), 10000);
        auto *title = sheet->findChild<QObject *>(QStringLiteral("sheetTitle"));
        QCOMPARE(title->property("text").toString(), QStringLiteral("Allow Pixel 8 to connect?"));

        // Key events reach the focused item only in an active window, so activation is awaited
        // before Return is sent.
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Return);

        QTRY_COMPARE_WITH_TIMEOUT(phone.received().size(), 2, 10000);
        const QJsonObject accept = phone.messages.at(1);
        QCOMPARE(accept.value("t").toString(), QStringLiteral("accept"));
        const auto box = PhonePairingProtocol::decodeBase64(accept.value("box").toString());
        QVERIFY(box);
        // Opening works only if the service sealed the box with the matching session. The port and
        // key inside are then compared with those of the attached room.
        const auto plain = session->open(*box);
        QVERIFY(plain);
        const QJsonObject details = QJsonDocument::fromJson(*plain).object();
        QCOMPARE(details.value("port").toInt(), int(room.port));
        QCOMPARE(details.value("pk").toString(), QString::fromLatin1(room.key.toBase64()));
        // Approval does not end the pairing: the service now waits for the phone, so the sheet
        // stays up with a new title.
        QCOMPARE(service.phaseKind(), PhonePairingService::PhaseKind::waitingForPhone);
        QTRY_COMPARE_WITH_TIMEOUT(sheet->findChild<QObject *>(QStringLiteral("sheetTitle"))->property("text").toString(),
                                  QStringLiteral("Almost there"), 5000);
    }
};

QTEST_MAIN(TestPairingSheetBluez)
#include "tst_pairingsheet_bluez.moc"
