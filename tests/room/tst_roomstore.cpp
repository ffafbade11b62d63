/*
 * Drives a RoomStore through its life as host and guest: standby rooms, going live, leaving, busy
 * ports, hotspot starts, joining and quitting. Fixture plays the platform: its callbacks and fakes
 * feed the store addresses, a name and hotspot answers, and record what the store asked for. A
 * test sets the fixture's fields, calls the store, and then reads the store's state and the
 * fixture's records. Sockets and timers are real, so tests wait on the event loop where the store
 * finishes later. One test swaps the hotspot callbacks for the real controller talking to a fake
 * NetworkManager.
 */
#include "common/FakeNetworkManager.h"
#include "platform/IdleInhibitor.h"
#include "platform/NetworkManagerDBus.h"
#include "platform/NetworkManagerMonitor.h"
#include "platform/ServiceAdvertiser.h"
#include "room/HotspotController.h"
#include "room/RoomModels.h"
#include "room/RoomRecords.h"
#include "room/RoomStore.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Records inhibitions held as tokens: active is the number held now, begun the number ever
// requested. Comparing both shows a released token as well as a needless second request.
class FakeInhibitor : public IdleInhibitor
{
public:
    struct Token : IdleInhibitor::Token
    {
        // Points into the inhibitor, so a token must be gone before the inhibitor is.
        int *active;
        explicit Token(int *a) : active(a) { ++*active; }
        ~Token() override { --*active; }
    };
    std::unique_ptr<IdleInhibitor::Token> begin(const QString &reason) override
    {
        ++begun;
        lastReason = reason;
        return std::make_unique<Token>(&active);
    }
    int active = 0;
    int begun = 0;
    QString lastReason;
};

// Keeps the last published service as name, type and port, and an empty list once it is withdrawn,
// so one field shows whether anything is advertised.
class FakeAdvertiser : public ServiceAdvertiser
{
public:
    void publish(const QString &name, const QString &type, quint16 port) override
    {
        published = {name, type, QString::number(port)};
    }
    void withdraw() override { published.clear(); }
    QStringList published;
};

// Port 0 lets the system choose a free port. The probe closes when the function returns, which
// leaves the port for the room to listen on.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

// Signals of every published property, counted.
struct NotifyCounter
{
    explicit NotifyCounter(RoomStore *store)
    {
        const QMetaObject *mo = store->metaObject();
        // Starting at propertyOffset leaves out what RoomStore inherits, such as objectName. Each
        // property gets its own spy, so a signal shared by several properties counts for all of
        // them.
        for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
            const QMetaProperty prop = mo->property(i);
            if (prop.hasNotifySignal())
                spies.emplace_back(QString::fromLatin1(prop.name()),
                                   std::make_unique<QSignalSpy>(store, prop.notifySignal()));
        }
    }
    // Names come out in the order the properties are declared, so the lists expected by the tests
    // depend on that order.
    QStringList fired() const
    {
        QStringList names;
        for (const auto &[name, spy] : spies) {
            if (spy->count())
                names.append(name);
        }
        return names;
    }
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies;
};

} // namespace

