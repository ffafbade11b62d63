// The application's window closed while a phone waits for approval: the phone is told no through the
// fake bluetoothd, as closing the pairing sheet tells it, and the quit finishes.

#include "app/AppWindow.h"
#include "bluetooth/PhonePairingProtocol.h"
#include "bluetooth/PhonePairingService.h"
#include "common/FakeBluezRig.h"
#include "config/BuildConfig.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

class TestAppQuit : public QObject
{
    Q_OBJECT

private slots:
    void closingTheWindowRejectsAWaitingPhone()
    {
        qDBusRegisterMetaType<QList<QByteArray>>();
        FakeBluezRig rig(QStringLiteral(TL_FAKES_DIR "/fake_bluetoothd.py"));
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        // The application finds Bluetooth on the system bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", rig.address().toUtf8());

        AppWindow app;
        QVERIFY(app.load());
        QVERIFY(QTest::qWaitForWindowExposed(app.window()));
        PhonePairingService *pairing = app.services().pairing();
        QTRY_COMPARE_WITH_TIMEOUT(pairing->bluetooth(), PhonePairingService::BluetoothStatus::advertising, 15000);
        // The start screen, with its standby room and the nearby-phone scanner, is where phones pair; a
        // phone can write only once the service is registered, which the status does not wait for.
        QTRY_COMPARE_WITH_TIMEOUT(app.root().phase(), RootController::Phase::Start, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.stats().value(QStringLiteral("app_registered")).toBool(), 10000);

        // A phone says hello and proves the app; the sheet asks for approval.
        const QString device =
            qvariant_cast<QDBusObjectPath>(rig.control("AddDevice", {QStringLiteral("Pixel 8")}).arguments().value(0)).path();
        PhonePairingProtocol::Reassembler reassembler;
        QList<QJsonObject> received;
        const auto receive = [&] {
            const QDBusMessage reply = rig.control("TakeNotifications", {QVariant::fromValue(QDBusObjectPath(device))});
            for (const QByteArray &chunk : qdbus_cast<QList<QByteArray>>(reply.arguments().value(0)))
                if (auto message = reassembler.append(chunk))
                    received.append(QJsonDocument::fromJson(*message).object());
            return received.size();
        };
        const auto send = [&](const QJsonObject &message) {
            rig.control("PhoneSend", {QVariant::fromValue(QDBusObjectPath(device)),
                                      QJsonDocument(message).toJson(QJsonDocument::Compact),
                                      QVariant::fromValue(quint16(185))});
        };
        auto key = *PhonePairingProtocol::KeyAgreement::generate();
        send({{"t", "hello"}, {"app", "com.example.myapplication"}, {"v", 1}, {"name", "Pixel 8"},
              {"pub", QString::fromLatin1(key.publicKeyDer().toBase64())}});
        QTRY_COMPARE_WITH_TIMEOUT(receive(), 1, 10000);
        const QByteArray macKey = QByteArray::fromBase64(received.first().value("pub").toString().toLatin1());
        const QByteArray salt = QByteArray::fromBase64(received.first().value("salt").toString().toLatin1());
        const QByteArray proof = PhonePairingProtocol::appProof("android", key.publicKeyDer(), macKey, salt,
                                                                QByteArray(BuildConfig::appKey));
        send({{"t", "auth"}, {"proof", QString::fromLatin1(proof.toBase64())}});
        QTRY_COMPARE_WITH_TIMEOUT(pairing->phaseKind(), PhonePairingService::PhaseKind::awaitingApproval, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(app.root().pairingSheetShown(), 5000);

        QSignalSpy finished(&app.quit(), &AppQuit::finished);
        app.window()->close();
        QTRY_COMPARE_WITH_TIMEOUT(receive(), 2, 10000);
        QCOMPARE(received.at(1).value("t").toString(), QStringLiteral("reject"));
        QCOMPARE(pairing->phaseKind(), PhonePairingService::PhaseKind::idle);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    }
};

QTEST_MAIN(TestAppQuit)
#include "appquit_test.moc"
