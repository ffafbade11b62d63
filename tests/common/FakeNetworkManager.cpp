#include "FakeNetworkManager.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <QUuid>

namespace {
const QString kService = QStringLiteral("org.freedesktop.NetworkManager");

} // namespace

FakeNetworkManager::FakeNetworkManager(const QString &fakePath)
{
    if (!m_bus.isRunning()) {
        m_error = m_bus.error();
        return;
    }
    const QString address = m_bus.address();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // dbusmock is told to use the system bus, and this variable redirects that to the private one;
    // without it the fake would go for the machine's real system bus.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
    m_fake.setProcessEnvironment(env);
    m_fake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_fake.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                  QStringLiteral("--template"), fakePath});
    if (!m_fake.waitForStarted(10000)) {
        m_error = QStringLiteral("the NetworkManager fake did not start");
        return;
    }

    // Qt keeps connections in a process-wide table by name, so a random suffix keeps two instances
    // in one process from sharing one.
    m_connectionName = QStringLiteral("fake-nm-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_connectionName);
    if (!bus.isConnected()) {
        m_error = QStringLiteral("cannot connect to the private bus");
        return;
    }
    // A started process has not claimed its bus name yet, so poll every 50 ms for up to 20
    // seconds, and give up early if the fake exits.
    QDeadlineTimer ready(20000);
    while (!bus.interface()->isServiceRegistered(kService).value()) {
        if (ready.hasExpired() || m_fake.state() != QProcess::Running) {
            m_error = QStringLiteral("the NetworkManager fake never appeared on the bus");
            return;
        }
        QTest::qWait(50);
    }
    m_running = true;
}

FakeNetworkManager::~FakeNetworkManager()
{
    // The name is empty when the constructor returned before connecting, and then there is nothing
    // to disconnect.
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
    if (m_fake.state() != QProcess::NotRunning) {
        m_fake.terminate();
        // The fake goes down here, while m_bus still runs; members are destroyed only after this
        // body.
        if (!m_fake.waitForFinished(3000)) {
            m_fake.kill();
            m_fake.waitForFinished(3000);
        }
    }
}

QDBusConnection FakeNetworkManager::connection() const
{
    return QDBusConnection(m_connectionName);
}

QDBusMessage FakeNetworkManager::control(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop"),
                                                          QStringLiteral("org.freedesktop.DBus.Mock"), method);
    message.setArguments(arguments);
    const QDBusMessage reply = connection().call(message, QDBus::Block, 10000);
    // An error is only logged; the caller still receives the error reply and can inspect it.
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning("fake NetworkManager: %s failed: %s", qPrintable(method), qPrintable(reply.errorMessage()));
    return reply;
}

QString FakeNetworkManager::controlText(const QString &method, const QVariantList &arguments)
{
    const QDBusMessage reply = control(method, arguments);
    return reply.arguments().isEmpty() ? QString() : reply.arguments().constFirst().toString();
}

uint FakeNetworkManager::callCount(const QString &method)
{
    const QDBusMessage reply = control(QStringLiteral("CallCount"), {method});
    return reply.arguments().isEmpty() ? 0 : reply.arguments().constFirst().toUInt();
}
