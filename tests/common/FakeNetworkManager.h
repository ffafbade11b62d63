#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>
#include <memory>

#include "PrivateBus.h"

// A private D-Bus bus with the NetworkManager fake (tests/fakes/nm_fake.py) on it. The code under test gets
// connection() in place of the system bus.
class FakeNetworkManager
{
public:
    // `fakePath` is nm_fake.py (TL_FAKES_DIR "/nm_fake.py" in tests).
    explicit FakeNetworkManager(const QString &fakePath);
    ~FakeNetworkManager();

    // False when the bus or the fake could not be started; error() says why.
    bool isRunning() const { return m_running; }
    QString error() const { return m_error; }
    QDBusConnection connection() const;

    // Calls a control method of the fake (blocking; tests only). Fails the reply on a D-Bus error.
    QDBusMessage control(const QString &method, const QVariantList &arguments = {});
    QString controlText(const QString &method, const QVariantList &arguments = {});
    uint callCount(const QString &method);

private:
    PrivateBus m_bus;
    QProcess m_fake;
    QString m_connectionName;
    QString m_error;
    bool m_running = false;
};
