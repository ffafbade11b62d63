#include "room/SessionCore.h"

#include "room/CrossPlatformPayloads.h"
#include "room/Frames.h"
#include "room/ReceivedFolder.h"
#include "room/SessionLimits.h"
#include "room/SessionLog.h"

#include <QHostInfo>
#include <QSocketNotifier>
#include <QtEndian>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

std::atomic<int> liveCores{0};

QString disconnectedReason()
{
    return QStringLiteral("disconnected");
}

QString systemError(int error)
{
    return qt_error_string(error);
}

// A peer that vanishes without closing (its link or address gone) never answers again: keepalive probes
// an idle connection. Data left unacknowledged is watched by the session itself (checkProgress); no TCP
// user timeout, which would also govern keepalive and, on some kernels, end a peer still reading.
void watchForVanishedPeer(int fd, const SessionDurations &d)
{
    const auto seconds = [](std::chrono::milliseconds ms) { return int(std::max<qint64>(1, (ms.count() + 999) / 1000)); };
    const int on = 1;
    const int idle = seconds(d.keepaliveIdle);
    const int interval = seconds(d.keepaliveInterval);
    const int probes = std::max(1, d.keepaliveProbes);
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0
        || ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0
        || ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0
        || ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0)
        qCWarning(lcChatSession, "Cannot set keepalive on the connection: %s", qPrintable(qt_error_string(errno)));
}

// How long the peer acknowledged nothing, as the reason quotes it: whole seconds, tenths below ten.
QString quotedSeconds(qint64 ms)
{
    return ms >= 10000 ? QString::number(ms / 1000) : QString::number(double(ms / 100) / 10.0);
}

qint64 retrying(const std::function<qint64()> &call)
{
    qint64 n;
    do {
        n = call();
    } while (n < 0 && errno == EINTR);
    return n;
}

// The file to send, opened for reading only if it is a regular file by now. What was chosen may have been
// replaced since: a FIFO would hold the open (and every session on this thread) until a writer came, a
// device would stream without end. Opened without blocking and checked by its descriptor, not its path.
std::unique_ptr<QFile> openRegularFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = int(retrying(
        [&] { return qint64(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)); }));
    if (fd < 0)
        return nullptr;
    struct stat status {};
    const int flags = ::fcntl(fd, F_GETFL);
    auto file = std::make_unique<QFile>();
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0
        || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0
        || !file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

} // namespace

