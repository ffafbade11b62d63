// The application's window with the fake bluetoothd standing in for the system's. Closing it while a phone
// waits for approval tells the phone no, as closing the pairing sheet does; while the quit winds down no
// phone pairs, no window of ours comes back or stays open, no room opens and no scan starts.

#include "app/AppWindow.h"
#include "bluetooth/PhonePairingProtocol.h"
#include "bluetooth/PhonePairingService.h"
#include "common/FakeBluezRig.h"
#include "config/BuildConfig.h"
#include "room/RoomStore.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QJsonDocument>
#include <QJsonObject>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

// A phone on the fake bluetoothd, pairing with the application.
class Phone
{
public:
    Phone(FakeBluezRig &rig, const QString &name)
        : m_rig(rig),
          m_device(qvariant_cast<QDBusObjectPath>(rig.control("AddDevice", {name}).arguments().value(0)).path()),
          m_key(*PhonePairingProtocol::KeyAgreement::generate())
    {
    }

    // Every message received so far; returns how many.
    int receive()
    {
        const QDBusMessage reply = m_rig.control("TakeNotifications", {QVariant::fromValue(QDBusObjectPath(m_device))});
        for (const QByteArray &chunk : qdbus_cast<QList<QByteArray>>(reply.arguments().value(0)))
            if (auto message = m_reassembler.append(chunk))
                received.append(QJsonDocument::fromJson(*message).object());
        return int(received.size());
    }
    void send(const QJsonObject &message)
    {
        m_rig.control("PhoneSend", {QVariant::fromValue(QDBusObjectPath(m_device)),
                                    QJsonDocument(message).toJson(QJsonDocument::Compact),
                                    QVariant::fromValue(quint16(185))});
    }
    void hello()
    {
        send({{"t", "hello"}, {"app", "com.example.myapplication"}, {"v", 1}, {"name", "Pixel 8"},
              {"pub", QString::fromLatin1(m_key.publicKeyDer().toBase64())}});
    }
    // Answers the Mac's hello, the last message received.
    void auth()
    {
        const QJsonObject macHello = received.last();
        const QByteArray macKey = QByteArray::fromBase64(macHello.value("pub").toString().toLatin1());
        const QByteArray salt = QByteArray::fromBase64(macHello.value("salt").toString().toLatin1());
        const QByteArray proof = PhonePairingProtocol::appProof("android", m_key.publicKeyDer(), macKey, salt,
                                                                QByteArray(BuildConfig::appKey));
        send({{"t", "auth"}, {"proof", QString::fromLatin1(proof.toBase64())}});
    }

    QList<QJsonObject> received;

private:
    FakeBluezRig &m_rig;
    QString m_device;
    PhonePairingProtocol::KeyAgreement m_key;
    PhonePairingProtocol::Reassembler m_reassembler;
};

QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

class TestAppQuit : public QObject
{
    Q_OBJECT

    // One for the whole run: the application's system bus connection is made once per process.
    std::unique_ptr<FakeBluezRig> rig;

