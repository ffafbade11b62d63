#include "bluetooth/BluezPhoneCentral.h"
#include "bluetooth/NearbyPhonesScanner.h"
#include "bluetooth/PhonePairingProtocol.h"
#include "common/FakeBluezRig.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using InviteKind = NearbyPhonesScanner::InviteState::Kind;

namespace {
struct Write
{
    QByteArray value;
    QString type;
};
const QDBusArgument &operator>>(const QDBusArgument &arg, Write &write)
{
    arg.beginStructure();
    arg >> write.value >> write.type;
    arg.endStructure();
    return arg;
}
QDBusArgument &operator<<(QDBusArgument &arg, const Write &write)
{
    arg.beginStructure();
    arg << write.value << write.type;
    arg.endStructure();
    return arg;
}
} // namespace
Q_DECLARE_METATYPE(Write)

class TestNearbyPhones : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBluezRig> rig;
    std::unique_ptr<NearbyPhonesScanner> scanner;

    NearbyPhonesScanner::Timing timing()
    {
        NearbyPhonesScanner::Timing t;
        t.pruneInterval = 200ms;
        t.expiry = 1500ms;
        t.inviteTimeout = 3000ms;
        t.sentLinger = 800ms;
        return t;
    }

    QString addPhone(const QString &name, int rssi = -50, int mtu = 185, bool advertising = true)
    {
        const QDBusMessage reply = rig->control("AddPhone", {name, QVariant::fromValue(qint16(rssi)), mtu});
        const QString id = qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
        if (advertising)
            setAdvertising(id, true);
        return id;
    }
    void setAdvertising(const QString &id, bool on)
    {
        rig->control("SetAdvertising", {QVariant::fromValue(QDBusObjectPath(id)), on});
    }
    void setBehaviour(const QString &id, const QVariantMap &behaviour)
    {
        rig->control("SetBehaviour", {QVariant::fromValue(QDBusObjectPath(id)), behaviour});
    }
    QList<Write> writes(const QString &id)
    {
        const QDBusMessage reply = rig->control("PhoneWrites", {QVariant::fromValue(QDBusObjectPath(id))});
        return qdbus_cast<QList<Write>>(reply.arguments().value(0));
    }
    bool listed(const QString &id) const
    {
        const auto &phones = scanner->phones();
        return std::any_of(phones.begin(), phones.end(), [&](const auto &p) { return p.id == id; });
    }
    const NearbyPhonesScanner::Phone *phone(const QString &id) const
    {
        for (const auto &p : scanner->phones()) {
            if (p.id == id)
                return &p;
        }
        return nullptr;
    }
    std::optional<NearbyPhonesScanner::InviteState> invite(const QString &id) const
    {
        const auto it = scanner->invites().constFind(id);
        if (it == scanner->invites().constEnd())
            return std::nullopt;
        return *it;
    }