SessionCore::SessionCore(const QString &outputDir, SessionCallbacks callbacks, bool crossPlatform,
                         const SessionDurations &durations)
    : m_durations(durations),
      m_crossPlatform(crossPlatform),
      m_dispatcher(std::move(callbacks), crossPlatform, [] { return receivedFilesDirectory(); }),
      m_heartbeat(this),
      m_liveness(this),
      m_drainDeadline(this),
      m_goodbyeDeadline(this),
      m_progressWatch(this),
      m_largeFrameDeadline(this),
      m_holdDeadline(this)
{
    Q_UNUSED(outputDir);
    liveCores.fetch_add(1, std::memory_order_relaxed);
    m_lastInbound.start();
    m_heartbeat.setInterval(m_durations.heartbeatInterval);
    // A peer can race these: whole-second rounding would cut it early or late.
    m_liveness.setTimerType(Qt::PreciseTimer);
    m_liveness.setInterval(m_durations.livenessInterval);
    m_drainDeadline.setTimerType(Qt::PreciseTimer);
    m_drainDeadline.setSingleShot(true);
    m_drainDeadline.setInterval(m_durations.closeDrainLimit);
    m_goodbyeDeadline.setTimerType(Qt::PreciseTimer);
    m_goodbyeDeadline.setSingleShot(true);
    m_goodbyeDeadline.setInterval(m_durations.goodbyeQueueLimit);
    // Looked at often enough that the end, and the time its reason quotes, miss the peer's last taking by
    // at most two looks: a fiftieth of the limit, a quarter of a second at most.
    m_progressWatch.setTimerType(Qt::PreciseTimer);
    m_progressWatch.setInterval(std::clamp(m_durations.writeProgressLimit / 100, std::chrono::milliseconds(10),
                                           std::chrono::milliseconds(250)));
    m_largeFrameDeadline.setTimerType(Qt::PreciseTimer);
    m_largeFrameDeadline.setSingleShot(true);
    m_largeFrameDeadline.setInterval(m_durations.largeFrameLimit);
    m_holdDeadline.setTimerType(Qt::PreciseTimer);
    m_holdDeadline.setSingleShot(true);
    m_holdDeadline.setInterval(m_durations.relayHoldLimit);

    QObject::connect(&m_heartbeat, &QTimer::timeout, this, [this] {
        if (m_heartbeatQueued || m_link != Link::open || m_endReason)
            return;
        m_heartbeatQueued = true;
        Job job;
        job.kind = Job::heartbeat;
        job.type = Frames::heartbeat;
        m_queue.push_back(std::move(job));
        pump();
    });
    QObject::connect(&m_liveness, &QTimer::timeout, this, [this] {
        if (m_endReason || m_lastInbound.elapsed() < m_durations.livenessLimit.count())
            return;
        qCCritical(lcChatSession, "Peer silent for %fs — closing", m_durations.livenessLimit.count() / 1000.0);
        endAndAbort(QStringLiteral("The other device stopped responding"));
    });
    QObject::connect(&m_drainDeadline, &QTimer::timeout, this, [this] {
        // The peer stopped reading, or never closed its side: give up on it.
        closeDescriptor(true);
        end(disconnectedReason());
        deleteIfDone();
    });
    QObject::connect(&m_goodbyeDeadline, &QTimer::timeout, this, &SessionCore::cutAheadOfGoodbye);
    QObject::connect(&m_progressWatch, &QTimer::timeout, this, &SessionCore::checkProgress);
    QObject::connect(&m_holdDeadline, &QTimer::timeout, this, [this] {
        // A reader this slow must not stall the room for ever: the others go on, and its queue may grow
        // up to the cap while it catches up.
        if (!m_relayFull || !m_relay)
            return;
        m_relayFull = false;
        m_holdExpired = true;
        m_relay->setFull(false);
    });
    QObject::connect(&m_largeFrameDeadline, &QTimer::timeout, this, [this] {
        if (!m_dispatcher.completingLargeFrame() || m_endReason)
            return;
        endAndAbort(QStringLiteral("receive failed: a large frame was still incomplete after %1 s")
                        .arg(m_durations.largeFrameLimit.count() / 1000.0));
    });
}

SessionCore::~SessionCore()
{
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    delete m_readNotifier;
    delete m_writeNotifier;
    if (m_fd >= 0)
        ::close(m_fd);
    liveCores.fetch_sub(1, std::memory_order_release);
}

int SessionCore::liveCount()
{
    return liveCores.load(std::memory_order_acquire);
}

// ---- connection ----

void SessionCore::startGuest(const QString &host, quint16 port)
{
    if (m_link != Link::idle || m_released)
        return;
    m_link = Link::connecting;
    QHostAddress address;
    if (address.setAddress(host)) {
        connectTo(address, port);
        return;
    }
    m_lookupId = QHostInfo::lookupHost(host, this, [this, port](const QHostInfo &info) {
        m_lookupId = -1;
        if (m_link != Link::connecting)
            return;
        QList<QHostAddress> addresses = info.addresses();
        // IPv4 first: the room listens on IPv4.
        std::stable_partition(addresses.begin(), addresses.end(),
                              [](const QHostAddress &a) { return a.protocol() == QAbstractSocket::IPv4Protocol; });
        if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
            m_link = Link::closed;
            end(QStringLiteral("connection failed: ") + info.errorString());
            deleteIfDone();
            return;
        }
        connectTo(addresses.constFirst(), port);
    });
}

void SessionCore::connectTo(const QHostAddress &address, quint16 port)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        in6->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof(sockaddr_in6);
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_link = Link::closed;
        end(QStringLiteral("connection failed: ") + systemError(errno));
        deleteIfDone();
        return;
    }
    adopt(fd);
    const qint64 r = retrying([&] { return ::connect(fd, reinterpret_cast<sockaddr *>(&storage), length); });
    if (r == 0) {
        becomeReady();
    } else if (errno == EINPROGRESS) {
        m_writeNotifier->setEnabled(true); // connectFinished() once it is decided
    } else {
        const int error = errno;
        closeDescriptor(false);
        end(QStringLiteral("connection failed: ") + systemError(error));
        deleteIfDone();
    }
}

void SessionCore::adopt(int fd)
{
    m_fd = fd;
    watchForVanishedPeer(fd, m_durations);
    m_readNotifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &SessionCore::readTurn);
    m_writeNotifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &SessionCore::writable);
}