class TestRoomStore : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        // Members are destroyed in reverse order: the store, declared last, goes first, while the
        // fakes and callbacks it uses still exist.
        FakeInhibitor inhibitor;
        FakeAdvertiser advertiser;
        QList<RoomAddress> addresses{{QStringLiteral("192.168.1.20"), NetworkKind::lan},
                                     {QStringLiteral("192.168.2.1"), NetworkKind::servingHotspot}};
        bool sharingOn = false;
        QString name = QStringLiteral("Desk");
        std::function<void(std::function<void(std::optional<QString>)>)> startHotspot;
        std::function<void(std::optional<RoomHotspotDetails>)> deliverSaved;
        QStringList hotspotCalls; // "start" and "stop", in order
        bool realHotspot = false; // this machine's hotspot controller, over the shared NetworkManager monitor
        RoomTimings timings;
        std::unique_ptr<RoomStore> store;

        // timings, realHotspot and asyncLoad are read once, here; the callbacks read the other
        // fields at each call, so a test may change them while the store lives. The callbacks hold
        // this, so the fixture must stay where it is.
        RoomStore *make(bool asyncLoad = false)
        {
            timings.defaultPort = freePort();
            RoomEnvironment env;
            env.displayName = [this] { return name; };
            env.primaryAddress = [this](bool preferHotspot) -> std::optional<RoomAddress> {
                std::optional<RoomAddress> plain, hot;
                for (const RoomAddress &a : addresses) {
                    if (a.kind == NetworkKind::lan && !plain)
                        plain = a;
                    if (a.kind != NetworkKind::lan && !hot)
                        hot = a;
                }
                return preferHotspot ? (hot ? hot : plain) : (plain ? plain : hot);
            };
            env.isSharingOn = [this] { return sharingOn; };
            if (!realHotspot) {
                env.startHotspot = [this](QObject *, std::function<void(std::optional<QString>)> done) {
                    hotspotCalls.append(QStringLiteral("start"));
                    // Without a hook the start succeeds on the spot: no value means no error.
                    if (startHotspot)
                        startHotspot(std::move(done));
                    else
                        done(std::nullopt);
                };
                env.stopHotspot = [this] { hotspotCalls.append(QStringLiteral("stop")); };
            }
            env.saveHotspot = [](const QString &, const QString &, QObject *, std::function<void(bool)> done) { done(true); };
            env.clearHotspot = [] {};
            // By default the load never answers; with asyncLoad the test keeps the callback and
            // decides when saved details arrive.
            env.loadHotspot = [this, asyncLoad](QObject *, std::function<void(std::optional<RoomHotspotDetails>)> done) {
                if (asyncLoad)
                    deliverSaved = std::move(done);
            };
            env.advertiser = &advertiser;
            env.inhibitor = &inhibitor;
            store = std::make_unique<RoomStore>(std::move(env), timings);
            return store.get();
        }
    };

