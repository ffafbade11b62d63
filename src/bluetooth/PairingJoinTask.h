#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class MacWiFiJoiner;
class WiFiJoin;
class WiFiStatus;

// The join of a paired phone's hotspot: the automatic join, then, when asked, watching for the user to join the
// network by hand. It only reports what happened; the pairing service decides what each report means for the
// pairing. Destroying the task ends the join job and the polls, and nothing more is reported.
class PairingJoinTask : public QObject
{
    Q_OBJECT
public:
    struct Polling
    {
        std::chrono::milliseconds interval{1000};
        int count = 180;
    };

    PairingJoinTask(MacWiFiJoiner *joiner, const WiFiStatus *wifi, QString ssid, QString password, Polling polling,
                    QObject *parent = nullptr);
    ~PairingJoinTask() override;

    // Starts the automatic join; without a joiner it fails on the next turn.
    void start();
    // Notes the interface's address now, then looks for the network once per interval.
    void watchForManualJoin();
    // Ends the join job and the polls at once, so a join whose pairing is gone asks nothing more of the system;
    // nothing more is reported. Safe from inside the task's own signals.
    void stop();

signals:
    void joined(const QString &address);
    void automaticJoinFailed(); // the failure's own text is not shown: the user gets the manual join instead
    void manualJoinSeen(const QString &address);
    void manualJoinTimedOut();

private:
    void automaticJoinFinished();
    void poll();

    MacWiFiJoiner *m_joiner;
    const WiFiStatus *m_wifi;
    QString m_ssid;
    QString m_password;
    Polling m_polling;
    std::unique_ptr<WiFiJoin> m_job;
    QTimer m_poll;
    QString m_interface;
    std::optional<QString> m_before;
    int m_count = 0;
};