void SessionCore::connectFinished()
{
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error == EINPROGRESS || error == EALREADY)
        return;
    m_writeNotifier->setEnabled(false);
    if (error != 0) {
        closeDescriptor(false);
        end(QStringLiteral("connection failed: ") + systemError(error));
        deleteIfDone();
        return;
    }
    becomeReady();
}

void SessionCore::startAccepted(qintptr descriptor)
{
    if (m_link != Link::idle || m_released) {
        ::close(int(descriptor));
        return;
    }
    const int fd = int(descriptor);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        const int error = errno;
        ::close(fd);
        m_unprovenPlace.reset();
        m_link = Link::closed;
        end(QStringLiteral("connection failed: ") + systemError(error));
        return;
    }
    adopt(fd);
    becomeReady();
}

void SessionCore::becomeReady()
{
    m_link = Link::open;
    qCInfo(lcChatSession, "Chat connection ready");
    m_lastInbound.restart();
    callbacks().onConnected();
    m_readNotifier->setEnabled(true);
    m_heartbeat.start();
    if (m_crossPlatform)
        m_liveness.start();
    pump();
}

// ---- receiving ----

void SessionCore::readTurn()
{
    if (m_fd < 0 || m_peerEnded)
        return;
    if (m_link != Link::open || m_endReason) {
        dropIncoming();
        return;
    }
    const int fd = m_fd;
    const auto status = m_dispatcher.receive(
        [this, fd](char *into, qint64 size) -> qint64 {
            const qint64 n = retrying([&] { return qint64(::recv(fd, into, size_t(size), 0)); });
            if (n < 0)
                return -qint64(errno);
            if (n > 0)
                m_lastInbound.restart();
            return n;
        },
        FrameDispatcher::Budget{SessionLimits::readFramesPerTurn, SessionLimits::readBytesPerTurn});
    if (m_relay)
        m_relay->flush();
    timeLargeFrame();
    switch (status) {
    case FrameDispatcher::Status::ok:
        break;
    case FrameDispatcher::Status::waitingForBuffer:
    case FrameDispatcher::Status::held:
        // Left in the kernel, so TCP holds the peer back, until the budget grants the share or the
        // relay can take more.
        m_readNotifier->setEnabled(false);
        break;
    case FrameDispatcher::Status::budgetSpent:
        scheduleReadTurn();
        break;
    case FrameDispatcher::Status::endOfStream:
        m_peerEnded = true;
        m_readNotifier->setEnabled(false);
        end(QStringLiteral("peer closed the connection"));
        deleteIfDone();
        break;
    case FrameDispatcher::Status::readError:
        m_peerEnded = true;
        closeDescriptor(false);
        end(QStringLiteral("receive failed: ") + systemError(m_dispatcher.readError()));
        deleteIfDone();
        break;
    case FrameDispatcher::Status::frameTooLarge:
        endAndAbort(QStringLiteral("frame too large: %1 bytes announced, the limit is %2 bytes")
                        .arg(m_dispatcher.rejectedLength())
                        .arg(m_dispatcher.payloadLimit()));
        break;
    case FrameDispatcher::Status::unprovenLimit:
        endAndAbort(QStringLiteral("too many frames before the room key was proved"));
        break;
    }
}

// Frames may be waiting in the buffer with nothing more to read: go on at the next turn, after the
// other sessions and the timers.
void SessionCore::scheduleReadTurn()
{
    if (m_readScheduled)
        return;
    m_readScheduled = true;
    m_readNotifier->setEnabled(false);
    QMetaObject::invokeMethod(this, [this] {
        m_readScheduled = false;
        if (m_fd < 0 || m_peerEnded)
            return;
        m_readNotifier->setEnabled(true);
        readTurn();
    }, Qt::QueuedConnection);
}

void SessionCore::resumeReading()
{
    if (m_fd < 0 || m_peerEnded || m_link != Link::open || m_endReason)
        return;
    if (!m_readScheduled)
        m_readNotifier->setEnabled(true);
    readTurn();
}

// Each frame that holds a share of the budget must arrive in full within the limit.
void SessionCore::timeLargeFrame()
{
    if (!m_dispatcher.completingLargeFrame()) {
        m_largeFrameDeadline.stop();
    } else if (m_timedLargeFrame != m_dispatcher.largeFramesBegun()) {
        m_timedLargeFrame = m_dispatcher.largeFramesBegun();
        m_largeFrameDeadline.start();
    }
}

