#include "common/PrivateBus.h"
#include "platform/HostNameSource.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

class TestHostNameSource : public QObject
{
    Q_OBJECT
    PrivateBus m_bus;
    // Declared after the bus, so it is destroyed first and the mock process does not outlive the
    // bus it talks to.
    QProcess m_fake;

    // Addresses the mock's control interface, which dbusmock offers on the same object as the
    // faked properties.
    QDBusMessage mockCall(const QString &method)
    {
        return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.hostname1"),
                                              QStringLiteral("/org/freedesktop/hostname1"),
                                              QStringLiteral("org.freedesktop.DBus.Mock"), method);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_bus.isRunning(), qPrintable(m_bus.error()));
        // The system bus of this process is the private one; set before Qt's first use of it.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address().toUtf8());
        // The child needs the same address, because its --system option would otherwise take it to
        // the real system bus.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_bus.address());
        m_fake.setProcessEnvironment(env);
        m_fake.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                      QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
                      QStringLiteral("org.freedesktop.hostname1")});
        QVERIFY(m_fake.waitForStarted());
        QDBusConnection bus = QDBusConnection::systemBus();
        // A started process has not yet claimed its bus name, and calls made before that would
        // fail.
        QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.hostname1")), 20000);
        QDBusMessage add = mockCall(QStringLiteral("AddProperties"));
        add << QStringLiteral("org.freedesktop.hostname1")
            << QVariantMap{{QStringLiteral("PrettyHostname"), QStringLiteral("Anna’s Laptop")},
                           {QStringLiteral("Hostname"), QStringLiteral("anna-pc")}};
        const QDBusMessage reply = bus.call(add);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    void cleanupTestCase()
    {
        // Asks the mock to exit and waits for it, so the process is not still running when
        // QProcess is destroyed.
        m_fake.terminate();
        m_fake.waitForFinished();
    }

    void chooseName_data()
    {
        QTest::addColumn<QString>("pretty");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pretty") << QStringLiteral("Anna’s Laptop") << QStringLiteral("anna-pc") << QStringLiteral("Anna’s Laptop");
        QTest::newRow("host name") << QString() << QStringLiteral("anna-pc") << QStringLiteral("anna-pc");
        // A pretty name made only of spaces counts as missing, so the host name is used.
        QTest::newRow("blank pretty") << QStringLiteral("  ") << QStringLiteral("anna-pc") << QStringLiteral("anna-pc");
        QTest::newRow("nothing") << QString() << QString() << QStringLiteral("This Mac");
    }
    void chooseName()
    {
        QFETCH(QString, pretty);
        QFETCH(QString, host);
        QFETCH(QString, expected);
        QCOMPARE(HostNameSource::chooseName(pretty, host), expected);
    }

    void followsHostnamed()
    {
        HostNameSource source;
        QTRY_COMPARE_WITH_TIMEOUT(source.displayName(), QStringLiteral("Anna’s Laptop"), 10000);
        // Attached after the first name has arrived, so the count covers the update alone.
        QSignalSpy changed(&source, &HostNameSource::displayNameChanged);
        QDBusMessage update = mockCall(QStringLiteral("UpdateProperties"));
        // Emptying the pretty name leaves Hostname from initTestCase as the next choice, and the
        // switch must be announced exactly once.
        update << QStringLiteral("org.freedesktop.hostname1")
               << QVariantMap{{QStringLiteral("PrettyHostname"), QString()}};
        QDBusConnection::systemBus().call(update);
        QTRY_COMPARE_WITH_TIMEOUT(source.displayName(), QStringLiteral("anna-pc"), 10000);
        QCOMPARE(changed.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHostNameSource)
#include "tst_hostnamesource.moc"