private slots:
    void initTestCase()
    {
        // Sends Qt's standard paths to test locations, so what is stored there stays apart from
        // the user's own data.
        QStandardPaths::setTestModeEnabled(true);
    }

    // Other tests lean on these values: eight bind retries 250 ms apart take about 2 s, and twenty
    // hotspot polls at 250 ms take about 5 s.
    void defaultTimings()
    {
        const RoomTimings t;
        QCOMPARE(t.proofTimeout, std::chrono::milliseconds(12000));
        QCOMPARE(t.bindRetryDelay, std::chrono::milliseconds(250));
        QCOMPARE(t.addressRefreshInterval, std::chrono::milliseconds(3000));
        QCOMPARE(t.hotspotPollInterval, std::chrono::milliseconds(250));
        QCOMPARE(t.hotspotPollRounds, 20);
        QCOMPARE(t.bindRetryLimit, 8);
        QCOMPARE(t.defaultPort, quint16(9898));
    }

    void standbyRoomAndModeSwitch()
    {
        Fixture f;
        RoomStore *s = f.make();
        s->ensureStandbyHosting(LinkMode::wifi);
        QCOMPARE(s->state(), RoomStore::State::hosting);
        QVERIFY(s->isStandby());
        QVERIFY(s->isHost());
        QVERIFY(!s->roomIsLive());
        QCOMPARE(s->sessionKey().size(), 16);
        QCOMPARE(s->participants().size(), 1);
        QCOMPARE(s->participants().first().id, localParticipantId());
        QCOMPARE(s->participants().first().name, QStringLiteral("Desk"));
        QVERIFY(s->participants().first().isHost);
        QCOMPARE(f.inhibitor.begun, 0);
        QCOMPARE(s->invite()->host, QStringLiteral("192.168.1.20"));
        // The address of the chosen mode leads and the other follows; the switch to hotspot below
        // reverses the two.
        QCOMPARE(s->invite()->hosts, QStringList({QStringLiteral("192.168.1.20"), QStringLiteral("192.168.2.1")}));
        QCOMPARE(s->inviteAddress(), QStringLiteral("192.168.1.20:") + QString::number(f.timings.defaultPort));
        QCOMPARE(s->inviteQR().size(), QSize(420, 420));
        // The service is published once the listener is ready, which needs the event loop to turn.
        QTRY_COMPARE(f.advertiser.published,
                     QStringList({RoomStore::makeServiceName(QStringLiteral("Desk"), s->roomId()),
                                  QStringLiteral("_tandemleaf-room._tcp"), QString::number(f.timings.defaultPort)}));

        const QString room = s->roomId();
        const QByteArray key = s->sessionKey();
        s->ensureStandbyHosting(LinkMode::wifi);
        QCOMPARE(s->roomId(), room);
        s->ensureStandbyHosting(LinkMode::hotspot);
        // Switching the mode of a standby room keeps its id and key and puts the other network's
        // address first.
        QCOMPARE(s->roomId(), room);
        QCOMPARE(s->sessionKey(), key);
        QCOMPARE(s->mode(), LinkMode::hotspot);
        QCOMPARE(s->invite()->host, QStringLiteral("192.168.2.1"));
        QCOMPARE(s->invite()->hosts, QStringList({QStringLiteral("192.168.2.1"), QStringLiteral("192.168.1.20")}));
        QCOMPARE(s->networkKind(), NetworkKind::servingHotspot);

        // A live room is left alone.
        s->goLive();
        QCOMPARE(f.inhibitor.active, 1);
        s->ensureStandbyHosting(LinkMode::wifi);
        QCOMPARE(s->mode(), LinkMode::hotspot);
        QCOMPARE(s->roomId(), room);
        s->goLive();
        QCOMPARE(f.inhibitor.begun, 1);
        s->leave(std::nullopt);
        QCOMPARE(s->state(), RoomStore::State::idle);
        QCOMPARE(f.inhibitor.active, 0);
        QVERIFY(f.advertiser.published.isEmpty());
        QVERIFY(!s->invite());
        QVERIFY(s->inviteQR().isNull());
    }

    void notifiesOnlyOnRealChange()
    {
        Fixture f;
        RoomStore *s = f.make();
        s->ensureStandbyHosting(LinkMode::wifi);
        QTest::qWait(50); // the listener's ready event
        NotifyCounter counter(s);
        for (int i = 0; i < 3; ++i)
            s->refreshInvite();
        s->ensureStandbyHosting(LinkMode::wifi);
        s->saveHotspotDetails(std::nullopt); // nothing saved before: the invite is rebuilt equal
        QCOMPARE(counter.fired(), QStringList({QStringLiteral("hasInvite"), QStringLiteral("inviteCode"),
                                               QStringLiteral("inviteAddress")}));
        // The forced rebuild cleared and republished the invite once; the image is equal and not re-announced.
        const auto inviteSpy = std::find_if(counter.spies.begin(), counter.spies.end(),
                                            [](const auto &e) { return e.first == QLatin1String("hasInvite"); });
        // One signal for the clearing and one for the new invite leave none for the three
        // refreshes or the repeated standby call.
        QCOMPARE(inviteSpy->second->count(), 2);

        // A change that matters rebuilds exactly once.
        NotifyCounter second(s);
        s->setBluetoothAvailable(true);
        s->refreshInvite();
        s->refreshInvite();
        // Bluetooth changes the invite's content, so this time the QR image differs and is
        // announced too.
        QCOMPARE(second.fired(), QStringList({QStringLiteral("inviteQR"), QStringLiteral("hasInvite"),
                                              QStringLiteral("inviteCode"), QStringLiteral("inviteAddress")}));
        QCOMPARE(s->invite()->ble, true);
    }

    void noNetwork_data()
    {
        QTest::addColumn<LinkMode>("mode");
        QTest::addColumn<QString>("message");
        QTest::newRow("wifi") << LinkMode::wifi << QStringLiteral("No network. Connect this Mac to Wi-Fi or Ethernet.");
        QTest::newRow("hotspot") << LinkMode::hotspot
                                 << QStringLiteral("This Mac isn\u2019t on any network yet. Turn on Internet Sharing, or join a phone\u2019s hotspot.");
    }
    void noNetwork()
    {
        QFETCH(LinkMode, mode);
        QFETCH(QString, message);
        Fixture f;
        f.addresses.clear();
        RoomStore *s = f.make();
        s->openRoom(mode, true);
        QCOMPARE(s->state(), RoomStore::State::failed);
        QCOMPARE(s->failureMessage(), message);
        QVERIFY(s->isStandby()); // kept from the failed attempt
        QVERIFY(!s->invite());
        s->goLive(); // failed: nothing happens
        QVERIFY(s->isStandby());
        QCOMPARE(f.inhibitor.begun, 0);
        // Standby after a failure opens a fresh room.
        f.addresses.append({QStringLiteral("10.0.0.5"), NetworkKind::lan});
        const QString before = s->roomId();
        s->ensureStandbyHosting(mode);
        QCOMPARE(s->state(), RoomStore::State::hosting);
        QVERIFY(s->roomId() != before);
    }

    void busyPortMovesAfterRetries()
    {
        Fixture f;
        RoomStore *s = f.make();
        QTcpServer blocker;
        // Must hold the port before openRoom, so that the first bind fails.
        QVERIFY(blocker.listen(QHostAddress::AnyIPv4, f.timings.defaultPort));
        s->openRoom(LinkMode::wifi, false);
        QCOMPARE(s->invite()->port, f.timings.defaultPort); // published first, before the listener's outcome
        QElapsedTimer t;
        t.start();
        QTRY_VERIFY_WITH_TIMEOUT(s->invite() && s->invite()->port != f.timings.defaultPort, 20000);
        // The clock starts after openRoom returns, possibly a little after the first attempt, so
        // 100 ms are allowed off the expected 2000.
        QVERIFY(t.elapsed() >= 8 * 250 - 100); // eight retries, 250 ms apart
        QCOMPARE(s->listenerPort(), s->invite()->port);
        // The token covers the port, so moving to another port has to renew it along with the
        // invite.
        QCOMPARE(s->invite()->token, wifiInviteToken(s->invite()->host, s->invite()->port));
        QCOMPARE(s->state(), RoomStore::State::hosting);
    }

    void staleRetryAfterLeaveDoesNothing()
    {
        Fixture f;
        RoomStore *s = f.make();
        QTcpServer blocker;
        QVERIFY(blocker.listen(QHostAddress::AnyIPv4, f.timings.defaultPort));
        s->openRoom(LinkMode::wifi, false);
        // 100 ms is less than the 250 ms between retries, so the room is left with one still
        // waiting.
        QTest::qWait(100); // a retry is pending now
        s->leave(std::nullopt);
        // With the port free again, a retry that survived leave would succeed and be noticed
        // below.
        blocker.close();
        // Longer than all eight retries, which take about 2000 ms.
        QTest::qWait(3000);
        QCOMPARE(s->state(), RoomStore::State::idle);
        QVERIFY(!s->invite());
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, f.timings.defaultPort);
        QVERIFY(!probe.waitForConnected(1000)); // nobody listens
    }

    void hotspotDetailsInTheInvite()
    {
        Fixture f;
        f.sharingOn = true;
        RoomStore *s = f.make();
        s->ensureStandbyHosting(LinkMode::wifi);
        // The name is trimmed: the spaces and the newline around My Net do not reach the invite.
        s->saveHotspotDetails(RoomHotspotDetails{QStringLiteral("  My Net \n"), QStringLiteral("0123456789")});
        QVERIFY(s->invite()->hotspot);
        QCOMPARE(s->invite()->hotspot->ssid, QStringLiteral("My Net"));
        QCOMPARE(s->invite()->hotspot->pass, QStringLiteral("0123456789"));
        // Seven characters are too few for a WPA password. Saving them drops the earlier good
        // details too, and the invite is rebuilt without a hotspot instead of disappearing.
        s->saveHotspotDetails(RoomHotspotDetails{QStringLiteral("My Net"), QStringLiteral("1234567")});
        QVERIFY(!s->hotspotCredentials());
        QVERIFY(s->invite());
        QVERIFY(!s->invite()->hotspot);
        s->saveHotspotDetails(RoomHotspotDetails{QStringLiteral("My Net"), QStringLiteral("0123456789")});
        // Good details have just been saved again, so what removes the hotspot here is sharing
        // being off.
        f.sharingOn = false;
        s->refreshInvite();
        QVERIFY(!s->invite()->hotspot);
    }

    void savedDetailsArriveLate_data()
    {
        QTest::addColumn<bool>("touchedMeanwhile");
        QTest::newRow("published when they arrive") << false;
        QTest::newRow("a save made meanwhile wins") << true;
    }
    void savedDetailsArriveLate()
    {
        QFETCH(bool, touchedMeanwhile);
        Fixture f;
        f.sharingOn = true;
        RoomStore *s = f.make(true);
        s->ensureStandbyHosting(LinkMode::wifi);
        QVERIFY(!s->hotspotCredentials());
        // Saving nothing still counts as a save, so the stored details that arrive later are
        // ignored.
        if (touchedMeanwhile)
            s->saveHotspotDetails(std::nullopt);
        QVERIFY(f.deliverSaved);
        // No refresh follows: the arrival itself must rebuild the invite.
        f.deliverSaved(RoomHotspotDetails{QStringLiteral("Saved"), QStringLiteral("password1")});
        QCOMPARE(s->hotspotCredentials().has_value(), !touchedMeanwhile);
        QCOMPARE(s->invite()->hotspot.has_value(), !touchedMeanwhile);
    }

    void openWithHotspot()
    {
        Fixture f;
        // Starts without a hotspot address, so the store has to wait for one after the start
        // succeeds.
        f.addresses = {{QStringLiteral("192.168.1.20"), NetworkKind::lan}};
        std::function<void(std::optional<QString>)> pendingStart;
        // Holds the answer back until the test gives it, with an error text or with nothing for
        // success.
        f.startHotspot = [&](std::function<void(std::optional<QString>)> done) { pendingStart = std::move(done); };
        RoomStore *s = f.make();

        // Failure of the start.
        s->openWithHotspot();
        QCOMPARE(s->state(), RoomStore::State::hosting);
        QVERIFY(s->roomIsLive());
        pendingStart(QStringLiteral("Sharing could not start"));
        QCOMPARE(s->state(), RoomStore::State::failed);
        QCOMPARE(s->failureMessage(), QStringLiteral("Sharing could not start"));

        // A room opened while sharing starts: the late answer changes nothing.
        s->openWithHotspot();
        // Moved out because the next openWithHotspot overwrites pendingStart.
        auto stale = std::move(pendingStart);
        s->ensureStandbyHosting(LinkMode::wifi); // hosting, live: nothing
        s->openRoom(LinkMode::wifi, true);
        const QString room = s->roomId();
        stale(std::nullopt);
        QTest::qWait(600);
        QCOMPARE(s->roomId(), room);
        QVERIFY(s->isStandby());

        // The hotspot address shows up on the third poll; the room keeps the hotspot it started.
        f.hotspotCalls.clear();
        s->openWithHotspot();
        pendingStart(std::nullopt);
        QTimer::singleShot(400, [&] { f.addresses.append({QStringLiteral("192.168.2.1"), NetworkKind::servingHotspot}); });
        // The room id stays empty until the hotspot address is found, so it marks the moment the
        // room opens.
        QTRY_VERIFY_WITH_TIMEOUT(!s->roomId().isEmpty(), 5000);
        QCOMPARE(s->mode(), LinkMode::hotspot);
        QVERIFY(!s->isStandby());
        QCOMPARE(s->invite()->host, QStringLiteral("192.168.2.1"));
        // No stop follows the start, so opening the room did not give up the hotspot just made;
        // the leave below adds it.
        QCOMPARE(f.hotspotCalls, QStringList({QStringLiteral("stop"), QStringLiteral("start")}));
        s->leave(std::nullopt);
        QCOMPARE(f.hotspotCalls.last(), QStringLiteral("stop"));

        // Leaving during the polls ends them.
        f.addresses = {{QStringLiteral("192.168.1.20"), NetworkKind::lan}};
        s->openWithHotspot();
        pendingStart(std::nullopt);
        // Past the first 250 ms interval, so polling is under way when the room is left.
        QTest::qWait(300);
        s->leave(std::nullopt);
        QCOMPARE(s->state(), RoomStore::State::idle);
        // Outlasts the full twenty polls of 250 ms, 5000 ms in all, so a surviving poll could
        // neither open nor fail the room unseen.
        QTest::qWait(6000);
        QCOMPARE(s->state(), RoomStore::State::idle);
        QVERIFY(s->roomId().isEmpty());
    }

    // Leave or quit while the hotspot of a hotspot room is still being switched on, before or after
    // NetworkManager has answered the activation: once the activation is made (the fake holds it back until
    // the test lets it come up), it is switched off again, also when the store is gone, and the standby room
    // that the start screen opens after Leave runs without it.
    void hotspotStartCancelledByLeaveOrQuit_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::addColumn<bool>("answered");
        QTest::newRow("leave before the answer") << false << false;
        QTest::newRow("leave while activating") << false << true;
        QTest::newRow("quit before the answer") << true << false;
        QTest::newRow("quit while activating") << true << true;
    }
    void hotspotStartCancelledByLeaveOrQuit()
    {
        QFETCH(bool, quit);
        QFETCH(bool, answered);
        FakeNetworkManager nm(QStringLiteral(TL_FAKES_DIR "/nm_fake.py"));
        QVERIFY2(nm.isRunning(), qPrintable(nm.error()));
        nm.control("AddFakeWiFiDevice", {"wlp2s0", "wlp2s0"});
        nm.control("AddHotspotProfile", {"Hotspot", "Desk Hotspot", QVariant::fromValue<qulonglong>(100)});
        // Leaves an activation unfinished until CompleteActivations, which gives the test time to
        // leave or quit in between.
        nm.control("SetActivationBehaviour", {"hang", 0u, 0u});
        NetworkManagerMonitor monitor(nm.connection());
        // The hotspot code reads the shared monitor, so it must be in place before the store is
        // made.
        NetworkManagerMonitor::setShared(&monitor);
        // A failing check returns from the function early, so a guard resets the pointer. It is
        // declared after the monitor and so runs before the monitor is destroyed.
        const auto unshare = qScopeGuard([] { NetworkManagerMonitor::setShared(nullptr); });
        QTRY_VERIFY_WITH_TIMEOUT(monitor.hasRefreshed() && isSharingConfigured(), 10000);
        const auto activations = [&monitor](std::optional<uint> state = std::nullopt) {
            const QList<NmActiveInfo> &actives = monitor.state().actives;
            return int(std::count_if(actives.cbegin(), actives.cend(),
                                     [&](const NmActiveInfo &a) { return !state || a.state == *state; }));
        };

        Fixture f;
        f.realHotspot = true;
        RoomStore *s = f.make();
        s->openWithHotspot();
        QVERIFY(s->roomIsLive());
        if (answered)
            QTRY_COMPARE_WITH_TIMEOUT(activations(NM::activating), 1, 10000);
        if (quit) {
            s->windDown();
            // The turn-off must outlive the store that asked for it, so its count is read without
            // any store.
            f.store.reset();
            // What quitting waits for.
            QCOMPARE(HotspotController::turnOffsUnderWay(), 1);
        } else {
            s->leave(std::nullopt);
            QCOMPARE(s->state(), RoomStore::State::idle);
            s->ensureStandbyHosting(LinkMode::wifi);
            QVERIFY(s->isStandby());
        }
        // Only now does the activation come up, and the pending turn-off has something to switch
        // off.
        nm.control("CompleteActivations");

        QTRY_COMPARE_WITH_TIMEOUT(nm.callCount("DeactivateConnection"), 1u, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(activations(), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(HotspotController::turnOffsUnderWay(), 0, 10000);
        QVERIFY(!isSharingOn());
        // One in all: neither the cancelled start nor the standby room after it activates the
        // hotspot again.
        QCOMPARE(nm.callCount("ActivateConnection"), 1u);
        if (!quit) {
            QCOMPARE(s->state(), RoomStore::State::hosting);
            QVERIFY(s->isStandby());
            QCOMPARE(s->mode(), LinkMode::wifi);
        }
    }

    // A guest's join is never replaced by a standby room.
    void standbyLeavesAGuestAlone()
    {
        Fixture f;
        RoomStore *s = f.make();
        // Accepts the TCP connection and sends nothing, so joined is reached here without a word
        // from the host.
        QTcpServer host;
        QVERIFY(host.listen(QHostAddress::LocalHost, 0));
        RoomInvite invite;
        invite.host = QStringLiteral("127.0.0.1");
        invite.port = host.serverPort();
        invite.sessionId = QStringLiteral("HOST-ROOM");
        s->join(invite);
        QCOMPARE(s->state(), RoomStore::State::joining);
        s->ensureStandbyHosting(LinkMode::wifi);
        QCOMPARE(s->state(), RoomStore::State::joining);
        QVERIFY(!s->isHost());
        QVERIFY(!s->invite());
        QTRY_COMPARE_WITH_TIMEOUT(s->state(), RoomStore::State::joined, 20000);
        // The other mode is asked for, which would switch a standby room but must not touch a
        // guest.
        s->ensureStandbyHosting(LinkMode::hotspot);
        QCOMPARE(s->state(), RoomStore::State::joined);
        QCOMPARE(s->roomId(), QStringLiteral("HOST-ROOM"));
        QVERIFY(!s->invite());
        QVERIFY(f.advertiser.published.isEmpty());
    }

    // Nothing is sent or shown from a room that is not live yet.
    void standbyRoomTakesNoTextOrFile()
    {
        Fixture f;
        RoomStore *s = f.make();
        s->ensureStandbyHosting(LinkMode::wifi);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.txt"));
        // A real, readable file, so that the refusal comes from the standby room and not from the
        // file.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("abc");
        file.close();
        s->sendText(QStringLiteral("hello"));
        s->sendFiles({path});
        QVERIFY(s->messages().isEmpty());
        QVERIFY(s->isStandby());
    }

    // An item that cannot be streamed as a file (a link to a device, a missing file, a folder) is said to fail
    // in the conversation, with the line of a file that cannot be opened, and is never counted as sent; a
    // file beside it goes as usual (here at once: nobody else is in the room).
    void unsendableItemsSayWhy()
    {
        Fixture f;
        RoomStore *s = f.make();
        s->openRoom(LinkMode::wifi, false);
        QVERIFY(s->roomIsLive());
        QTemporaryDir dir;
        const QString device = dir.filePath(QStringLiteral("zero"));
        // The link is created at device and points to /dev/zero, which never ends, so its content
        // could not be sent as a file of fixed size.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), device));
        const QString folder = dir.filePath(QStringLiteral("Photos"));
        QVERIFY(QDir().mkpath(folder));
        const QString plain = dir.filePath(QStringLiteral("a.txt"));
        QFile file(plain);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("abc");
        file.close();
        s->sendFiles({device, dir.filePath(QStringLiteral("gone.pdf")), folder, plain});

        QStringList seen;
        for (const RoomMessage &m : s->messages()) {
            if (m.kind == RoomMessage::Kind::system)
                seen.append(m.text);
            else
                seen.append(m.fileName + QStringLiteral(": ") + fileStateName(m.fileState));
        }
        // Each item that fails leaves two messages, its file entry and a system line with the
        // reason, in the order the items were given. The extra parentheses keep the commas inside
        // the braces from splitting the macro's arguments.
        QCOMPARE(seen, (QStringList{QStringLiteral("zero: failed"), QStringLiteral("zero failed — Cannot open zero"),
                                    QStringLiteral("gone.pdf: failed"),
                                    QStringLiteral("gone.pdf failed — Cannot open gone.pdf"),
                                    QStringLiteral("Photos: failed"),
                                    QStringLiteral("Photos failed — Cannot open Photos"),
                                    QStringLiteral("a.txt: completed")}));
    }

    // Leaving keeps the conversation on screen; the next room starts empty.
    void conversationOutlivesTheRoomUntilTheNextOpen()
    {
        Fixture f;
        RoomStore *s = f.make();
        s->openRoom(LinkMode::wifi, false);
        s->sendText(QStringLiteral("hello"));
        QCOMPARE(s->messages().size(), 1);
        s->leave(std::nullopt);
        QCOMPARE(s->state(), RoomStore::State::idle);
        QCOMPARE(s->messages().size(), 1);
        QCOMPARE(s->messages().first().text, QStringLiteral("hello"));
        s->openRoom(LinkMode::wifi, true);
        QVERIFY(s->messages().isEmpty());
    }

    // Quitting ends what runs; whatever asks afterwards, no room, listener, DNS-SD service, hotspot or join
    // is started.
    void windingDownOpensNothing_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("live");
        QTest::newRow("idle") << false << false;
        QTest::newRow("standby") << true << false;
        QTest::newRow("live") << true << true;
    }
    void windingDownOpensNothing()
    {
        QFETCH(bool, open);
        QFETCH(bool, live);
        Fixture f;
        RoomStore *s = f.make();
        // The second argument asks for standby, so the live row passes false.
        if (open)
            s->openRoom(LinkMode::wifi, !live);
        QCOMPARE(s->roomIsLive(), live);
        QTcpServer otherHost;
        // A port that accepts connections, so a join that did start would show up as a pending
        // connection.
        QVERIFY(otherHost.listen(QHostAddress::LocalHost, 0));

        s->windDown();
        QCOMPARE(s->state(), RoomStore::State::idle);
        f.hotspotCalls.clear();
        s->ensureStandbyHosting(LinkMode::wifi);
        s->openRoom(LinkMode::wifi, false);
        s->openWithHotspot();
        s->joinAddress(QStringLiteral("127.0.0.1"), otherHost.serverPort());
        QCOMPARE(s->state(), RoomStore::State::idle);
        QVERIFY(s->roomId().isEmpty());
        QVERIFY(!s->invite());
        QVERIFY(!f.hotspotCalls.contains(QStringLiteral("start")));
        QCOMPARE(f.inhibitor.active, 0);
        QTest::qWait(300); // a listener would publish on the next turn, a join would have connected
        QVERIFY(f.advertiser.published.isEmpty());
        QVERIFY(!otherHost.hasPendingConnections());
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, f.timings.defaultPort);
        QVERIFY(!probe.waitForConnected(5000));
    }

    void serviceNameFitsDnsSd_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("expectedPrefix");
        QTest::newRow("short") << QStringLiteral("Desk") << QStringLiteral("Desk");
        // A DNS-SD instance name holds 63 bytes at most. The suffix, a space and four characters
        // of the room id, takes 5, which leaves 58 for the display name.
        QTest::newRow("long ascii") << QString(80, QLatin1Char('a')) << QString(58, QLatin1Char('a'));
        // 3-byte characters: 19 fit in 58 bytes; the 20th would cut one in half.
        QTest::newRow("multibyte") << QString(30, QChar(0x20AC)) << QString(19, QChar(0x20AC));
        // A flag is one character of two code points (8 bytes): never split.
        QTest::newRow("grapheme") << QString(27, QLatin1Char('b')) + QString(4, QLatin1Char('c')) + QString::fromUtf8("🇫🇷🇫🇷🇫🇷🇫🇷")
                                  << QString(27, QLatin1Char('b')) + QString(4, QLatin1Char('c')) + QString::fromUtf8("🇫🇷🇫🇷🇫🇷");
        QTest::newRow("empty") << QString() << QString();
    }
    // The flag row counts 31 letters and 8 bytes a flag: three flags give 55 bytes, a fourth would
    // give 63, over the 58 allowed. The multibyte row ends at 57 bytes, as 60 would be too many.
    void serviceNameFitsDnsSd()
    {
        QFETCH(QString, display);
        QFETCH(QString, expectedPrefix);
        const QString name = RoomStore::makeServiceName(display, QStringLiteral("ABCD1234-0000"));
        QCOMPARE(name, expectedPrefix + QStringLiteral(" ABCD"));
        QVERIFY(name.toUtf8().size() <= 63);
    }
};

// Unlike QTEST_GUILESS_MAIN this can start a GUI application, depending on the Qt modules in use.
// The moc include below is needed because the Q_OBJECT class is declared in a source file and not
// in a header.
QTEST_MAIN(TestRoomStore)
#include "tst_roomstore.moc"
