// Qt Quick tests of the start screen's radar and hotspot card: the real nearby-phone scanner over a
// scripted Bluetooth central, and the real room store with NetworkManager's hotspot from its fake.

#include "app/HotspotInfo.h"
#include "app/kit/Appearance.h"
#include "app/kit/KitEngine.h"
#include "bluetooth/NearbyPhonesScanner.h"
#include "bluetooth/PhonePairingProtocol.h"
#include "common/FakeNetworkManager.h"
#include "platform/NetworkManagerMonitor.h"
#include "platform/SecretStore.h"
#include "room/HotspotController.h"
#include "room/HotspotCredentials.h"
#include "room/RoomStore.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtQuickTest>

// A Bluetooth central whose phones and answers the test decides. Service and characteristic are always
// found, writes always succeed; connections succeed or fail when the test says.
class ScriptedCentral : public PhoneCentral
{
    Q_OBJECT
public:
    State current = State::poweredOn;
    QStringList connectCalls;
    QHash<QString, QByteArray> messages;

    State state() const override { return current; }
    void startScan() override {}
    void stopScan() override {}
    void connectPhone(const QString &id) override
    {
        connectCalls.append(id);
        m_connected.insert(id);
    }
    void cancelConnection(const QString &id) override { m_connected.remove(id); }
    bool isDisconnected(const QString &id) const override { return !m_connected.contains(id); }
    void discoverInviteService(const QString &id) override
    {
        QMetaObject::invokeMethod(this, [this, id] { emit inviteServiceDiscovered(id, true); }, Qt::QueuedConnection);
    }
    void discoverInviteCharacteristic(const QString &id) override
    {
        QMetaObject::invokeMethod(this, [this, id] { emit inviteCharacteristicDiscovered(id, true); },
                                  Qt::QueuedConnection);
    }
    int maximumWriteLength(const QString &) const override { return 100; }
    void writeInviteChunk(const QString &id, const QByteArray &chunk) override
    {
        if (const auto whole = m_reassemblers[id].append(chunk))
            messages.insert(id, *whole);
        QMetaObject::invokeMethod(this, [this, id] { emit chunkWritten(id, true); }, Qt::QueuedConnection);
    }

private:
    QSet<QString> m_connected;
    QHash<QString, PhonePairingProtocol::Reassembler> m_reassemblers;
};

class Harness : public QObject
{
    Q_OBJECT
public:
    ~Harness() override
    {
        HotspotInfo::setSettingsOpener({});
        NetworkManagerMonitor::setShared(nullptr);
    }

