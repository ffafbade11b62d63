#include "bluetooth/BluezPhoneCentral.h"
#include "bluetooth/NearbyPhonesScanner.h"
#include "bluetooth/PhonePairingProtocol.h"
#include "common/FakeBluezRig.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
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

char *toString(const NearbyPhonesScanner::InviteState &state)
{
    static const char *const kinds[] = {"failed", "sending", "sent"};
    const QByteArray text = QByteArray(kinds[int(state.kind)])
        + (state.message.isEmpty() ? QByteArray() : "(" + state.message.toUtf8() + ")");
    return qstrdup(text.constData());
}

class TestNearbyPhones : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBluezRig> rig;
    std::unique_ptr<NearbyPhonesScanner> scanner;
    QPointer<BluezPhoneCentral> central; // the scanner's own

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
    void control(const QString &method, const QString &id, const QVariantList &args = {})
    {
        const QDBusMessage reply = rig->control(method, QVariantList{QVariant::fromValue(QDBusObjectPath(id))} + args);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }
    bool isConnected(const QString &id)
    {
        return rig->control("IsConnected", {QVariant::fromValue(QDBusObjectPath(id))}).arguments().value(0).toBool();
    }
    int disconnectCalls() { return rig->stats().value("disconnect_calls").toInt(); }
    NearbyPhonesScanner::InviteState inviteOf(const QString &id) const
    {
        return invite(id).value_or(NearbyPhonesScanner::InviteState{InviteKind::failed, "no invite"});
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

    // `onFirstAdapter`: wait for discovery on hci0 too.
    void startScanner(const NearbyPhonesScanner::Timing &t, bool onFirstAdapter = true)
    {
        FakeBluezRig *r = rig.get();
        scanner = std::make_unique<NearbyPhonesScanner>(
            [this, r] {
                auto made = std::make_unique<BluezPhoneCentral>(r->bus(), 400ms);
                central = made.get();
                return made;
            },
            t);
        scanner->startScanning();
        QTRY_COMPARE_WITH_TIMEOUT(scanner->bluetooth(), NearbyPhonesScanner::BluetoothStatus::on, 10000);
        if (onFirstAdapter)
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

    // The scan runs on an adapter that is on, not on the first one: hci0 is off at the start; when hci1, in use,
    // loses power while hci0 is on, the scan moves there.
    void scansOnAPoweredAdapter()
    {
        scanner.reset();
        rig->control("SetAdapterPowered", {QStringLiteral("hci0"), false});
        rig->control("AddAdapter", {QStringLiteral("hci1"), true});
        startScanner(timing(), false);
        const QString ada = addPhone("Ada");
        QVERIFY(ada.startsWith("/org/bluez/hci1/"));
        QTRY_VERIFY_WITH_TIMEOUT(listed(ada), 10000);

        rig->control("SetAdapterPowered", {QStringLiteral("hci0"), true});
        rig->control("SetAdapterPowered", {QStringLiteral("hci1"), false});
        QTRY_VERIFY_WITH_TIMEOUT(rig->stats().value("discovering").toBool(), 10000);
        const QString bea = addPhone("Bea");
        QVERIFY(bea.startsWith("/org/bluez/hci0/"));
        QTRY_VERIFY_WITH_TIMEOUT(listed(bea), 10000);
        QCOMPARE(scanner->bluetooth(), NearbyPhonesScanner::BluetoothStatus::on);
    }

    // A crowd of advertisers: the strongest few dozen are listed, a stronger newcomer takes the weakest one's
    // place, and phones whose device objects go leave at once (long before they would expire), with nothing
    // kept for them by the scanner or the central.
    void crowdIsBoundedAndForgotten()
    {
        scanner.reset();
        NearbyPhonesScanner::Timing t = timing();
        t.expiry = 600s;
        startScanner(t);
        const QDBusMessage crowd = rig->control("AddAdvertisers", {60u, QVariant::fromValue(qint16(-30)),
                                                                   QVariant::fromValue(qint16(-89))});
        QList<QDBusObjectPath> paths = qdbus_cast<QList<QDBusObjectPath>>(crowd.arguments().value(0));
        QCOMPARE(paths.size(), 60);
        // The last comer, and the strongest: once it is listed every other one has been heard.
        const QString strong = addPhone("Strong", -20);
        paths.append(QDBusObjectPath(strong));
        QTRY_VERIFY_WITH_TIMEOUT(listed(strong), 10000);
        QCOMPARE(scanner->phoneCount(), NearbyPhonesScanner::maxPhones);
        for (const auto &p : scanner->phones())
            QVERIFY2(p.rssi >= -60, qPrintable(p.name + " at " + QString::number(p.rssi)));
        QCOMPARE(scanner->peripheralCount(), NearbyPhonesScanner::maxPhones);
        QCOMPARE(central->deviceCount(), 61);

        const QDBusMessage reply = rig->control("RemoveDevices", {QVariant::fromValue(paths)});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QTRY_COMPARE_WITH_TIMEOUT(central->deviceCount(), 0, 10000);
        QCOMPARE(scanner->phoneCount(), 0);
        QCOMPARE(scanner->peripheralCount(), 0);
    }

    // A tapped phone keeps its place in a full list while its invite's result is on show, however weak it gets:
    // the user is reading "Try again" (or "Sent") beside it.
    void invitedPhoneKeepsItsPlaceInAFullList_data()
    {
        QTest::addColumn<QVariantMap>("behaviour");
        QTest::addColumn<InviteKind>("result");
        QTest::newRow("failed") << QVariantMap{{"connect", "fail"}} << InviteKind::failed;
        QTest::newRow("sent") << QVariantMap{} << InviteKind::sent;
    }
    void invitedPhoneKeepsItsPlaceInAFullList()
    {
        QFETCH(QVariantMap, behaviour);
        QFETCH(InviteKind, result);
        scanner.reset();
        NearbyPhonesScanner::Timing t = timing();
        t.expiry = 600s;
        t.sentLinger = 600s;
        startScanner(t);
        const QString ada = addPhone("Ada", -40);
        setBehaviour(ada, behaviour);
        rig->control("AddAdvertisers", {uint(NearbyPhonesScanner::maxPhones - 1), QVariant::fromValue(qint16(-45)),
                                        QVariant::fromValue(qint16(-60))});
        QTRY_COMPARE_WITH_TIMEOUT(scanner->phoneCount(), NearbyPhonesScanner::maxPhones, 10000);
        QVERIFY(listed(ada));
        scanner->invite(ada, "{}", "Studio");
        QTRY_COMPARE_WITH_TIMEOUT(invite(ada).value_or(NearbyPhonesScanner::InviteState{}).kind, result, 10000);

        control("SetRssi", ada, {QVariant::fromValue(qint16(-95))});
        QTRY_VERIFY_WITH_TIMEOUT(phone(ada) && phone(ada)->rssi == -95, 10000);
        const QString newcomer = addPhone("Newcomer", -20);
        QTRY_VERIFY_WITH_TIMEOUT(listed(newcomer), 10000);
        QCOMPARE(scanner->phoneCount(), NearbyPhonesScanner::maxPhones);
        QVERIFY(listed(ada));
        QCOMPARE(invite(ada)->kind, result);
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

    // A phone the system is connected to (one pairing with this machine, say) is used for the invite, but its link
    // is not ours to drop: neither the finished invite nor leaving the start screen sends it Disconnect.
    void systemLinkIsNeverDropped()
    {
        // Connected before it is heard, so the scanner knows of the link once it lists the phone.
        const QString ada = addPhone("Ada", -50, 185, false);
        control("SystemConnect", ada);
        setAdvertising(ada, true);
        const QString bea = addPhone("Bea");
        QTRY_VERIFY_WITH_TIMEOUT(listed(ada) && listed(bea), 10000);

        scanner->invite(ada, "{}", "Studio");
        QTRY_COMPARE_WITH_TIMEOUT(inviteOf(ada).kind, InviteKind::sent, 10000);
        QCOMPARE(writes(ada).size(), 1);
        // Bea's invite runs over a connection of our own, still being made when the screen goes.
        setBehaviour(bea, {{"connect", "hang"}});
        scanner->invite(bea, "{}", "Studio");
        QTRY_COMPARE_WITH_TIMEOUT(rig->stats().value("connect_calls").toInt(), 2, 10000);
        scanner->stopScanning();
        QTRY_COMPARE_WITH_TIMEOUT(disconnectCalls(), 1, 10000);
        QVERIFY(isConnected(ada));
        QTest::qWait(500);
        QCOMPARE(disconnectCalls(), 1);
        QVERIFY(isConnected(ada));
    }

    // Reports that arrive after an invite timed out change nothing: it keeps its timeout text, and a late write
    // response never marks it sent.
    void lateReportsAfterTimeout_data()
    {
        QTest::addColumn<bool>("systemLink");
        QTest::addColumn<QVariantMap>("behaviour");
        QTest::addColumn<QString>("release"); // control method that answers the held call, or empty
        QTest::addColumn<bool>("succeed");
        // Our own link: the timeout disconnects it, which fails the write still waiting for its response.
        QTest::newRow("write fails with the link") << false << QVariantMap{{"write", "hang"}} << QString() << false;
        QTest::newRow("late write response") << true << QVariantMap{{"write", "hang"}} << "ReleaseWrites" << true;
        QTest::newRow("late write error") << true << QVariantMap{{"write", "hang"}} << "ReleaseWrites" << false;
        QTest::newRow("late connection") << true << QVariantMap{{"connect", "hang"}} << "ReleaseConnect" << true;
    }
    void lateReportsAfterTimeout()
    {
        QFETCH(bool, systemLink);
        QFETCH(QVariantMap, behaviour);
        QFETCH(QString, release);
        QFETCH(bool, succeed);
        const QString ada = addPhone("Ada", -50, 23, false); // 20-byte chunks: the invite takes many
        if (systemLink)
            control("SystemConnect", ada);
        setAdvertising(ada, true);
        QTRY_VERIFY_WITH_TIMEOUT(listed(ada), 10000);
        setBehaviour(ada, behaviour);
        QSignalSpy connected(central.data(), &PhoneCentral::connected);
        QSignalSpy written(central.data(), &PhoneCentral::chunkWritten);

        scanner->invite(ada, QString(200, QLatin1Char('c')), "Studio");
        const NearbyPhonesScanner::InviteState timedOut{InviteKind::failed,
                                                        "Ada didn’t answer. Keep it close and try again."};
        QTRY_COMPARE_WITH_TIMEOUT(inviteOf(ada), timedOut, 10000);

        if (!release.isEmpty())
            control(release, ada, {succeed});
        if (behaviour.contains("write"))
            QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 10000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
        // Room for any further step a stale report might set off.
        QTest::qWait(1000);
        QCOMPARE(inviteOf(ada), timedOut);
        QVERIFY(writes(ada).size() <= 1);
    }

    // An ended invite's connection is cancelled, but the cancelled Connect reports its error late, when the next
    // invite to the same phone is already connecting: that error is the old attempt's and must not fail the new
    // invite.
    void lateErrorOfCancelledConnectLeavesNewInvite()
    {
        scanner.reset();
        NearbyPhonesScanner::Timing t = timing();
        t.inviteTimeout = 60000ms; // only the reports below may end an invite
        startScanner(t);
        const QString ada = addPhone("Ada");
        QTRY_VERIFY_WITH_TIMEOUT(listed(ada), 10000);
        setBehaviour(ada, {{"connect", "hang"}, {"cancel_delay_ms", 2000}});
        scanner->invite(ada, "{}", "Studio");
        QTRY_COMPARE_WITH_TIMEOUT(rig->stats().value("connect_calls").toInt(), 1, 10000);
        // Leaving the start screen ends the invite and cancels its connection; coming back, the user taps again
        // once the phone is listed again.
        scanner->stopScanning();
        QTRY_COMPARE_WITH_TIMEOUT(disconnectCalls(), 1, 10000);
        scanner->startScanning();
        QTRY_VERIFY_WITH_TIMEOUT(listed(ada), 10000);
        scanner->invite(ada, "{}", "Studio");
        QTRY_COMPARE_WITH_TIMEOUT(rig->stats().value("connect_calls").toInt(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(rig->stats().value("cancelled_connects").toInt(), 1, 10000);
        // The error reply is ahead of the answer above: a few turns of the loop deliver it.
        QTest::qWait(300);
        QCOMPARE(inviteOf(ada).kind, InviteKind::sending);

        control("ReleaseConnect", ada, {true});
        QTRY_COMPARE_WITH_TIMEOUT(inviteOf(ada).kind, InviteKind::sent, 10000);
        QCOMPARE(writes(ada).size(), 1);
    }

    // A phone invited again while its sent mark shows: the new mark shows for its full time, not only for what was
    // left of the earlier one's.
    void sentAgainShowsForItsFullTime()
    {
        scanner.reset();
        NearbyPhonesScanner::Timing t = timing();
        t.sentLinger = 3000ms;
        t.expiry = 600s;
        startScanner(t);
        const QString ada = addPhone("Ada");
        QTRY_VERIFY_WITH_TIMEOUT(listed(ada), 10000);
        QElapsedTimer clock;
        clock.start();
        QList<std::pair<qint64, std::optional<NearbyPhonesScanner::InviteState>>> changes;
        QObject watch; // ends the connection with this function
        connect(scanner.get(), &NearbyPhonesScanner::invitesChanged, &watch,
                [&] { changes.append({clock.elapsed(), invite(ada)}); });
        scanner->invite(ada, "{}", "Studio");
        QTRY_COMPARE_WITH_TIMEOUT(inviteOf(ada).kind, InviteKind::sent, 10000);
        QTest::qWait(1500);
        scanner->invite(ada, "{}", "Studio");
        QTRY_VERIFY_WITH_TIMEOUT(invite(ada) && invite(ada)->kind == InviteKind::sent && changes.size() == 4, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!invite(ada), 10000);
        QCOMPARE(changes.size(), 5);
        const qint64 shown = changes.at(4).first - changes.at(3).first;
        // Timers may fire a little early, never this early.
        QVERIFY2(shown >= 2700, qPrintable(QString::number(shown)));
    }

    // An invite that timed out on a link the system keeps still has a question out (a chunk write, or the service
    // look-up). Its answer comes while the retry is under way and must not pass for the retry's own: taken for the
    // retry's first write, it keeps the retry one chunk ahead, so the retry would show sent before its last chunk is
    // answered, and stay sent when the phone refuses that chunk.
    void answerOfAnEarlierAttemptIsDropped_data()
    {
        QTest::addColumn<bool>("heldWrite"); // else the service look-up is held
        QTest::addColumn<NearbyPhonesScanner::InviteState>("result");
        QTest::newRow("chunk write, last chunk refused")
            << true << NearbyPhonesScanner::InviteState{InviteKind::failed, "The invitation didn\u2019t reach the phone. Try again."};
        QTest::newRow("service look-up") << false << NearbyPhonesScanner::InviteState{InviteKind::sent, {}};
    }
    void answerOfAnEarlierAttemptIsDropped()
    {
        QFETCH(bool, heldWrite);
        QFETCH(NearbyPhonesScanner::InviteState, result);
        scanner.reset();
        NearbyPhonesScanner::Timing t = timing();
        t.inviteTimeout = 5000ms; // the retry must end by its answers alone
        t.sentLinger = 60000ms;
        t.expiry = 600s; // a linked phone's sightings stop; it stays listed for the retry
        startScanner(t);
        const QString ada = addPhone("Ada", -50, 23, false); // 20-byte chunks
        control("SystemConnect", ada);
        setAdvertising(ada, true);
        QTRY_VERIFY_WITH_TIMEOUT(listed(ada), 10000);
        if (heldWrite)
            setBehaviour(ada, {{"write", "hang"}});
        else
            rig->control("HoldLookups", {true});
        const QString code(200, QLatin1Char('c'));
        const QList<QByteArray> chunks = PhonePairingProtocol::chunk(NearbyPhonesScanner::inviteMessage(code, "Studio"), 20);
        QCOMPARE(chunks.size(), 14);

        scanner->invite(ada, code, "Studio");
        QTRY_COMPARE_WITH_TIMEOUT(inviteOf(ada).kind, InviteKind::failed, 15000);
        QCOMPARE(inviteOf(ada).message, QStringLiteral("Ada didn\u2019t answer. Keep it close and try again."));
        QVERIFY(isConnected(ada));

        scanner->invite(ada, code, "Studio");
        if (heldWrite) {
            // The retry's first chunk waits behind the old one; the phone answers both, the old one first.
            QTRY_COMPARE_WITH_TIMEOUT(rig->stats().value("held_writes").toInt(), 2, 10000);
            setBehaviour(ada, {{"write", "refuse_last"}});
            control("ReleaseWrites", ada, {true});
        } else {
            // The old look-up answers first, and with an error: taken for the retry's, the service would be missing.
            QTRY_COMPARE_WITH_TIMEOUT(rig->stats().value("held_lookups").toInt(), 2, 10000);
            rig->control("HoldLookups", {false});
            rig->control("ReleaseLookups", {1u, false});
            rig->control("ReleaseLookups", {1u, true});
        }
        QTRY_VERIFY_WITH_TIMEOUT(inviteOf(ada).kind != InviteKind::sending, 10000);
        QCOMPARE(inviteOf(ada), result);
        // The retry wrote every chunk once, in order (a refused one is not kept by the phone).
        QList<QByteArray> expected = heldWrite ? chunks.mid(0, 1) + chunks.mid(0, 13) : chunks;
        QList<QByteArray> got;
        for (const Write &w : writes(ada))
            got.append(w.value);
        QCOMPARE(got, expected);
        // Nothing comes late to change the result.
        QTest::qWait(500);
        QCOMPARE(inviteOf(ada), result);
    }

    // A look-up answered after the phone's device object went does not bring the device back.
    void lookUpAnswerAfterDeviceWentKeepsNothing()
    {
        scanner.reset();
        NearbyPhonesScanner::Timing t = timing();
        t.inviteTimeout = 60000ms; // only the look-up's answer may end the invite
        startScanner(t);
        const QString ada = addPhone("Ada");
        QTRY_VERIFY_WITH_TIMEOUT(listed(ada), 10000);
        rig->control("HoldLookups", {true});
        scanner->invite(ada, "{}", "Studio");
        QTRY_COMPARE_WITH_TIMEOUT(rig->stats().value("held_lookups").toInt(), 1, 10000);
        control("RemoveDevice", ada);
        QTRY_COMPARE_WITH_TIMEOUT(central->deviceCount(), 0, 10000);
        rig->control("HoldLookups", {false});
        rig->control("ReleaseLookups", {1u, true});
        QTRY_COMPARE_WITH_TIMEOUT(inviteOf(ada), (NearbyPhonesScanner::InviteState{InviteKind::failed,
                                                  "This phone needs the latest Tandemleaf."}), 10000);
        QCOMPARE(central->deviceCount(), 0);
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
