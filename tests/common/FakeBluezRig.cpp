#include "FakeBluezRig.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QUuid>

namespace {
// %1 becomes the rig's temporary folder. With unix:dir the daemon picks the socket name itself, so
// the address is known only once it has been printed.
const char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

FakeBluezRig::FakeBluezRig(QString script) : m_script(std::move(script)) {}

FakeBluezRig::~FakeBluezRig()
{
    if (m_bus) {
        // The name is copied first because disconnectFromBus() needs it after our connection
        // object is gone.
        const QString name = m_bus->name();
        m_bus.reset();
        QDBusConnection::disconnectFromBus(name);
    }
    // The script is stopped before the bus it is connected to.
    stopDaemon();
    if (m_busDaemon.state() != QProcess::NotRunning) {
        m_busDaemon.terminate();
        m_busDaemon.waitForFinished(3000);
    }
}

bool FakeBluezRig::start(QString *error)
{
    if (!m_dir.isValid()) {
        if (error)
            *error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString configPath = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    config.write(QString::fromLatin1(kBusConfig).arg(m_dir.path()).toUtf8());
    // Closing flushes the text to disk before dbus-daemon reads it.
    config.close();

    // Keeps stderr out of the output that is parsed for the address.
    m_busDaemon.setProcessChannelMode(QProcess::SeparateChannels);
    // --nofork keeps the bus as our direct child, so the destructor's terminate() reaches it;
    // --print-address=1 writes the address to stdout.
    m_busDaemon.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
    if (!m_busDaemon.waitForStarted(5000)) {
        if (error)
            *error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    // Waits in 200 ms slices, up to 10 seconds, for a whole line, so that a partly written address
    // is not used.
    QDeadlineTimer deadline(10000);
    while (!m_busDaemon.canReadLine() && !deadline.hasExpired())
        m_busDaemon.waitForReadyRead(200);
    m_address = QString::fromUtf8(m_busDaemon.readLine()).trimmed();
    if (m_address.isEmpty()) {
        if (error)
            *error = QStringLiteral("dbus-daemon printed no address");
        return false;
    }
    // Qt looks connections up by name, so a random suffix keeps several rigs in one process apart.
    const QString name = QStringLiteral("fake-bluez-") + QUuid::createUuid().toString(QUuid::Id128);
    m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, name));
    if (!m_bus->isConnected()) {
        if (error)
            *error = QStringLiteral("cannot connect to the private bus");
        return false;
    }
    return startDaemon(error);
}

// Needs m_address and m_bus from start(). After a failure m_fake stays set, and stopDaemon() or
// the destructor clears it.
bool FakeBluezRig::startDaemon(QString *error)
{
    m_fake = std::make_unique<QProcess>();
    m_fake->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_fake->start(QStringLiteral("/usr/bin/python3"),
                  {m_script, m_address});
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        // Owning the name is the sign of readiness. It is polled every 50 ms for up to 15 seconds,
        // ending early if the script exits.
        if (m_bus->interface()->isServiceRegistered(QStringLiteral("org.bluez")))
            return true;
        if (m_fake->state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    if (error)
        *error = QStringLiteral("the fake bluetoothd did not come up");
    return false;
}

void FakeBluezRig::stopDaemon()
{
    if (!m_fake)
        return;
    if (m_fake->state() != QProcess::NotRunning) {
        // kill() gives the script no chance to tidy up, so clients see org.bluez vanish abruptly.
        m_fake->kill();
        m_fake->waitForFinished(3000);
    }
    m_fake.reset();
}

// Blocks for up to 10 seconds. Failures come back as an error message, so callers must check the
// reply type.
QDBusMessage FakeBluezRig::control(const QString &method, const QList<QVariant> &args) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"),
                                                       QStringLiteral("com.tandemleaf.FakeBluez"), method);
    call.setArguments(args);
    return m_bus->call(call, QDBus::Block, 10000);
}

QVariantMap FakeBluezRig::stats() const
{
    const QDBusMessage reply = control(QStringLiteral("Stats"));
    // A failed call and an empty reply both give an empty map, so callers can't tell them apart.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qdbus_cast<QVariantMap>(reply.arguments().first());
}