private slots:
    void initTestCase()
    {
        qDBusRegisterMetaType<Write>();
        qDBusRegisterMetaType<QList<Write>>();
    }

    void startScanner(const NearbyPhonesScanner::Timing &t)
    {
        FakeBluezRig *r = rig.get();
        scanner = std::make_unique<NearbyPhonesScanner>(
            [r] { return std::make_unique<BluezPhoneCentral>(r->bus(), 400ms); }, t);
        scanner->startScanning();
        QTRY_COMPARE_WITH_TIMEOUT(scanner->bluetooth(), NearbyPhonesScanner::BluetoothStatus::on, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rig->stats().value("discovering").toBool(), 10000);
    }

    void init()
    {
        rig = std::make_unique<FakeBluezRig>(QStringLiteral(TL_FAKES_DIR "/fake_bluetoothd.py"));
        QString error;
        QVERIFY2(rig->start(&error), qPrintable(error));
        startScanner(timing());
    }

    void cleanup()
    {
        scanner.reset();
        rig.reset();
    }

    void defaultsAndMessage()
    {
        const auto &t = NearbyPhonesScanner::defaultTiming();
        QCOMPARE(t.pruneInterval, 2000ms);
        QCOMPARE(t.expiry, 8000ms);
        QCOMPARE(t.inviteTimeout, 20000ms);
        QCOMPARE(t.sentLinger, 60000ms);
        const QByteArray message = NearbyPhonesScanner::inviteMessage(R"({"host":"a/b","port":9898})", "Studio");
        const QJsonObject object = QJsonDocument::fromJson(message).object();
        QCOMPARE(object, (QJsonObject{{"t", "macinvite"}, {"v", 1}, {"name", "Studio"},
                                      {"code", R"({"host":"a/b","port":9898})"}}));
    }

    void listsAdvertisingPhonesWithoutFlicker()
    {
        const QVariantMap stats = rig->stats();
        QCOMPARE(stats.value("filter_uuids").toStringList(), QStringList{BluezPhoneCentral::inviteServiceUUID().toLower()});
        QCOMPARE(stats.value("filter_transport").toString(), QStringLiteral("le"));

        const QString ada = addPhone("Ada's Pixel", -48);
        const QString anon = addPhone(QString(), -70);
        QTRY_VERIFY_WITH_TIMEOUT(listed(ada) && listed(anon), 10000);
        QCOMPARE(scanner->phones().first().id, ada);
        QCOMPARE(phone(ada)->name, QStringLiteral("Ada's Pixel"));
        QCOMPARE(phone(ada)->rssi, qint64(-48));
        QCOMPARE(phone(anon)->name, QStringLiteral("Phone"));
        auto *model = scanner->phonesModel();
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->data(model->index(0), NearbyPhonesModel::NameRole).toString(), QStringLiteral("Ada's Pixel"));
        QCOMPARE(model->data(model->index(0), NearbyPhonesModel::InviteStateRole).toString(), QStringLiteral("none"));

        // Two phones that stand still (same RSSI every time) stay listed for well over the expiry.
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QTest::qWait(4000);
        QCOMPARE(removed.count(), 0);

        // A signal change updates the row in place.
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        rig->control("SetRssi", {QVariant::fromValue(QDBusObjectPath(ada)), QVariant::fromValue(qint16(-60))});
        QTRY_COMPARE_WITH_TIMEOUT(phone(ada)->rssi, qint64(-60), 10000);
        QVERIFY(changed.count() >= 1);
        QCOMPARE(scanner->phones().first().id, ada);

        // A phone that goes silent is pruned after the expiry; the other stays.
        setAdvertising(anon, false);
        QTRY_VERIFY_WITH_TIMEOUT(!listed(anon), 10000);
        QVERIFY(listed(ada));
    }

    void radioOffEmptiesAndOnResumes()
    {
        const QString ada = addPhone("Ada");
        QTRY_VERIFY_WITH_TIMEOUT(listed(ada), 10000);
        rig->control("SetPowered", {false});
        QTRY_COMPARE_WITH_TIMEOUT(scanner->bluetooth(), NearbyPhonesScanner::BluetoothStatus::off, 10000);
        QVERIFY(scanner->phones().isEmpty());
        rig->control("SetPowered", {true});
        QTRY_COMPARE_WITH_TIMEOUT(scanner->bluetooth(), NearbyPhonesScanner::BluetoothStatus::on, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(listed(ada), 10000);
    }

    void inviteIsWrittenInChunks_data()
    {
        QTest::addColumn<int>("mtu");
        QTest::addColumn<int>("maxChunk");
        QTest::newRow("roomy link") << 185 << 182;
        QTest::newRow("tiny link, 20-byte floor") << 15 << 20;
    }
    void inviteIsWrittenInChunks()
    {
        QFETCH(int, mtu);
        QFETCH(int, maxChunk);
        const QString ada = addPhone("Ada", -50, mtu);
        QTRY_VERIFY_WITH_TIMEOUT(listed(ada), 10000);
        const QString code = QStringLiteral(R"({"port":9898,"pk":"AAECAwQFBgcICQoLDA0ODw==","hosts":["192.168.1.20"],"room":")")
            + QString(300, QLatin1Char('r')) + QStringLiteral(R"("})");
        scanner->invite(ada, code, "Studio");
        QCOMPARE(invite(ada)->kind, InviteKind::sending);
        QTRY_COMPARE_WITH_TIMEOUT(invite(ada).value_or(NearbyPhonesScanner::InviteState{}).kind, InviteKind::sent, 10000);

        const auto written = writes(ada);
        QVERIFY(written.size() >= 2);
        PhonePairingProtocol::Reassembler reassembler;
        std::optional<QByteArray> message;
        for (const Write &w : written) {
            QCOMPARE(w.type, QStringLiteral("request"));
            QVERIFY(w.value.size() <= maxChunk);
            QVERIFY(!message);
            message = reassembler.append(w.value);
        }
        QCOMPARE(message, NearbyPhonesScanner::inviteMessage(code, "Studio"));
        // The link is let go, and the "sent" mark goes after its time.
        QTRY_VERIFY_WITH_TIMEOUT(!rig->control("IsConnected", {QVariant::fromValue(QDBusObjectPath(ada))})
                                      .arguments().value(0).toBool(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!invite(ada), 10000);
    }

    void inviteFailures_data()
    {
        QTest::addColumn<QVariantMap>("behaviour");
        QTest::addColumn<QString>("message");
        QTest::newRow("write refused") << QVariantMap{{"write", "fail"}}
                                       << "The invitation didn\u2019t reach the phone. Try again.";
        QTest::newRow("no invite service") << QVariantMap{{"service", false}} << "This phone needs the latest Tandemleaf.";
        QTest::newRow("connection fails") << QVariantMap{{"connect", "fail"}}
                                          << "Couldn\u2019t reach this phone. Keep it close and try again.";
        QTest::newRow("no answer") << QVariantMap{{"connect", "hang"}} << "Ada didn\u2019t answer. Keep it close and try again.";
    }
    void inviteFailures()
    {
        QFETCH(QVariantMap, behaviour);
        QFETCH(QString, message);
        const QString ada = addPhone("Ada");
        setBehaviour(ada, behaviour);
        QTRY_VERIFY_WITH_TIMEOUT(listed(ada), 10000);
        scanner->invite(ada, "{}", "Studio");
        QTRY_COMPARE_WITH_TIMEOUT(invite(ada).value_or(NearbyPhonesScanner::InviteState{}),
                                  (NearbyPhonesScanner::InviteState{InviteKind::failed, message}), 10000);
        auto *model = scanner->phonesModel();
        QCOMPARE(model->data(model->index(0), NearbyPhonesModel::InviteMessageRole).toString(), message);
        // The failure stays on show.
        QTest::qWait(1000);
        QCOMPARE(invite(ada)->kind, InviteKind::failed);
    }

    void sendingPhoneIsKeptAndSecondTapIgnored()
    {
        // An invite timeout far beyond the wait below, so a slow machine cannot end the invite first.
        scanner.reset();
        NearbyPhonesScanner::Timing t = timing();
        t.inviteTimeout = 30000ms;
        startScanner(t);
        const QString ada = addPhone("Ada");
        setBehaviour(ada, {{"connect", "hang"}});
        QTRY_VERIFY_WITH_TIMEOUT(listed(ada), 10000);
        scanner->invite(ada, "{}", "Studio");
        scanner->invite(ada, "{}", "Studio");
        QTRY_COMPARE_WITH_TIMEOUT(rig->stats().value("connect_calls").toInt(), 1, 10000);
        // Silent, but its invite is under way: it stays listed past the expiry.
        setAdvertising(ada, false);
        QTest::qWait(2200);
        QVERIFY(listed(ada));
        QCOMPARE(rig->stats().value("connect_calls").toInt(), 1);
    }

    void stopDuringInviteClearsEverything()
    {
        const QString ada = addPhone("Ada");
        setBehaviour(ada, {{"connect", "hang"}});
        QTRY_VERIFY_WITH_TIMEOUT(listed(ada), 10000);
        scanner->invite(ada, "{}", "Studio");
        QTRY_COMPARE_WITH_TIMEOUT(rig->stats().value("connect_calls").toInt(), 1, 10000);
        scanner->stopScanning();
        QVERIFY(scanner->phones().isEmpty());
        QVERIFY(scanner->invites().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(rig->stats().value("disconnect_calls").toInt(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!rig->stats().value("discovering").toBool(), 10000);
        // The cancelled connection's report and the old timeout change nothing.
        QTest::qWait(3500);
        QVERIFY(scanner->invites().isEmpty());
        QVERIFY(scanner->phones().isEmpty());
    }

    void inviteToUnknownPhoneDoesNothing()
    {
        scanner->invite("/org/bluez/hci0/dev_00_00_00_00_00_00", "{}", "Studio");
        QVERIFY(scanner->invites().isEmpty());
        NearbyPhonesScanner idle([] { return std::unique_ptr<PhoneCentral>(); });
        idle.invite("x", "{}", "Studio");
        QVERIFY(idle.invites().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestNearbyPhones)
#include "tst_nearbyphones.moc"