// A member's frames wait, unread, while the relay cannot take them; those it takes count as in transit
// until the room has queued them for the receivers. Joiners are not held: they relay nothing.
bool SessionCore::passRelayGate(quint8 type, qsizetype payloadSize)
{
    if (!m_relay || m_dispatcher.unproven())
        return true;
    if (!m_relay->mayRead())
        return false;
    switch (type) {
    case Frames::fileStart:
    case Frames::fileChunk:
    case Frames::fileEnd:
    case Frames::heartbeat:
        break; // written to disk or dropped here, never handed to the room
    default:
        m_relay->handedOver(payloadSize);
        break;
    }
    return true;
}

// Full above one mark, no longer full below a lower one, so a draining queue does not let the others
// through frame by frame.
void SessionCore::updateRelayFullness()
{
    if (!m_relay)
        return;
    if (m_queuedBytes > SessionLimits::relayQueueFull) {
        if (!m_relayFull && !m_holdExpired) {
            m_relayFull = true;
            m_relay->setFull(true);
            m_holdDeadline.start();
        }
    } else if (m_queuedBytes <= SessionLimits::relayQueueResume) {
        m_holdExpired = false;
        if (m_relayFull) {
            m_relayFull = false;
            m_relay->setFull(false);
            m_holdDeadline.stop();
        }
    }
}

// Nothing more is relayed from or to this session: it neither waits nor holds anyone back.
void SessionCore::leaveRelayFlow()
{
    m_holdDeadline.stop();
    m_relayFull = false;
    m_relay.reset();
}

