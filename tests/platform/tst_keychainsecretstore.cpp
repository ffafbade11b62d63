#include <QtTest>

#include "common/PrivateBus.h"
#include "platform/SecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

// The secret store against a real Secret Service (gnome-keyring on a private session bus). Skipped where the
// keyring daemon cannot run.
class TestKeychainSecretStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateBus> bus;
    QProcess keyring;

    std::optional<QByteArray> readNow(SecretStore &store, const QString &account)
    {
        QObject context;
        bool done = false;
        std::optional<QByteArray> value;
        store.read(QStringLiteral("com.tandemleaf.test"), account, &context, [&](std::optional<QByteArray> v) {
            value = v;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 15000))
            qWarning("read never answered");
        return value;
    }

private slots:
    void initTestCase()
    {
        bus = std::make_unique<PrivateBus>();
        if (!bus->isRunning())
            QSKIP(qPrintable(bus->error()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address().toUtf8());
        const QString runtime = bus->folder() + QStringLiteral("/run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        keyring.setProcessEnvironment(env);
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                       QStringLiteral("--unlock")});
        if (!keyring.waitForStarted(5000))
            QSKIP("gnome-keyring-daemon is not available");
        keyring.write("test-keyring-password");
        keyring.closeWriteChannel();

        QDBusConnection session = QDBusConnection::sessionBus();
        if (!QTest::qWaitFor(
                [&] { return session.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")); },
                10000))
            QSKIP("the Secret Service did not come up");
    }

    void cleanupTestCase()
    {
        if (keyring.state() != QProcess::NotRunning) {
            keyring.terminate();
            if (!keyring.waitForFinished(3000))
                keyring.kill();
        }
    }

    void roundTrip()
    {
        KeychainSecretStore store;
        QCOMPARE(readNow(store, QStringLiteral("Studio")), std::nullopt);
        store.write(QStringLiteral("com.tandemleaf.test"), QStringLiteral("Studio"), QByteArray("p\xc3\xa4ss word"),
                    QStringLiteral("Test item"));
        QCOMPARE(readNow(store, QStringLiteral("Studio")), std::optional<QByteArray>(QByteArray("p\xc3\xa4ss word")));
        store.write(QStringLiteral("com.tandemleaf.test"), QStringLiteral("Studio"), QByteArray("second"),
                    QStringLiteral("Test item"));
        QCOMPARE(readNow(store, QStringLiteral("Studio")), std::optional<QByteArray>(QByteArray("second")));
        store.remove(QStringLiteral("com.tandemleaf.test"), QStringLiteral("Studio"));
        QCOMPARE(readNow(store, QStringLiteral("Studio")), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestKeychainSecretStore)
#include "tst_keychainsecretstore.moc"
