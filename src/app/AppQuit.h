#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>

class RoomStore;

// Quitting, by the Quit command, by closing the window or by a signal: only a wind-down. What
// hears `begun` stops taking anything new (no phone, no scan, no screen made afresh); a live room is
// ended as Leave ends it, its goodbyes ahead of anything still queued, and the store opens no room after
// it. The application is told to finish once every connection has sent its goodbye and closed, the
// system bus has taken what was sent on it (a phone's rejection) and NetworkManager has answered every
// switching off of a hotspot of ours (one left on, or one whose start was still under way), or when the
// bound runs out, whichever comes first.
class AppQuit : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultBound{2000};

    explicit AppQuit(RoomStore *room, std::chrono::milliseconds bound = defaultBound, QObject *parent = nullptr);

    bool started() const { return m_started; }

public slots:
    // Starts quitting; later calls do nothing.
    void start();

public:
signals:
    // Quitting has begun; emitted once, before the room is ended.
    void begun();
    // The goodbyes are out, or the bound ran out: the application may exit.
    void finished();

private:
    void check();

    RoomStore *m_room;
    std::chrono::milliseconds m_bound;
    bool m_started = false;
    bool m_finished = false;
    bool m_busFlushed = false;
    QElapsedTimer m_elapsed;
    QTimer m_poll;
};
