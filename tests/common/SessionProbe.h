#pragma once

#include "room/ChatSession.h"

#include <QList>
#include <QMutex>
#include <QTcpServer>
#include <QString>
#include <QUuid>
#include <any>
#include <optional>

// Records every callback of a session (they arrive on the network thread) for tests to wait on and read.
//
//     SessionProbe probe;
//     auto session = ChatSession::create(dir, probe.callbacks(), false);
//     QVERIFY(probe.waitFor("roomText"));
//     auto text = probe.last("roomText")->as<RoomText>();
//
// Kinds: connected, text, incomingFileStart, incomingFileProgress, incomingFileComplete,
// outgoingFileProgress, outgoingFileComplete, fileFailed, xpHello, xpAck, xpComplete, xpCancel, roomHello,
// roomRoster, roomText, roomFileMeta, roomBye, roomAuth, peerHello, peerBye, disconnected.
class SessionProbe
{
public:
    struct Event
    {
        QString kind;
        QString text;   // text, name, path, message or reason
        QUuid fileId;
        qint64 number = 0; // size or byte count
        std::any record;

        template<typename T>
        T as() const { return std::any_cast<T>(record); }
    };

    ChatSession::Callbacks callbacks();

    QList<Event> events() const;
    QList<Event> events(const QString &kind) const;
    int count(const QString &kind) const;
    std::optional<Event> last(const QString &kind) const;
    // Waits (spinning the caller's event loop) until at least n events of this kind were recorded.
    bool waitFor(const QString &kind, int n = 1, int timeoutMs = 5000) const;
    void clear();

private:
    void record(Event event);

    mutable QMutex m_mutex;
    QList<Event> m_events;
};

class TestPeer;

// Hands out accepted descriptors instead of sockets, as the room listener does. Listens on 127.0.0.1.
class DescriptorServer : public QTcpServer
{
public:
    DescriptorServer();
    // The next accepted descriptor; -1 when none came in time.
    qintptr take(int timeoutMs = 5000);

protected:
    void incomingConnection(qintptr fd) override { m_fds.append(fd); }

private:
    QList<qintptr> m_fds;
};

// A blocking socket connected to 127.0.0.1:port, for a peer that writes from a thread of its own; -1 on
// failure.
int rawConnect(quint16 port);

struct PeerSessionOptions
{
    bool crossPlatform = false;
    bool acceptsFiles = false;
    SessionDurations durations = {};
};

// A session (reporting to probe) that adopts the server side of a connection from peer, once it has
// reported itself connected; null on failure.
std::shared_ptr<ChatSession> sessionWithPeer(const QString &dir, SessionProbe &probe, TestPeer &peer,
                                             const PeerSessionOptions &options = {});
