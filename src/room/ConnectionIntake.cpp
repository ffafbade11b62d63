/*
 * Accepts the room's TCP connections, sends each the host's hello with a challenge of its own, and
 * parks it in a map until its peer's first byte arrives. That byte is only peeked at, then the
 * descriptor, its place, the challenge and the deadline go to the arrival callback together. Peers
 * that leave, are evicted or stay silent until the deadline are closed here instead. The public
 * handle does no socket work itself: it waits for the network thread to listen and to delete the
 * server, and posts greeting changes and goodbyes to it.
 */
#include "room/ConnectionIntake.h"

#include "room/Frames.h"
#include "room/NetworkThread.h"

#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>
#include <cerrno>
#include <map>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Layout: one type byte, a four-byte big-endian length, the payload. The length leaves out the
// five header bytes, so 300 bytes of payload give 00 00 01 2c.
QByteArray framed(quint8 type, const QByteArray &payload)
{
    const quint32 size = quint32(payload.size());
    QByteArray out;
    out.reserve(5 + payload.size());
    out.append(char(type));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((size >> shift) & 0xff));
    return out + payload;
}

// A fresh connection's send buffer is empty, so a small frame goes in one call or the peer is gone.
bool writeSmall(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_DONTWAIT keeps a stalled peer from blocking the network thread, and MSG_NOSIGNAL
        // turns a vanished one into an error instead of SIGPIPE. A short write goes round again
        // from `done`.
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        // A full send buffer (EAGAIN) lands here too and counts as failure; part of the frame may
        // already have been sent.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QString newChallenge()
{
    // 16 random bytes become 24 base64 characters. Without randomness the process aborts rather
    // than send a predictable challenge.
    QByteArray bytes(16, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), int(bytes.size())) != 1)
        qFatal("The system's random generator failed");
    return QString::fromLatin1(bytes.toBase64());
}

// Runs work on the network thread and waits for it; at once when already there.
template<typename Work>
void onNetworkThread(Work work)
{
    // A blocking queued call to the current thread would deadlock, hence the direct call.
    if (NetworkThread::isCurrent())
        work();
    else
        QMetaObject::invokeMethod(NetworkThread::context(), work, Qt::BlockingQueuedConnection);
}

} // namespace

ConnectionIntake::Arrival::Descriptor::~Descriptor()
{
    // take() leaves -1 behind, so a descriptor that was taken is not closed here.
    if (fd >= 0)
        ::close(fd);
}

// The listening socket and the connections that have not spoken yet. Network thread only.
class IntakeServer : public QTcpServer
{
public:
    IntakeServer(UnprovenConnections unproven, std::chrono::milliseconds proofTimeout, const QString &rejection,
                 std::function<void(ConnectionIntake::Arrival)> onArrival, RoomHello greeting)
        : greeting(std::move(greeting)),
          m_unproven(std::move(unproven)),
          m_proofTimeout(proofTimeout),
          m_rejection(framed(Frames::peerBye, rejection.toUtf8())),
          m_onArrival(std::move(onArrival))
    {
        // One timer serves all waiting connections; it is armed for the oldest and started again
        // by hand.
        m_expiry.setSingleShot(true);
        m_expiry.setTimerType(Qt::PreciseTimer);
        connect(&m_expiry, &QTimer::timeout, this, &IntakeServer::expire);
    }

    ~IntakeServer() override
    {
        close();
        for (auto &[id, waiting] : m_waiting) {
            // Deleted before the close, so that no notifier is left watching a closed descriptor,
            // whose number the system may reuse.
            delete waiting.notifier;
            ::close(waiting.fd);
        }
    }

    RoomHello greeting;

    void sayGoodbye(const QByteArray &goodbye)
    {
        // drop() erases the entry, so each round takes the new first one instead of advancing an
        // iterator.
        while (!m_waiting.empty()) {
            const auto &[id, waiting] = *m_waiting.begin();
            writeSmall(waiting.fd, goodbye);
            drop(id, false);
        }
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Over the caps the descriptor is closed there and then.
        std::shared_ptr<UnprovenConnections::Place> place = m_unproven.take(descriptor);
        if (!place)
            return;
        const int fd = int(descriptor);
        RoomHello hello = greeting;
        // Set on a copy, so the shared greeting never carries one connection's challenge over to
        // the next.
        hello.challenge = newChallenge();
        if (!writeSmall(fd, framed(Frames::roomHello, jsonData(hello)))) {
            ::close(fd);
            return;
        }
        // Ids only grow and are not reused, unlike descriptor numbers: a queued drop or a late
        // notifier signal for a connection already gone finds no entry and cannot hit a newer one.
        const quint64 id = ++m_accepted;
        Waiting &waiting = m_waiting[id];
        waiting.fd = fd;
        waiting.challenge = *hello.challenge;
        waiting.deadline = QDeadlineTimer(m_proofTimeout, Qt::PreciseTimer);
        waiting.notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connect(waiting.notifier, &QSocketNotifier::activated, this, [this, id] { readable(id); });
        // Called under the count's lock, on this thread, by the newcomer's take(): only post.
        place->onEvicted([self = QPointer<IntakeServer>(this), id] {
            if (self)
                QMetaObject::invokeMethod(self, [self, id] { self->drop(id, true); }, Qt::QueuedConnection);
        });
        waiting.place = std::move(place);
        // A running timer is left alone, since it was set for an older connection and fires no
        // later than needed. With a 10 s timeout, A accepted at 0 s and B at 4 s, A may speak at 1
        // s; the timer still fires at 10 s, finds B not yet due and restarts for the remaining 4
        // s.
        if (!m_expiry.isActive())
            m_expiry.start(std::max<qint64>(0, m_waiting.begin()->second.deadline.remainingTime()));
    }

private:
    struct Waiting
    {
        int fd = -1;
        std::shared_ptr<UnprovenConnections::Place> place;
        QString challenge;
        QDeadlineTimer deadline;
        QSocketNotifier *notifier = nullptr;
    };

