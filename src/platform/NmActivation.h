#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QTimer>
#include <chrono>

// Waiting for a NetworkManager active connection to come up or fail.
namespace NmActivation {
enum class Outcome { activated, failed, timedOut };

struct Result
{
    Outcome outcome = Outcome::failed;
    uint reason = 0; // NetworkManager's state reason when it failed
};

// Resumes once the active connection at `activePath` is activated, is deactivated (or vanished), or `timeout`
// has passed.
QCoro::Task<Result> waitUntilSettled(QDBusConnection bus, QString activePath, std::chrono::milliseconds timeout);

class Watch : public QObject
{
    Q_OBJECT
public:
    Watch(const QDBusConnection &bus, const QString &activePath, std::chrono::milliseconds timeout);
    void begin();

    bool isDone() const { return m_done; }
    const Result &result() const { return m_result; }

signals:
    void settled();

private slots:
    void onStateChanged(uint state, uint reason);
    void onPropertiesChanged(const QDBusMessage &message);

private:
    void settle(Outcome outcome, uint reason = 0);
    void onState(uint state, uint reason);

    QDBusConnection m_bus;
    QString m_path;
    QTimer m_timer;
    bool m_done = false;
    Result m_result;
};
} // namespace NmActivation
