/*
 * Runs a KeychainSecretStore against a gnome-keyring daemon that lives on a bus of its own, so the
 * user's keyring is not involved. initTestCase points the process at the private bus, starts the
 * daemon and waits for its service name; the tests depend on that order, because the store and the
 * label lookup both talk to the session bus. Values are checked through the store itself, while
 * labels are read over D-Bus directly, past the store. A missing bus or daemon skips the tests
 * rather than failing them.
 */
#include <QtTest>

#include "common/PrivateBus.h"
#include "platform/SecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

// The secret store against a real Secret Service (gnome-keyring on a private session bus). Skipped where the
// keyring daemon cannot run.
class TestKeychainSecretStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateBus> bus;
    // Declared after bus, so it is destroyed first and the daemon goes before the bus it is
    // connected to.
    QProcess keyring;

    // Makes the asynchronous read look synchronous by running the event loop until the callback
    // fires or 15 seconds pass. A timeout also returns nullopt, with only a warning to tell it
    // from an absent item.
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

    // The labels of every item the Secret Service holds.
    static QStringList itemLabels()
    {
        QDBusMessage search = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
        // An empty attribute map matches every item. Its type has to be registered with QtDBus
        // before this call can be marshalled, which itemCarriesItsLabel does first.
        search << QVariant::fromValue(QMap<QString, QString>());
        const QDBusMessage found = QDBusConnection::sessionBus().call(search);
        if (found.type() != QDBusMessage::ReplyMessage)
            return {};
        QStringList labels;
        // SearchItems answers with two lists, unlocked items first and locked ones second; only
        // the unlocked ones are read here.
        for (const QDBusObjectPath &item : qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0))) {
            QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), item.path(),
                                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Get"));
            get << QStringLiteral("org.freedesktop.Secret.Item") << QStringLiteral("Label");
            const QDBusMessage label = QDBusConnection::sessionBus().call(get);
            // An item may vanish between the search and this call; its error reply is passed over.
            if (label.type() == QDBusMessage::ReplyMessage)
                labels.append(qvariant_cast<QDBusVariant>(label.arguments().at(0)).variant().toString());
        }
        return labels;
    }

private slots:
    void initTestCase()
    {
        bus = std::make_unique<PrivateBus>();
        if (!bus->isRunning())
            QSKIP(qPrintable(bus->error()));
        // Must happen before the first use of QDBusConnection::sessionBus(), since Qt opens that
        // connection once and keeps it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address().toUtf8());
        const QString runtime = bus->folder() + QStringLiteral("/run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());

        // Taken after the two qputenv calls, so the daemon inherits the private bus address and
        // runtime folder.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        keyring.setProcessEnvironment(env);
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                       QStringLiteral("--unlock")});
        if (!keyring.waitForStarted(5000))
            QSKIP("gnome-keyring-daemon is not available");
        // With --unlock the daemon reads the keyring password from standard input up to its end,
        // hence the closed channel.
        keyring.write("test-keyring-password");
        keyring.closeWriteChannel();

        QDBusConnection session = QDBusConnection::sessionBus();
        // A started process does not yet own its bus name, so the name is polled for.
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
        // The service confirms the write.
        QObject context;
        std::optional<bool> stored;
        store.write(QStringLiteral("com.tandemleaf.test"), QStringLiteral("Studio"), QByteArray("p\xc3\xa4ss word"),
                    QStringLiteral("Test item"), &context, [&](bool answer) { stored = answer; });
        QTRY_VERIFY_WITH_TIMEOUT(stored.has_value(), 15000);
        QCOMPARE(*stored, true);
        QCOMPARE(readNow(store, QStringLiteral("Studio")), std::optional<QByteArray>(QByteArray("p\xc3\xa4ss word")));
        // No callback this time: the read below goes out without waiting for the write, and must
        // still see the new value.
        store.write(QStringLiteral("com.tandemleaf.test"), QStringLiteral("Studio"), QByteArray("second"),
                    QStringLiteral("Test item"));
        QCOMPARE(readNow(store, QStringLiteral("Studio")), std::optional<QByteArray>(QByteArray("second")));
        store.remove(QStringLiteral("com.tandemleaf.test"), QStringLiteral("Studio"));
        QCOMPARE(readNow(store, QStringLiteral("Studio")), std::nullopt);
    }

    // The item shows in the user's keyring under the label it was written with.
    void itemCarriesItsLabel()
    {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        KeychainSecretStore store;
        store.write(QStringLiteral("com.tandemleaf.test"), QStringLiteral("Labelled"), QByteArray("secret"),
                    QStringLiteral("Tandemleaf test hotspot"));
        // The write reports nothing here, so the label is polled until it shows up.
        QTRY_VERIFY_WITH_TIMEOUT(itemLabels().contains(QStringLiteral("Tandemleaf test hotspot")), 15000);
        store.remove(QStringLiteral("com.tandemleaf.test"), QStringLiteral("Labelled"));
        QTRY_VERIFY_WITH_TIMEOUT(!itemLabels().contains(QStringLiteral("Tandemleaf test hotspot")), 15000);
    }
};

QTEST_GUILESS_MAIN(TestKeychainSecretStore)
#include "tst_keychainsecretstore.moc"