    // The peer spoke or went.
    void readable(quint64 id)
    {
        const auto it = m_waiting.find(id);
        if (it == m_waiting.end())
            return;
        char byte = 0;
        // Peeking leaves the byte in the socket, so the receiver of the descriptor still reads the
        // first frame from its start.
        const ssize_t n = ::recv(it->second.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        // Zero means the peer closed. A peer that spoke after its place was evicted, but before
        // the posted drop ran, is reset here rather than handed over.
        if (n <= 0 || it->second.place->evicted()) {
            drop(id, n > 0);
            return;
        }
        Waiting waiting = std::move(it->second);
        // Erased before the callback runs, so expiry, a goodbye or a posted drop can no longer
        // close a descriptor that now belongs to the arrival.
        m_waiting.erase(it);
        unwatch(waiting.notifier);
        ConnectionIntake::Arrival arrival;
        arrival.descriptor = std::make_shared<ConnectionIntake::Arrival::Descriptor>(waiting.fd);
        arrival.place = std::move(waiting.place);
        arrival.challenge = waiting.challenge;
        // Still counted from acceptance: time spent silent is not given back.
        arrival.proofDeadline = waiting.deadline;
        m_onArrival(std::move(arrival));
    }

    // Closes a waiting connection; reset when it was turned away for a newcomer.
    void drop(quint64 id, bool reset)
    {
        const auto it = m_waiting.find(id);
        if (it == m_waiting.end())
            return;
        unwatch(it->second.notifier);
        if (reset) {
            // Lingering for zero seconds makes close() discard unsent data and send a reset, which
            // leaves no TIME_WAIT state behind.
            const linger abortive{1, 0};
            ::setsockopt(it->second.fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        }
        ::close(it->second.fd);
        // Comes after the close, so the entry holds its place for as long as its descriptor is
        // open.
        m_waiting.erase(it); // lets its place go
    }

    // Connections silent until their proof deadline get the rejection and are closed; the oldest come first.
    void expire()
    {
        // Every connection gets the same timeout, so the first one not yet due ends the search.
        while (!m_waiting.empty() && m_waiting.begin()->second.deadline.hasExpired()) {
            const auto &[id, waiting] = *m_waiting.begin();
            writeSmall(waiting.fd, m_rejection);
            drop(id, false);
        }
        if (!m_waiting.empty())
            m_expiry.start(std::max<qint64>(0, m_waiting.begin()->second.deadline.remainingTime()));
    }

    static void unwatch(QSocketNotifier *notifier)
    {
        // It may be signalling: disabled now, deleted later.
        notifier->setEnabled(false);
        notifier->deleteLater();
    }

    UnprovenConnections m_unproven;
    std::chrono::milliseconds m_proofTimeout;
    QByteArray m_rejection;
    std::function<void(ConnectionIntake::Arrival)> m_onArrival;
    std::map<quint64, Waiting> m_waiting; // in acceptance order, which is deadline order
    QTimer m_expiry;
    quint64 m_accepted = 0;
};

ConnectionIntake::ConnectionIntake(UnprovenConnections unproven, std::chrono::milliseconds proofTimeout,
                                   QString rejection, std::function<void(Arrival)> onArrival)
    : m_unproven(std::move(unproven)),
      m_proofTimeout(proofTimeout),
      m_rejection(std::move(rejection)),
      m_onArrival(std::move(onArrival))
{
}

ConnectionIntake::~ConnectionIntake()
{
    // Null when listen() was never called, or when the network thread has already deleted the
    // server.
    if (!m_server)
        return;
    // The server's timer and notifiers belong to the network thread and must be destroyed there.
    // Waiting also means that, once this returns, the server makes no further arrival calls.
    onNetworkThread([server = m_server] { delete server.data(); });
}

ConnectionIntake::Listening ConnectionIntake::listen(quint16 port)
{
    Listening result;
    onNetworkThread([&] {
        // The old server goes first, freeing its port for the new one and closing the connections
        // it still held.
        delete m_server.data();
        auto *server = new IntakeServer(m_unproven, m_proofTimeout, m_rejection, m_onArrival, m_greeting);
        server->setParent(NetworkThread::context()); // deleted with the thread if this handle outlives it
        m_server = server;
        result.ok = server->listen(QHostAddress::AnyIPv4, port);
        result.addressInUse = !result.ok && server->serverError() == QAbstractSocket::AddressInUseError;
        result.error = result.ok ? QString() : server->errorString();
        // Port 0 asks the system for a free port, so the number actually bound is reported.
        result.port = result.ok ? server->serverPort() : 0;
    });
    return result;
}

void ConnectionIntake::setGreeting(const RoomHello &hello)
{
    // Kept for the next listen() as well; a running server gets its copy by post, and connections
    // already greeted keep the hello they were sent.
    m_greeting = hello;
    if (IntakeServer *server = m_server.data())
        QMetaObject::invokeMethod(server, [server, hello] { server->greeting = hello; }, Qt::QueuedConnection);
}

void ConnectionIntake::sayGoodbye(const QString &text)
{
    const QByteArray goodbye = framed(Frames::peerBye, text.toUtf8());
    // Posted, not awaited. When the owner's thread destroys the handle right afterwards, the
    // deletion is queued behind this, so the goodbye is still written first.
    if (IntakeServer *server = m_server.data())
        QMetaObject::invokeMethod(server, [server, goodbye] { server->sayGoodbye(goodbye); }, Qt::QueuedConnection);
}
