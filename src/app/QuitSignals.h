#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM (the session manager at logout, systemd at shutdown), SIGINT (Ctrl+C in a terminal) and SIGHUP
// (the terminal closing) ask the application to quit as the Quit command does. The handler only writes to
// a pipe that a notifier reads on the main thread. The first signal also puts all three back to their
// default action, so a second one, while the application winds down, ends it at once.
class QuitSignals : public QObject
{
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    // Puts the signals back to their default action.
    ~QuitSignals() override;

    // False when the pipe could not be made: the signals keep their default action.
    bool watching() const { return m_notifier != nullptr; }

signals:
    void quitRequested();

private:
    void readPipe();

    int m_read = -1;
    QSocketNotifier *m_notifier = nullptr;
};
