/*
 * Runs a dbus-daemon and a Python portal as child processes and steers the portal with blocking
 * D-Bus calls. start() has to succeed first, since it reads the address that startPortal() and
 * connection() use. The portal can then be stopped and started again with other arguments while
 * the bus keeps running. The destructor kills both processes, the portal before its bus.
 */
#pragma once

// A private session bus with the fake desktop portal on it, for tests of the appearance and the file
// chooser.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QThread>

class PrivateSessionBus
{
public:
    ~PrivateSessionBus()
    {
        stopPortal();
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            // Waiting lets the killed process be reaped before the QProcess member is destroyed.
            m_daemon.waitForFinished(5000);
        }
    }

    // Starts dbus-daemon and points DBUS_SESSION_BUS_ADDRESS at it.
    bool start()
    {
        // --nofork keeps the daemon as the direct child, so kill() reaches it. --print-address=1
        // writes the address to standard output, where it is read below.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(10000))
            return false;
        QElapsedTimer t;
        t.start();
        // Waits for a whole line, in slices of 500 ms and for about 20 s at most. If nothing
        // arrived, the address is empty and start() fails.
        while (!m_daemon.canReadLine() && t.elapsed() < 20000)
            m_daemon.waitForReadyRead(500);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        if (m_address.isEmpty())
            return false;
        // Qt reads this variable when the session bus is first used and then keeps that
        // connection, so start() must run before any sessionBus() call meant for this bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
        return true;
    }

    QString address() const { return m_address; }

    // Starts the fake portal and waits until it owns its name.
    bool startPortal(const QStringList &args = {})
    {
        // A QProcess cannot be started while it is running, so an earlier portal goes first.
        stopPortal();
        m_portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_portal.setProcessEnvironment(env);
        m_portal.start(QStringLiteral("/usr/bin/python3"),
                       QStringList{QStringLiteral(TL_FAKES_DIR "/fake_portal.py")} + args);
        if (!m_portal.waitForStarted(10000))
            return false;
        QDBusConnection probe = connection();
        QElapsedTimer t;
        t.start();
        // A started process has not necessarily claimed its name yet, so the bus is asked every 50
        // ms. On a timeout the process keeps running until stopPortal() or the destructor.
        while (t.elapsed() < 20000) {
            if (probe.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    void stopPortal()
    {
        if (m_portal.state() == QProcess::NotRunning)
            return;
        // The bus drops the portal's name once the process dies, which is how clients see the
        // portal disappear.
        m_portal.kill();
        m_portal.waitForFinished(5000);
    }

    // Changes the portal's colour scheme (0 no preference, 1 dark, 2 light); it emits SettingChanged.
    bool setColorScheme(uint scheme)
    {
        auto msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                  QStringLiteral("/org/freedesktop/portal/desktop"),
                                                  QStringLiteral("com.tandemleaf.test.Portal"),
                                                  QStringLiteral("SetColorScheme"));
        // The uint type matters: it is sent as D-Bus type u, and a plain int would go out as i.
        msg << scheme;
        return connection().call(msg, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
    }

    // Sends any method of the test interface and blocks for up to 10 s. Failures come back as an
    // error message, so callers check the type or the arguments.
    QDBusMessage control(const QString &method, const QVariantList &args = {})
    {
        auto msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                  QStringLiteral("/org/freedesktop/portal/desktop"),
                                                  QStringLiteral("com.tandemleaf.test.Portal"), method);
        msg.setArguments(args);
        return connection().call(msg, QDBus::Block, 10000);
    }

    // The file chooser's next answer: the response (0 chosen, 1 cancelled, 2 other) and its URIs, given
    // at once or, when held, only on answerChooser().
    bool setChooserAnswer(uint response, const QStringList &uris, bool held = false)
    {
        return control(QStringLiteral("SetChooserAnswer"), {response, uris, held}).type() == QDBusMessage::ReplyMessage;
    }
    bool answerChooser()
    {
        const QDBusMessage reply = control(QStringLiteral("AnswerChooser"));
        // value(0) of an empty argument list is an invalid variant and reads as false.
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    }
    // {"calls": [{parent_window, title, handle, multiple, current_folder}], "closed": [handles], "open": [handles]}
    QJsonObject chooserCalls()
    {
        const QDBusMessage reply = control(QStringLiteral("ChooserCalls"));
        // A reply without valid JSON gives an empty object, so a failed call looks like one with
        // no keys.
        return QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).object();
    }

    QDBusConnection connection() const
    {
        // Qt hands back the existing connection for a name it already knows, so later calls reuse
        // the first one.
        return QDBusConnection::connectToBus(m_address, QStringLiteral("tl-test-probe"));
    }

private:
    QProcess m_daemon;
    QProcess m_portal;
    QString m_address;
};
