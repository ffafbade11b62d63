#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

// A private bus with the fake bluetoothd (tests/fakes/fake_bluetoothd.py) on it. The fake's control interface
// plays phones and the radio.
class FakeBluezRig
{
public:
    // `script` is the path of fake_bluetoothd.py.
    explicit FakeBluezRig(QString script);
    ~FakeBluezRig();

    // Starts the bus and the fake; false (with a reason) when either does not come up.
    bool start(QString *error = nullptr);
    // Stops only the fake bluetoothd, as if it crashed; startDaemon() brings a new one.
    void stopDaemon();
    bool startDaemon(QString *error = nullptr);

    QDBusConnection bus() const { return *m_bus; }
    QString address() const { return m_address; }

    // A blocking call to the fake's control interface; the fake never calls back into us while answering.
    QDBusMessage control(const QString &method, const QList<QVariant> &args = {}) const;
    QVariantMap stats() const;

private:
    QString m_script;
    QTemporaryDir m_dir;
    QProcess m_busDaemon;
    std::unique_ptr<QProcess> m_fake;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_bus;
};
