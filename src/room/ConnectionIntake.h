#pragma once

#include "room/RoomRecords.h"
#include "room/UnprovenConnections.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

class IntakeServer;


// The room's listener. Connections are accepted, counted and turned away on the network thread, where
// each one is greeted with the host's hello and a fresh challenge. A connection only reaches its owner
// once the peer has sent something, so that one that never speaks (or is turned away first) costs an
// accept, a short write and a close, however fast peers reconnect. One that stays silent until the
// proof deadline gets the rejection goodbye from here.
//
// The owner lives on another thread; listen() and the destructor wait for the network thread.
class ConnectionIntake
{
public:
    // A connection whose peer has spoken: its descriptor (owned by the receiver from here), its unproven
    // place, the challenge it was sent and when its proof is due.
    struct Arrival
    {
        // Closed when the last copy goes, unless taken.
        struct Descriptor
        {
            explicit Descriptor(int fd) : fd(fd) {}
            ~Descriptor();
            Descriptor(const Descriptor &) = delete;
            Descriptor &operator=(const Descriptor &) = delete;
            int take() { return std::exchange(fd, -1); }
            int fd;
        };
        std::shared_ptr<Descriptor> descriptor;
        std::shared_ptr<UnprovenConnections::Place> place;
        QString challenge;
        QDeadlineTimer proofDeadline;
    };

    struct Listening
    {
        bool ok = false;
        bool addressInUse = false;
        QString error;
        quint16 port = 0;
    };

    // onArrival runs on the network thread and may only post work.
    ConnectionIntake(UnprovenConnections unproven, std::chrono::milliseconds proofTimeout, QString rejection,
                     std::function<void(Arrival)> onArrival);
    // Stops listening and closes the connections still waiting.
    ~ConnectionIntake();
    ConnectionIntake(const ConnectionIntake &) = delete;
    ConnectionIntake &operator=(const ConnectionIntake &) = delete;

    Listening listen(quint16 port);
    // The hello every newcomer gets, its challenge filled in per connection.
    void setGreeting(const RoomHello &hello);
    // The room closes: connections still waiting get this plain goodbye and are closed.
    void sayGoodbye(const QString &text);

private:
    UnprovenConnections m_unproven;
    std::chrono::milliseconds m_proofTimeout;
    QString m_rejection;
    std::function<void(Arrival)> m_onArrival;
    RoomHello m_greeting;
    QPointer<IntakeServer> m_server; // lives on the network thread
};
