/*
 * Gives the QML tests a harness object whose invokable methods walk a real pairing service into a
 * chosen phase. A scripted phone talks to the service over a loopback link, and fakes stand in for
 * the room, Wi-Fi and attention. The phase methods build on one another: approval, then
 * acceptance, then a hotspot join or a finished connection. One harness serves the whole run, so
 * reset() has to come before the first phase method and between tests.
 */
#include "common/PairingTestFixtures.h"

#include "app/kit/KitEngine.h"
#include "bluetooth/sheet/PairingSheetSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(Tandemleaf_KitPlugin)
Q_IMPORT_QML_PLUGIN(Tandemleaf_PairingPlugin)

using namespace std::chrono_literals;

// Puts a real pairing service into each phase with a scripted phone on the loopback link, and
// records what the sheet hands to the desktop.
class SheetHarness : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *service READ service CONSTANT)
    Q_PROPERTY(QStringList panels MEMBER m_panels NOTIFY panelsChanged)
    // Where to save pictures of every phase; empty (the default) saves none.
    Q_PROPERTY(QString screenshotDir READ screenshotDir CONSTANT)

public:
    // attach() has to come before setState(), because m_link is filled in only when the service
    // calls the factory. The service owns the peripheral; m_link merely points at it.
    SheetHarness()
    {
        PhonePairingService::Dependencies deps;
        deps.makePeripheral = [this] {
            auto made = std::make_unique<LoopbackPairingPeripheral>();
            m_link = made.get();
            return std::unique_ptr<PairingPeripheral>(std::move(made));
        };
        deps.joiner = &m_joiner;
        deps.wifi = &m_wifi;
        deps.attention = &m_attention;
        deps.displayName = [] { return QStringLiteral("Studio"); };
        deps.appKey = kTestAppKey;
        // Long enough that no step of a test meets a timeout; the connected phase stays until dismissed.
        deps.timing.hello = 60s;
        deps.timing.approval = 60s;
        deps.timing.acceptOther = 60s;
        deps.timing.acceptIos = 60s;
        deps.timing.joined = 60s;
        deps.timing.connectedLinger = 60s;
        deps.timing.manualJoinPoll = 60s;
        m_service = std::make_unique<PhonePairingService>(deps);
        m_service->attach(&m_room);
        m_link->setState(PairingPeripheral::State::poweredOn);

        // The opener is set through a static function and captures this harness, so the destructor
        // replaces it with an empty one.
        PairingSheetSupport::setPanelOpener([this](SettingsPanel panel) {
            Q_ASSERT(panel == SettingsPanel::wifi);
            m_panels << QStringLiteral("wifi");
            emit panelsChanged();
            return true;
        });
    }
    ~SheetHarness() override { PairingSheetSupport::setPanelOpener({}); }

    QObject *service() const { return m_service.get(); }
    QString screenshotDir() const { return qEnvironmentVariable("TL_SCREENSHOT_DIR"); }

    // Back to idle with a new phone and nothing recorded.
    Q_INVOKABLE void reset()
    {
        m_service->dismiss();
        // The old pairing is dismissed before its phone is replaced. The counter gives each phone
        // a fresh id: phone-1 after the first reset, phone-2 after the second.
        m_phone = std::make_unique<ScriptedPhone>(m_link, QStringLiteral("phone-%1").arg(++m_phones));
        m_panels.clear();
        emit panelsChanged();
        QGuiApplication::clipboard()->clear();
    }

    // Hello and auth: the code is shown. Returns the code the phone computed.
    Q_INVOKABLE QString awaitApproval(const QString &name)
    {
        QJsonObject extra;
        // An empty name leaves the field out of the hello altogether, so a test can show a phone
        // that gave none.
        if (!name.isEmpty())
            extra.insert(QStringLiteral("name"), name);
        if (m_phone->hello(extra).isEmpty())
            return {};
        m_phone->auth();
        // Replies are drained here, so a later phoneReplies() lists only what came after the code
        // was shown.
        m_phone->replies();
        return m_phone->session ? m_phone->session->pairingCode() : QString();
    }
    Q_INVOKABLE void waitForPhone(const QString &name)
    {
        awaitApproval(name);
        m_service->accept();
        // Takes the answer to the approval off the queue, so phoneReplies() does not report it
        // afterwards.
        m_phone->replies();
    }
    Q_INVOKABLE void joinHotspot(const QString &name, const QString &ssid, const QString &password)
    {
        waitForPhone(name);
        const QByteArray plain = QJsonDocument(QJsonObject{{"ssid", ssid}, {"pass", password}}).toJson(QJsonDocument::Compact);
        // The network details travel sealed with the phone's session, so this works only after the
        // hello and auth steps.
        m_phone->sendType(QStringLiteral("wifi"), {{"box", m_phone->sealForMac(plain)}});
    }
    Q_INVOKABLE void joinByHand(const QString &name, const QString &ssid, const QString &password)
    {
        joinHotspot(name, ssid, password);
        // Fails the latest join as "not found" for the same ssid. Without a request or a live job
        // there is nothing to fail, and the phase stays as joinHotspot() left it.
        if (!m_joiner.requests.isEmpty() && m_joiner.requests.last().job)
            m_joiner.requests.last().job->fail(MacWiFiJoiner::Failure::notFound(ssid));
    }
    Q_INVOKABLE void connectPhone(const QString &name)
    {
        waitForPhone(name);
        m_service->markConnected();
    }
    // The phone cancels after showing its code: failed with "<name> cancelled the connection."
    Q_INVOKABLE void fail(const QString &name)
    {
        awaitApproval(name);
        m_phone->sendType(QStringLiteral("cancel"));
    }

    // Message types the phone received since the last call.
    Q_INVOKABLE QStringList phoneReplies()
    {
        QStringList types;
        for (const QJsonObject &reply : m_phone->replies())
            types << reply.value(QStringLiteral("t")).toString();
        return types;
    }
    Q_INVOKABLE QString clipboardText() const { return QGuiApplication::clipboard()->text(); }

signals:
    void panelsChanged();

private:
    // The room and the fakes are declared before the service, which holds pointers to them, so
    // they are destroyed after it.
    FakePairingRoom m_room;
    FakeWiFiJoiner m_joiner;
    FakeWiFiStatus m_wifi;
    FakeAttention m_attention;
    LoopbackPairingPeripheral *m_link = nullptr;
    std::unique_ptr<PhonePairingService> m_service;
    std::unique_ptr<ScriptedPhone> m_phone;
    int m_phones = 0;
    QStringList m_panels;
};

// Qt Quick Test calls these slots by name: the harness is made once the application exists, then
// offered to each QML engine.
class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable() { m_harness = std::make_unique<SheetHarness>(); }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        prepareQmlEngine(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("harness"), m_harness.get());
    }
    // Destroys the harness, and the service with it, while the application object still exists.
    void cleanupTestCase() { m_harness.reset(); }

private:
    std::unique_ptr<SheetHarness> m_harness;
};

QUICK_TEST_MAIN_WITH_SETUP(bluetooth_pairingsheet_quick, Setup)

#include "tst_pairingsheet_quick.moc"