// After a close nothing more is dispatched, but the peer's end is still watched for.
void SessionCore::dropIncoming()
{
    char scratch[16384];
    qint64 dropped = 0;
    for (;;) {
        const qint64 n = retrying([&] { return qint64(::recv(m_fd, scratch, sizeof scratch, 0)); });
        if (n > 0) {
            dropped += n;
            if (dropped >= SessionLimits::readBytesPerTurn) {
                scheduleReadTurn();
                return;
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        m_peerEnded = true;
        const int error = n < 0 ? errno : 0;
        if (m_link == Link::lingering || error != 0) {
            closeDescriptor(false);
            if (error != 0)
                end(QStringLiteral("receive failed: ") + systemError(error));
            deleteIfDone();
        } else {
            m_readNotifier->setEnabled(false);
        }
        return;
    }
}

// ---- sending ----

void SessionCore::writable()
{
    if (m_link == Link::connecting) {
        connectFinished();
        return;
    }
    pump();
}

void SessionCore::startFrame(quint8 type, QByteArray owned, QByteArrayView payload)
{
    m_out.active = true;
    m_out.header[0] = char(type);
    m_out.owned = std::move(owned);
    m_out.payload = payload.data() ? payload : QByteArrayView(m_out.owned);
    qToBigEndian<quint32>(quint32(m_out.payload.size()), m_out.header + 1);
    m_out.written = 0;
}

// Bytes the kernel holds for the peer, not yet acknowledged by it; -1 when unknown.
qint64 SessionCore::unsentBytes() const
{
    int queued = 0;
    return m_fd >= 0 && ::ioctl(m_fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

// Something waits for the peer from now on: it must take some of it within the limit.
void SessionCore::watchProgress()
{
    if (m_progressWatch.isActive())
        return;
    m_ackedBytes = m_sentBytes - std::max<qint64>(0, unsentBytes());
    m_sinceProgress.start();
    m_progressWatch.start();
}

// Whether the peer has acknowledged anything since the last look. Only its taking counts, not how fast we
// hand it bytes, and not the kernel's wake-ups of a blocked writer, which wait for a good part of the
// buffer to be free.
void SessionCore::checkProgress()
{
    const qint64 unsent = sending() && !m_endReason ? unsentBytes() : -1;
    if (unsent <= 0) {
        m_progressWatch.stop();
        return;
    }
    const qint64 acked = m_sentBytes - unsent;
    if (acked != m_ackedBytes) {
        m_ackedBytes = acked;
        m_sinceProgress.restart();
        return;
    }
    // Worded for either side: on one that only receives, its heartbeats are what went unacknowledged.
    const qint64 waited = m_sinceProgress.elapsed();
    if (waited >= m_durations.writeProgressLimit.count())
        endAndAbort(QStringLiteral("connection lost: the other device acknowledged nothing for %1 s")
                        .arg(quotedSeconds(waited)));
}

// Hands the frame in flight to the kernel: true once all of it is there.
bool SessionCore::writeInFlight()
{
    const qsizetype total = Frames::headerSize + m_out.payload.size();
    while (m_out.written < total) {
        iovec parts[2];
        int count = 0;
        if (m_out.written < Frames::headerSize)
            parts[count++] = {m_out.header + m_out.written, size_t(Frames::headerSize - m_out.written)};
        const qsizetype payloadDone = std::max<qsizetype>(0, m_out.written - Frames::headerSize);
        if (payloadDone < m_out.payload.size())
            parts[count++] = {const_cast<char *>(m_out.payload.data()) + payloadDone,
                              size_t(m_out.payload.size() - payloadDone)};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = size_t(count);
        const qint64 n = retrying([&] { return qint64(::sendmsg(m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT)); });
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_writeNotifier->setEnabled(true);
                watchProgress();
                return false;
            }
            end(QStringLiteral("send failed: ") + systemError(errno));
            return false;
        }
        m_out.written += n;
        m_sentBytes += n;
        watchProgress();
    }
    m_out = InFlight();
    m_writeNotifier->setEnabled(false);
    return true;
}

void SessionCore::pump()
{
    if (m_pumping)
        return;
    m_pumping = true;
    int frames = 0;
    qint64 bytes = 0;
    while (m_fd >= 0 && (m_link == Link::open || m_link == Link::closing) && !m_endReason) {
        if (m_out.active) {
            const qsizetype size = Frames::headerSize + m_out.payload.size();
            if (!writeInFlight())
                break;
            ++frames;
            bytes += size;
            continue;
        }
        if (frames >= SessionLimits::writeFramesPerTurn || bytes >= SessionLimits::writeBytesPerTurn) {
            schedulePump();
            break;
        }
        if (!nextWork()) {
            if (m_link == Link::closing)
                shutDownWrite();
            break;
        }
    }
    m_pumping = false;
    reportFileProgress();
    updateRelayFullness();
}

// Let the event loop serve reads and other sessions before writing on.
void SessionCore::schedulePump()
{
    if (m_pumpScheduled)
        return;
    m_pumpScheduled = true;
    QMetaObject::invokeMethod(this, [this] {
        m_pumpScheduled = false;
        pump();
    }, Qt::QueuedConnection);
}

// Starts the next frame, or moves a file on; false when there is nothing to send.
bool SessionCore::nextWork()
{
    if (m_file) {
        advanceFile();
        return true;
    }
    if (m_queue.empty())
        return false;
    Job job = std::move(m_queue.front());
    m_queue.pop_front();
    m_queuedBytes -= job.payload.size();
    switch (job.kind) {
    case Job::heartbeat:
        m_heartbeatQueued = false;
        startFrame(job.type, {}, {});
        break;
    case Job::frame:
        startFrame(job.type, std::move(job.payload), {});
        break;
    case Job::goodbye:
        startFrame(job.type, std::move(job.payload), {});
        if (job.closeAfter)
            beginClosing();
        break;
    case Job::file:
        startFile(job);
        break;
    }
    return true;
}

void SessionCore::startFile(const Job &job)
{
    auto file = openRegularFile(job.path);
    if (!file) {
        callbacks().onFileFailed(job.fileId, QStringLiteral("Cannot open ") + job.name);
        return;
    }
    auto outgoing = std::make_unique<OutgoingFile>();
    outgoing->id = job.fileId;
    outgoing->file = std::move(file);
    outgoing->size = job.size;
    outgoing->keepalive.start();
    m_file = std::move(outgoing);
    startFrame(Frames::fileStart, Frames::encodeFileStart(job.name, job.size), {});
}

// Called each time the previous frame of the running file is with the kernel: moves the file one step on.
void SessionCore::advanceFile()
{
    OutgoingFile &f = *m_file;
    switch (f.stage) {
    case OutgoingFile::endSent: {
        reportFileProgress();
        const QUuid id = f.id;
        m_file.reset();
        callbacks().onOutgoingFileComplete(id);
        return;
    }
    case OutgoingFile::chunkSent:
        f.sent += f.lastChunk;
        if (f.keepalive.elapsed() >= m_durations.fileKeepaliveInterval.count()) {
            f.keepalive.restart();
            f.stage = OutgoingFile::keepaliveSent;
            startFrame(Frames::heartbeat, {}, {});
            return;
        }
        break;
    case OutgoingFile::started:
    case OutgoingFile::keepaliveSent:
        break;
    }

    // Exactly the announced size goes out, whatever the file holds by now: what it gained since is left out.
    const qint64 left = f.size - f.sent;
    if (left <= 0) {
        QByteArray end;
        if (m_crossPlatform)
            end = jsonData(XPlatFileEnd{QString::fromLatin1(f.checksum.result().toHex())});
        f.stage = OutgoingFile::endSent;
        startFrame(Frames::fileEnd, end, {});
        return;
    }
    if (m_chunkBuffer.size() != Frames::fileChunkSize)
        m_chunkBuffer.resize(Frames::fileChunkSize);
    const qint64 got = f.file->read(m_chunkBuffer.data(), std::min<qint64>(left, m_chunkBuffer.size()));
    if (got <= 0) {
        // No frame can abort a file, so no end frame goes out: the receiver must not take it as complete.
        const QUuid id = f.id;
        const QString message = got < 0 ? f.file->errorString()
                                        : QStringLiteral("The file got shorter before it was all sent");
        m_file.reset();
        callbacks().onFileFailed(id, message);
        return;
    }
    const QByteArrayView chunk(m_chunkBuffer.constData(), got);
    if (m_crossPlatform)
        f.checksum.addData(chunk);
    f.lastChunk = got;
    f.stage = OutgoingFile::chunkSent;
    startFrame(Frames::fileChunk, {}, chunk);
}

// Progress of an outgoing file is reported once per turn, not per chunk.
void SessionCore::reportFileProgress()
{
    if (!m_file || m_file->sent == m_file->reported)
        return;
    m_file->reported = m_file->sent;
    callbacks().onOutgoingFileProgress(m_file->id, m_file->sent);
}

void SessionCore::failQueuedFiles(const QString &reason)
{
    std::deque<Job> queue;
    queue.swap(m_queue);
    m_queuedBytes = 0;
    m_heartbeatQueued = false;
    updateRelayFullness();
    for (const Job &job : queue) {
        if (job.kind == Job::file)
            callbacks().onFileFailed(job.fileId, reason);
    }
}

// ---- ending and closing ----

void SessionCore::end(const QString &reason)
{
    if (m_endReason)
        return;
    m_endReason = reason;
    m_heartbeat.stop();
    m_liveness.stop();
    m_progressWatch.stop();
    m_largeFrameDeadline.stop();
    m_goodbyeDeadline.stop();
    m_out = InFlight();
    leaveRelayFlow();

    // Nothing may stay "in progress" once the stream is gone.
    m_dispatcher.abandonIncoming(reason);
    if (m_file) {
        const QUuid id = m_file->id;
        m_file.reset();
        callbacks().onFileFailed(id, reason);
    }
    bool closeWanted = m_link == Link::closing;
    for (const Job &job : m_queue) {
        if (job.kind == Job::goodbye && job.closeAfter)
            closeWanted = true;
    }
    failQueuedFiles(reason);
    // Nothing more is read or sent for this session: its buffers go now, not when the peer lets go.
    m_dispatcher.releaseBuffers();
    m_chunkBuffer = QByteArray();

    callbacks().onDisconnected(reason);

    // A close that was asked for need not wait for the owner's.
    if ((closeWanted || m_released) && m_link != Link::lingering)
        closeDescriptor(false);
}

void SessionCore::endAndAbort(const QString &reason)
{
    closeDescriptor(true);
    end(reason);
    deleteIfDone();
}

// Drops what is queued and lets the frame in flight finish; the write side then shuts.
void SessionCore::beginClosing()
{
    if (m_link == Link::open)
        m_link = Link::closing;
    m_heartbeat.stop();
    m_liveness.stop();
    leaveRelayFlow();
    if (m_file) {
        const QUuid id = m_file->id;
        m_file.reset();
        callbacks().onFileFailed(id, disconnectedReason());
    }
    failQueuedFiles(disconnectedReason());
    m_dispatcher.releaseBuffers(); // nothing more is dispatched once closing
    armDrainDeadline();
}

void SessionCore::shutDownWrite()
{
    ::shutdown(m_fd, SHUT_WR);
    m_link = Link::lingering;
    m_progressWatch.stop();
    if (m_dispatcher.unproven())
        m_drainDeadline.start(m_durations.unprovenLingerLimit); // a turned-away joiner waits for nothing
    else
        armDrainDeadline();
    end(disconnectedReason());
    if (m_peerEnded) {
        closeDescriptor(false);
        deleteIfDone();
    } else {
        m_readNotifier->setEnabled(!m_readScheduled);
    }
}

void SessionCore::closeDescriptor(bool reset)
{
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    for (QSocketNotifier *notifier : {std::exchange(m_readNotifier, nullptr), std::exchange(m_writeNotifier, nullptr)}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    if (m_fd >= 0) {
        if (reset) {
            // Nothing more is owed to this peer: drop what the kernel still holds for it at once.
            const linger abortive{1, 0};
            ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        }
        ::close(m_fd);
        m_fd = -1;
    }
    m_unprovenPlace.reset();
    m_link = Link::closed;
    m_out = InFlight();
    m_heartbeat.stop();
    m_liveness.stop();
    m_progressWatch.stop();
    m_drainDeadline.stop();
    m_goodbyeDeadline.stop();
    m_largeFrameDeadline.stop();
}

void SessionCore::armDrainDeadline()
{
    if (!m_drainDeadline.isActive())
        m_drainDeadline.start();
}

void SessionCore::armGoodbyeDeadline()
{
    if (!m_goodbyeDeadline.isActive())
        m_goodbyeDeadline.start();
}

// A closing goodbye has waited its bound behind queued sends: the file under way is cut and what is
// queued ahead of the goodbye is dropped, so the goodbye follows the frame in flight.
void SessionCore::cutAheadOfGoodbye()
{
    if (m_endReason || m_link != Link::open)
        return;
    const auto bye = std::find_if(m_queue.begin(), m_queue.end(),
                                  [](const Job &job) { return job.kind == Job::goodbye && job.closeAfter; });
    if (bye == m_queue.end())
        return;
    qCInfo(lcChatSession, "Goodbye waited %lld ms behind queued sends — cutting them",
           qlonglong(m_durations.goodbyeQueueLimit.count()));
    std::vector<QUuid> failed;
    if (m_file)
        failed.push_back(std::exchange(m_file, nullptr)->id);
    for (auto job = m_queue.begin(); job != bye; ++job) {
        if (job->kind == Job::file)
            failed.push_back(job->fileId);
    }
    m_queue.erase(m_queue.begin(), bye);
    m_queuedBytes = 0;
    m_heartbeatQueued = false;
    for (const Job &job : m_queue) {
        m_queuedBytes += job.payload.size();
        m_heartbeatQueued = m_heartbeatQueued || job.kind == Job::heartbeat;
    }
    for (const QUuid &id : failed)
        callbacks().onFileFailed(id, disconnectedReason());
    pump();
}

void SessionCore::requestClose()
{
    if (m_released)
        return;
    switch (m_link) {
    case Link::idle:
    case Link::connecting:
        closeDescriptor(false);
        end(disconnectedReason());
        return;
    case Link::open:
        if (m_endReason) {
            closeDescriptor(false);
            return;
        }
        beginClosing();
        pump();
        return;
    case Link::closing:
    case Link::lingering:
    case Link::closed:
        return;
    }
}

// Unlike a close, the connection stays open: what is sent next follows the frame in flight.
void SessionCore::dropQueued()
{
    if (m_released || m_endReason || m_link > Link::open)
        return;
    if (m_file) {
        const QUuid id = m_file->id;
        m_file.reset();
        callbacks().onFileFailed(id, disconnectedReason());
    }
    failQueuedFiles(disconnectedReason());
}

void SessionCore::release()
{
    m_released = true;
    // No callback reaches the owner any more.
    m_dispatcher.setCallbacks({});
    m_dispatcher.setAcceptsFiles(false);
    m_dispatcher.abandonIncoming(QString());
    switch (m_link) {
    case Link::idle:
    case Link::connecting:
        closeDescriptor(false);
        break;
    case Link::open:
        if (m_endReason) {
            closeDescriptor(false);
            break;
        }
        {
            // What was queued before the last goodbye still goes out, then the connection closes; without
            // a goodbye it closes after the frame in flight.
            const auto last = std::find_if(m_queue.rbegin(), m_queue.rend(),
                                           [](const Job &job) { return job.kind == Job::goodbye; });
            if (last == m_queue.rend()) {
                beginClosing();
            } else {
                last->closeAfter = true;
                m_queue.erase(last.base(), m_queue.end());
                m_queuedBytes = 0;
                for (const Job &job : m_queue)
                    m_queuedBytes += job.payload.size();
                armDrainDeadline();
                armGoodbyeDeadline();
            }
        }
        pump();
        break;
    case Link::closing:
    case Link::lingering:
    case Link::closed:
        break;
    }
    deleteIfDone();
}

void SessionCore::deleteIfDone()
{
    if (m_released && m_link == Link::closed)
        deleteLater();
}

// ---- owner's requests ----

void SessionCore::enqueueFrame(quint8 type, const QByteArray &payload)
{
    if (m_released || m_endReason || m_link > Link::open)
        return;
    if (m_queuedBytes + payload.size() > SessionLimits::sendQueueBytes) {
        endAndAbort(QStringLiteral("send failed: more than %1 MiB waiting for the other device")
                        .arg(SessionLimits::sendQueueBytes / (1024 * 1024)));
        return;
    }
    Job job;
    job.type = type;
    job.payload = payload;
    m_queuedBytes += payload.size();
    m_queue.push_back(std::move(job));
    pump();
}

void SessionCore::enqueueGoodbye(quint8 type, const QByteArray &payload, bool close)
{
    if (m_released || m_link > Link::open)
        return;
    if (m_endReason) {
        if (close)
            closeDescriptor(false);
        return;
    }
    Job job;
    job.kind = Job::goodbye;
    job.type = type;
    job.payload = payload;
    job.closeAfter = close;
    m_queuedBytes += payload.size();
    m_queue.push_back(std::move(job));
    // A peer that stops reading must not keep a closing session open for ever, nor a long file its goodbye.
    if (close) {
        armDrainDeadline();
        armGoodbyeDeadline();
    }
    pump();
}

void SessionCore::enqueueFile(const QString &path, const QUuid &fileId, const QString &name, qint64 size)
{
    if (m_released)
        return;
    if (m_endReason || m_link > Link::open) {
        callbacks().onFileFailed(fileId, m_endReason.value_or(disconnectedReason()));
        return;
    }
    Job job;
    job.kind = Job::file;
    job.path = path;
    job.fileId = fileId;
    job.name = name;
    job.size = size;
    m_queue.push_back(std::move(job));
    pump();
}

void SessionCore::setAcceptsFiles(bool accepts)
{
    if (!m_released)
        m_dispatcher.setAcceptsFiles(accepts);
}

void SessionCore::limitUntilProven(int frames, std::shared_ptr<UnprovenConnections::Place> place)
{
    m_dispatcher.limitUntilProven(frames);
    if (m_link == Link::closed || !place)
        return;
    m_unprovenPlace = std::move(place);
    // Runs under the place's lock, which letting the place go takes too, so this core is still there.
    m_unprovenPlace->onEvicted([this] { QMetaObject::invokeMethod(this, [this] { evicted(); }, Qt::QueuedConnection); });
}

// A newcomer took this connection's place: it goes at once, without a goodbye.
void SessionCore::evicted()
{
    if (m_unprovenPlace && m_unprovenPlace->evicted())
        endAndAbort(QStringLiteral("turned away: a newcomer took the place of this connection"));
}

void SessionCore::shareLargeFrameBudget(const LargeFrameBudget &budget)
{
    // Runs under the budget's lock, which dropping the share takes too, so this core is still there.
    m_dispatcher.setLargeFrameBudget(budget, [this] {
        QMetaObject::invokeMethod(this, [this] { resumeReading(); }, Qt::QueuedConnection);
    });
}

void SessionCore::joinRelayFlow(RelayFlow flow)
{
    if (m_released || m_endReason || m_link > Link::open)
        return;
    // Runs under the flow's lock, which leaving the flow takes too, so this core is still there.
    m_relay = flow.join([this] { QMetaObject::invokeMethod(this, [this] { resumeReading(); }, Qt::QueuedConnection); });
    m_dispatcher.setGate([this](quint8 type, qsizetype payloadSize) { return passRelayGate(type, payloadSize); });
}

void SessionCore::markProven()
{
    m_dispatcher.markProven();
    m_unprovenPlace.reset();
}
