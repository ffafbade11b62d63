#include "app/AppQuit.h"

#include "room/ChatSession.h"
#include "room/HotspotController.h"
#include "room/RoomStore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

namespace {

// Sessions close on the network thread and tell no one once released; a short poll sees them go.
constexpr std::chrono::milliseconds pollInterval{10};

} // namespace

AppQuit::AppQuit(RoomStore *room, std::chrono::milliseconds bound, QObject *parent)
    : QObject(parent), m_room(room), m_bound(bound)
{
    m_poll.setInterval(pollInterval);
    connect(&m_poll, &QTimer::timeout, this, &AppQuit::check);
}

void AppQuit::start()
{
    if (m_started)
        return;
    m_started = true;
    m_elapsed.start();
    emit begun();
    if (m_room)
        m_room->windDown();

    // Messages to the system bus leave from D-Bus's own thread, in order; the answer to a call sent
    // after them shows they have gone.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        const QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, int(m_bound.count())), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
            watcher->deleteLater();
            m_busFlushed = true;
            check();
        });
    } else {
        m_busFlushed = true;
    }
    m_poll.start();
    check();
}

void AppQuit::check()
{
    if (m_finished)
        return;
    const bool done
        = m_busFlushed && ChatSession::openCount() == 0 && HotspotController::turnOffsUnderWay() == 0;
    if (!done && m_elapsed.elapsed() < m_bound.count())
        return;
    m_finished = true;
    m_poll.stop();
    emit finished();
}