    // NetworkManager's fake with a Wi-Fi device and a saved hotspot profile named "Desk Hotspot", switched off.
    Q_INVOKABLE bool startNetworkManager()
    {
        if (m_nm)
            return m_nm->isRunning();
        m_nm = std::make_unique<FakeNetworkManager>(QStringLiteral(TL_FAKES_DIR "/nm_fake.py"));
        if (!m_nm->isRunning()) {
            qWarning() << m_nm->error();
            return false;
        }
        m_device = m_nm->controlText(QStringLiteral("AddFakeWiFiDevice"), {"wlp2s0", "wlp2s0"});
        m_profile = m_nm->controlText(QStringLiteral("AddHotspotProfile"),
                                      {"Hotspot", "Desk Hotspot", QVariant::fromValue<qulonglong>(100)});
        m_monitor = std::make_unique<NetworkManagerMonitor>(m_nm->connection());
        NetworkManagerMonitor::setShared(m_monitor.get());
        HotspotInfo::setSettingsOpener([this] {
            ++m_settingsOpened;
            return true;
        });
        return QTest::qWaitFor([this] { return m_monitor->hasRefreshed() && isSharingConfigured(); }, 10000);
    }
    // Switches the hotspot on or off in NetworkManager, as the desktop's settings would.
    Q_INVOKABLE void setHotspot(bool on)
    {
        if (on && m_active.isEmpty()) {
            m_active = m_nm->controlText(QStringLiteral("ActivateNow"), {m_profile, m_device});
        } else if (!on && !m_active.isEmpty()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("/org/freedesktop/NetworkManager"),
                QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("DeactivateConnection"));
            call << QVariant::fromValue(QDBusObjectPath(m_active));
            m_nm->connection().call(call);
            m_active.clear();
        }
    }
    Q_INVOKABLE QObject *newHotspotInfo()
    {
        auto *info = new HotspotInfo(this);
        info->setPrimaryAddressReader([this](bool) {
            return m_joined ? PrimaryAddress{QStringLiteral("172.20.10.2"), NetworkKind::joinedHotspot}
                            : PrimaryAddress{QStringLiteral("127.0.0.1"), NetworkKind::lan};
        });
        return info;
    }
    // This machine's address is on a phone's hotspot (read when the card is next worked out).
    Q_INVOKABLE void setJoinedHotspot(bool joined) { m_joined = joined; }
    Q_INVOKABLE int settingsOpened() const { return m_settingsOpened; }

    // The real store on 127.0.0.1 and a free port, sharing as NetworkManager says, with saved details kept
    // here: `ssid` and `password` when `ssid` is not empty.
    // With `late`, the saved details are answered only when the test calls answerHotspot().
    Q_INVOKABLE QObject *newStore(const QString &ssid, const QString &password, bool late = false)
    {
        m_saves = m_clears = 0;
        m_secrets.refuseWrites = false;
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        RoomTimings timings;
        timings.defaultPort = probe.serverPort();
        probe.close();
        RoomEnvironment env;
        env.displayName = [] { return QStringLiteral("Desk Mac"); };
        env.primaryAddress = [](bool) { return std::optional<RoomAddress>(RoomAddress{QStringLiteral("127.0.0.1")}); };
        env.receivedFilesDirectory = [] { return QDir::tempPath(); };
        env.isSharingOn = [] { return isSharingOn(); };
        env.startHotspot = [](QObject *, std::function<void(std::optional<QString>)> done) { done(std::nullopt); };
        env.stopHotspot = [] {};
        // The password goes to an in-memory secret store, which answers later, as a keyring does.
        env.saveHotspot = [this](const QString &ssid, const QString &password, QObject *context,
                                 std::function<void(bool)> done) {
            ++m_saves;
            HotspotCredentials::save(m_secrets, ssid, password, context, std::move(done));
        };
        env.clearHotspot = [this] { ++m_clears; };
        std::optional<RoomHotspotDetails> stored;
        if (!ssid.isEmpty())
            stored = RoomHotspotDetails{ssid, password};
        env.loadHotspot = [this, stored, late](QObject *, std::function<void(std::optional<RoomHotspotDetails>)> done) {
            if (late)
                m_lateAnswer = [done, stored] { done(stored); };
            else
                done(stored);
        };
        return new RoomStore(std::move(env), timings, this);
    }
    // The secret service answers now.
    Q_INVOKABLE void answerHotspot()
    {
        if (auto answer = std::exchange(m_lateAnswer, {}))
            answer();
    }
    // A port on 127.0.0.1 that counts the connections made to it.
    Q_INVOKABLE int listen()
    {
        if (!m_server.isListening()) {
            m_server.listen(QHostAddress::LocalHost, 0);
            connect(&m_server, &QTcpServer::newConnection, this, [this] {
                while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                    ++m_connections;
                    socket->deleteLater();
                }
            });
        }
        return m_server.serverPort();
    }
    Q_INVOKABLE int connections() const { return m_connections; }
    Q_INVOKABLE int saves() const { return m_saves; }
    // The secret store turns writes down, as one with no keyring behind it does.
    Q_INVOKABLE void setKeyringRefuses(bool refuses) { m_secrets.refuseWrites = refuses; }
    Q_INVOKABLE int clears() const { return m_clears; }

    // A scanner, already scanning, that drops phones unseen for `expiryMs`.
    Q_INVOKABLE QObject *newScanner(int expiryMs)
    {
        delete m_scanner.data();
        NearbyPhonesScanner::Timing timing;
        timing.pruneInterval = std::chrono::milliseconds(100);
        timing.expiry = std::chrono::milliseconds(expiryMs);
        m_scanner = new NearbyPhonesScanner(
            [this] {
                auto central = std::make_unique<ScriptedCentral>();
                m_central = central.get();
                return central;
            },
            timing, this);
        return m_scanner;
    }
    // The phone advertises (again).
    Q_INVOKABLE void discover(const QString &id, const QString &name)
    {
        if (m_central)
            emit m_central->discovered(id, name, QString(), -50);
    }
    // The stack forgets the phone (its device object went).
    Q_INVOKABLE void lose(const QString &id)
    {
        if (m_central)
            emit m_central->lost(id);
    }
    Q_INVOKABLE void setBluetoothOn(bool on)
    {
        if (!m_central)
            return;
        m_central->current = on ? PhoneCentral::State::poweredOn : PhoneCentral::State::poweredOff;
        emit m_central->stateChanged();
    }
    // The phone answers the connection: the invite is written to it.
    Q_INVOKABLE void answer(const QString &id)
    {
        if (m_central)
            emit m_central->connected(id);
    }
    // The connection fails.
    Q_INVOKABLE void refuse(const QString &id)
    {
        if (m_central)
            emit m_central->failedToConnect(id);
    }
    Q_INVOKABLE QStringList connectCalls() const { return m_central ? m_central->connectCalls : QStringList(); }
    // The invite message the phone received, as parsed JSON (empty before it is complete).
    Q_INVOKABLE QVariantMap message(const QString &id) const
    {
        return m_central ? QJsonDocument::fromJson(m_central->messages.value(id)).object().toVariantMap()
                         : QVariantMap();
    }

    Q_INVOKABLE void setDark(bool dark) { Appearance::instance()->applyAppearance(dark ? "dark" : "light"); }
    // Saves a picture of the item when TL_SCREENSHOT_DIR names a folder.
    Q_INVOKABLE bool screenshot(QQuickItem *item, const QString &name)
    {
        const QString dir = qEnvironmentVariable("TL_SCREENSHOT_DIR");
        if (dir.isEmpty() || !item)
            return false;
        auto grab = item->grabToImage();
        if (!grab)
            return false;
        QEventLoop loop;
        connect(grab.data(), &QQuickItemGrabResult::ready, &loop, &QEventLoop::quit);
        loop.exec();
        return grab->saveToFile(QDir(dir).filePath(name + QStringLiteral(".png")));
    }

private:
    std::unique_ptr<FakeNetworkManager> m_nm;
    std::unique_ptr<NetworkManagerMonitor> m_monitor;
    QString m_device;
    QString m_profile;
    QString m_active;
    bool m_joined = false;
    int m_settingsOpened = 0;
    int m_saves = 0;
    InMemorySecretStore m_secrets;
    int m_clears = 0;
    QPointer<NearbyPhonesScanner> m_scanner;
    QPointer<ScriptedCentral> m_central;
    std::function<void()> m_lateAnswer;
    QTcpServer m_server;
    int m_connections = 0;
};

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        prepareQmlEngine(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("harness"), &m_harness);
    }

private:
    Harness m_harness;
};

QUICK_TEST_MAIN_WITH_SETUP(start, Setup)

#include "main.moc"