    // The window on the start screen with Bluetooth up: its standby room, its scan and the pairing service.
    void openOnTheStartScreen(AppWindow &app)
    {
        QVERIFY(app.load());
        QVERIFY(QTest::qWaitForWindowExposed(app.window()));
        QTRY_COMPARE_WITH_TIMEOUT(app.services().pairing()->bluetooth(),
                                  PhonePairingService::BluetoothStatus::advertising, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(app.root().phase(), RootController::Phase::Start, 15000);
        // A phone can write only once the service is registered, which the status does not wait for.
        QTRY_VERIFY_WITH_TIMEOUT(rig->stats().value(QStringLiteral("app_registered")).toBool(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rig->stats().value(QStringLiteral("discovering")).toBool(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(app.services().room()->hasInvite(), 10000);
    }

private slots:
    void initTestCase()
    {
        qDBusRegisterMetaType<QList<QByteArray>>();
        rig = std::make_unique<FakeBluezRig>(QStringLiteral(TL_FAKES_DIR "/fake_bluetoothd.py"));
        QString error;
        QVERIFY2(rig->start(&error), qPrintable(error));
        // The application finds Bluetooth on the system bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", rig->address().toUtf8());
    }
    void cleanupTestCase() { rig.reset(); }

    void closingTheWindowRejectsAWaitingPhone()
    {
        AppWindow app;
        openOnTheStartScreen(app);
        PhonePairingService *pairing = app.services().pairing();

        // A phone says hello and proves the app; the sheet asks for approval.
        Phone phone(*rig, QStringLiteral("Pixel 8"));
        phone.hello();
        QTRY_COMPARE_WITH_TIMEOUT(phone.receive(), 1, 10000);
        phone.auth();
        QTRY_COMPARE_WITH_TIMEOUT(pairing->phaseKind(), PhonePairingService::PhaseKind::awaitingApproval, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(app.root().pairingSheetShown(), 5000);

        QSignalSpy finished(&app.quit(), &AppQuit::finished);
        app.window()->close();
        QTRY_COMPARE_WITH_TIMEOUT(phone.receive(), 2, 10000);
        QCOMPARE(phone.received.at(1).value("t").toString(), QStringLiteral("reject"));
        QCOMPARE(pairing->phaseKind(), PhonePairingService::PhaseKind::idle);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);

        // The closed window stays closed, whoever asks for attention; a phone that comes while the
        // application winds down is declined.
        app.services().attention().bringToFront();
        QCoreApplication::processEvents();
        QVERIFY(!app.window()->isVisible());
        QSignalSpy phases(pairing, &PhonePairingService::phaseChanged);
        Phone late(*rig, QStringLiteral("Galaxy"));
        late.hello();
        QTRY_COMPARE_WITH_TIMEOUT(late.receive(), 1, 10000);
        QCOMPARE(late.received.first(),
                 (QJsonObject{{"t", "reject"}, {"msg", "The connection was declined on the Mac."}}));
        QCOMPARE(phases.size(), 0);
        QVERIFY(!app.root().pairingSheetShown());
        QVERIFY(!app.window()->isVisible());
    }

    // Quitting closes every window of ours, a file picker's too, and none comes up while it winds down.
    void quittingClosesEveryWindow()
    {
        AppWindow app;
        openOnTheStartScreen(app);
        app.services().room()->goLive();
        QTRY_COMPARE_WITH_TIMEOUT(app.root().phase(), RootController::Phase::Room, 10000);
        QQuickItem *roomView = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(roomView = findItem(app.window()->contentItem(), QStringLiteral("roomView")), 10000);
        const auto shownPicker = [] {
            for (QWindow *window : QGuiApplication::topLevelWindows())
                if (window->objectName() == QLatin1String("filePickerWindow") && window->isVisible())
                    return true;
            return false;
        };
        QVERIFY(QMetaObject::invokeMethod(roomView, "pickFiles"));
        QTRY_VERIFY_WITH_TIMEOUT(shownPicker(), 10000);

        QSignalSpy finished(&app.quit(), &AppQuit::finished);
        app.window()->close();
        QTRY_VERIFY_WITH_TIMEOUT(!shownPicker(), 5000);
        QVERIFY(!roomView->property("isPickingFiles").toBool());
        // A picker asked for now does not stay on screen: it closes, so it answers with no files.
        QVERIFY(QMetaObject::invokeMethod(roomView, "pickFiles"));
        QVERIFY(roomView->property("isPickingFiles").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!roomView->property("isPickingFiles").toBool(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        for (QWindow *window : QGuiApplication::topLevelWindows())
            QVERIFY2(!window->isVisible(), qPrintable(window->objectName()));
    }

    // Quitting from either screen ends the room and the scan and starts neither again: the window keeps
    // its screen rather than making a start screen that would ask for a standby room.
    void quittingStartsNothingNew_data()
    {
        QTest::addColumn<bool>("live");
        QTest::newRow("start screen") << false;
        QTest::newRow("live room") << true;
    }
    void quittingStartsNothingNew()
    {
        QFETCH(bool, live);
        AppWindow app;
        openOnTheStartScreen(app);
        RoomStore *room = app.services().room();
        if (live) {
            room->goLive();
            QTRY_COMPARE_WITH_TIMEOUT(app.root().phase(), RootController::Phase::Room, 10000);
            // The start screen goes once it has faded out, and its scan with it.
            QTRY_VERIFY_WITH_TIMEOUT(!rig->stats().value(QStringLiteral("discovering")).toBool(), 10000);
        }
        const RootController::Phase phase = app.root().phase();
        const int scans = rig->stats().value(QStringLiteral("discovery_starts")).toInt();
        QSignalSpy states(room, &RoomStore::stateChanged);

        QSignalSpy finished(&app.quit(), &AppQuit::finished);
        app.window()->close();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!rig->stats().value(QStringLiteral("discovering")).toBool(), 10000);
        // Longer than a change of screens takes, on a loaded machine too.
        QTest::qWait(1500);
        QCOMPARE(app.root().phase(), phase);
        QCOMPARE(room->state(), RoomStore::State::idle);
        QCOMPARE(states.size(), 1);
        QVERIFY(!room->hasInvite());
        QCOMPARE(rig->stats().value(QStringLiteral("discovery_starts")).toInt(), scans);
        QVERIFY(!rig->stats().value(QStringLiteral("discovering")).toBool());
    }
};

QTEST_MAIN(TestAppQuit)
#include "appquit_test.moc"
