#include "room/SessionCore.h"

#include "room/CrossPlatformPayloads.h"
#include "room/Frames.h"
#include "room/ReceivedFolder.h"
#include "room/SessionLog.h"

#include <QTcpSocket>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {

// Bytes Qt may read ahead of the frame splitter; bounds a session's receive memory.
constexpr qint64 socketReadBuffer = 1024 * 1024;
// An accepted socket is buffered by Qt whatever its open mode: Qt may hold this much of it.
constexpr qint64 acceptedReadBuffer = 1;
// The receive buffer. Frames up to half its size are completed and dispatched in it; larger ones are
// handed to the dispatcher. Reads are at least minimumRead long unless they finish a frame.
constexpr qsizetype readBufferSize = 384 * 1024;
constexpr qsizetype largestBufferedFrame = readBufferSize / 2;
constexpr qsizetype minimumRead = 64 * 1024;
// Frames written back to back before the event loop gets a turn.
constexpr int framesPerTurn = 32;

QString disconnectedReason()
{
    return QStringLiteral("disconnected");
}

} // namespace

SessionCore::SessionCore(const QString &outputDir, SessionCallbacks callbacks, bool crossPlatform,
                         const SessionDurations &durations)
    : m_durations(durations),
      m_crossPlatform(crossPlatform),
      m_dispatcher(std::move(callbacks), crossPlatform, [] { return receivedFilesDirectory(); }),
      m_heartbeat(this),
      m_liveness(this),
      m_drainDeadline(this)
{
    Q_UNUSED(outputDir);
    m_lastInbound.start();
    m_heartbeat.setInterval(m_durations.heartbeatInterval);
    m_liveness.setInterval(m_durations.livenessInterval);
    m_drainDeadline.setSingleShot(true);
    m_drainDeadline.setInterval(m_durations.closeDrainLimit);
    QObject::connect(&m_heartbeat, &QTimer::timeout, this, [this] {
        if (m_heartbeatQueued || m_closeRequested || m_ended)
            return;
        m_heartbeatQueued = true;
        Job job;
        job.kind = Job::heartbeat;
        job.type = Frames::heartbeat;
        m_queue.push_back(std::move(job));
        pump();
    });
    QObject::connect(&m_liveness, &QTimer::timeout, this, [this] {
        if (m_ended || m_lastInbound.elapsed() < m_durations.livenessLimit.count())
            return;
        qCCritical(lcChatSession, "Peer silent for %fs — closing", m_durations.livenessLimit.count() / 1000.0);
        end(QStringLiteral("The other device stopped responding"));
        if (m_socket)
            m_socket->abort();
        deleteIfDone();
    });
    QObject::connect(&m_drainDeadline, &QTimer::timeout, this, [this] {
        // The peer stopped reading: give up on what is still unwritten.
        m_closeRequested = true;
        if (m_socket)
            m_socket->abort();
        end(disconnectedReason());
        deleteIfDone();
    });
}

SessionCore::~SessionCore()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void SessionCore::attachSocket()
{
    m_socket->setReadBufferSize(socketReadBuffer);
    connect(m_socket, &QTcpSocket::connected, this, &SessionCore::becomeReady);
    connect(m_socket, &QTcpSocket::readyRead, this, &SessionCore::readAvailable);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &SessionCore::bytesWritten);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &SessionCore::socketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &SessionCore::socketDisconnected);
}

void SessionCore::startGuest(const QString &host, quint16 port)
{
    if (m_socket || m_closeRequested || m_released)
        return;
    m_socket = new QTcpSocket(this);
    attachSocket();
    // Unbuffered: reads go straight into our buffer, writes straight to the kernel.
    m_socket->connectToHost(host, port, QIODevice::ReadWrite | QIODevice::Unbuffered);
}

void SessionCore::startAccepted(qintptr descriptor)
{
    if (m_socket || m_closeRequested || m_released)
        return;
    m_socket = new QTcpSocket(this);
    attachSocket();
    // Qt buffers a socket taken over from a descriptor even when asked not to, copying every byte
    // once more. It is left one byte, which keeps its own notifier and end-of-stream handling
    // working; the rest is read from the descriptor straight into place (receive()).
    m_socket->setReadBufferSize(acceptedReadBuffer);
    m_readsDescriptor = true;
    if (!m_socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                       QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        end(QStringLiteral("connection failed: ") + m_socket->errorString());
        return;
    }
    becomeReady();
}

void SessionCore::becomeReady()
{
    if (m_ready || m_ended)
        return;
    m_ready = true;
    qCInfo(lcChatSession, "Chat connection ready");
    m_lastInbound.restart();
    callbacks().onConnected();
    if (m_closeRequested || m_ended)
        return;
    m_heartbeat.start();
    if (m_crossPlatform)
        m_liveness.start();
    pump();
    // Bytes may have arrived together with the connection.
    if (m_socket && m_socket->bytesAvailable() > 0)
        readAvailable();
}

qint64 SessionCore::receive(char *into, qint64 size)
{
    // Through Qt first: on a socket Qt buffers this takes the byte it holds and re-arms its notifier.
    const qint64 got = m_socket->read(into, size);
    if (!m_readsDescriptor || got < 0 || got == size || m_socket->state() != QAbstractSocket::ConnectedState)
        return got;
    const qintptr fd = m_socket->socketDescriptor();
    if (fd < 0)
        return got;
    ssize_t n;
    do {
        n = ::recv(int(fd), into + got, size_t(size - got), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // The end of the stream and errors are left where they are: Qt meets them on its next read and
    // reports them as for any socket.
    return n > 0 ? got + n : got;
}

qsizetype SessionCore::bufferedFrameSize() const
{
    return Frames::headerSize + qsizetype(qFromBigEndian<quint32>(m_readBuffer.constData() + m_readStart + 1));
}

void SessionCore::compactReadBuffer()
{
    const qsizetype kept = m_readEnd - m_readStart;
    std::memmove(m_readBuffer.data(), m_readBuffer.constData() + m_readStart, size_t(kept));
    m_readStart = 0;
    m_readEnd = kept;
}

void SessionCore::readAvailable()
{
    if (!m_socket)
        return;
    // One reused buffer: no allocation per read.
    if (m_readBuffer.isEmpty())
        m_readBuffer.resize(readBufferSize);
    for (;;) {
        // The rest of a frame too large for the buffer goes straight into the dispatcher's copy of it.
        qsizetype room = 0;
        if (char *tail = m_dispatcher.pendingTail(&room)) {
            const qint64 n = receive(tail, room);
            if (n <= 0)
                break;
            m_lastInbound.restart();
            m_dispatcher.commitPending(n);
            if (!m_socket)
                return;
            continue;
        }

        // A partial frame stays in the buffer, at [m_readStart, m_readEnd), and its rest is read in behind
        // it, so it is dispatched from where it arrived instead of being copied out first.
        qsizetype want = 0;
        if (m_readStart == m_readEnd) {
            m_readStart = m_readEnd = 0;
            want = m_readBuffer.size();
        } else if (m_readEnd - m_readStart < Frames::headerSize) {
            compactReadBuffer(); // a few header bytes
            want = m_readBuffer.size() - m_readEnd;
        } else {
            if (m_readStart + bufferedFrameSize() > m_readBuffer.size())
                compactReadBuffer();
            const qsizetype missing = m_readStart + bufferedFrameSize() - m_readEnd;
            want = m_readBuffer.size() - m_readEnd;
            // Near the end of the buffer read only the rest of this frame: the buffer then empties and
            // starts again at the front, with nothing to move.
            if (want - missing < minimumRead)
                want = missing;
        }
        const qint64 n = receive(m_readBuffer.data() + m_readEnd, want);
        if (n <= 0)
            break;
        m_lastInbound.restart();
        m_readEnd += n;
        qsizetype consumed = 0;
        const auto status = m_dispatcher.dispatchWhole(
            QByteArrayView(m_readBuffer.constData() + m_readStart, m_readEnd - m_readStart), &consumed);
        m_readStart += consumed;
        if (status == FrameDispatcher::Status::frameTooLarge) {
            end(QStringLiteral("frame too large: %1 bytes announced, the limit is %2 bytes")
                    .arg(m_dispatcher.rejectedLength())
                    .arg(Frames::maxPayload));
            m_socket->abort();
            deleteIfDone();
            return;
        }
        if (!m_socket)
            return;
        if (m_readEnd - m_readStart >= Frames::headerSize && bufferedFrameSize() > largestBufferedFrame) {
            // Too large for the buffer: the dispatcher keeps it, sized to the frame.
            m_dispatcher.feed(QByteArrayView(m_readBuffer.constData() + m_readStart, m_readEnd - m_readStart));
            m_readStart = m_readEnd = 0;
        }
    }
}

void SessionCore::socketError(QAbstractSocket::SocketError error)
{
    if (!m_socket)
        return;
    // Frames that came with the close are handled before the end.
    readAvailable();
    const QString description = m_socket->errorString();
    if (!m_ready)
        end(QStringLiteral("connection failed: ") + description);
    else if (error == QAbstractSocket::RemoteHostClosedError)
        end(QStringLiteral("peer closed the connection"));
    else if (m_inFlight)
        end(QStringLiteral("send failed: ") + description);
    else
        end(QStringLiteral("receive failed: ") + description);
    deleteIfDone();
}

void SessionCore::socketDisconnected()
{
    readAvailable();
    end(m_closeRequested || m_released ? disconnectedReason() : QStringLiteral("peer closed the connection"));
    deleteIfDone();
}

void SessionCore::bytesWritten()
{
    if (m_pumping || !m_inFlight || !m_socket || m_socket->bytesToWrite() > 0)
        return;
    m_inFlight = false;
    if (m_closeAfterDrain) {
        closeConnection();
        return;
    }
    pump();
}

QString SessionCore::sendFailure() const
{
    if (!m_socket)
        return QStringLiteral("send failed: not connected");
    // A write that finds the peer gone is the peer closing, whichever of the two Qt reported first.
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        return QStringLiteral("peer closed the connection");
    return QStringLiteral("send failed: ") + m_socket->errorString();
}

bool SessionCore::writeFrame(quint8 type, QByteArrayView payload)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        end(sendFailure());
        return false;
    }
    char header[Frames::headerSize];
    header[0] = char(type);
    qToBigEndian<quint32>(quint32(payload.size()), header + 1);

    // Header and payload in one system call, straight from where they are: a separate header write
    // costs a segment of its own. Only while Qt holds nothing unwritten, so the byte order stays.
    qint64 sent = 0;
    const qintptr fd = m_socket->socketDescriptor();
    if (fd >= 0 && m_socket->bytesToWrite() == 0) {
        iovec parts[2] = {{header, sizeof header}, {const_cast<char *>(payload.data()), size_t(payload.size())}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = payload.isEmpty() ? 1 : 2;
        ssize_t n;
        do {
            n = ::sendmsg(int(fd), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        // On an error Qt's own write below meets it again and reports it the usual way.
        if (n > 0)
            sent = n;
    }
    // What the kernel did not take goes through Qt, which keeps it and says when it has drained.
    bool ok = true;
    if (sent < qint64(sizeof header))
        ok = m_socket->write(header + sent, qint64(sizeof header) - sent) == qint64(sizeof header) - sent;
    const qint64 payloadSent = std::max<qint64>(0, sent - qint64(sizeof header));
    if (ok && payloadSent < payload.size())
        ok = m_socket->write(payload.data() + payloadSent, payload.size() - payloadSent) == payload.size() - payloadSent;
    if (!ok) {
        end(sendFailure());
        return false;
    }
    m_inFlight = true;
    // Hand it to the kernel now rather than on the next event loop turn.
    if (m_socket->bytesToWrite() > 0)
        m_socket->flush();
    return !m_ended;
}

void SessionCore::pump()
{
    if (m_pumping)
        return; // re-entered from a signal emitted while writing; the loop below goes on
    m_pumping = true;
    int budget = framesPerTurn;
    while (!m_inFlight && m_ready && !m_ended && !m_closeAfterDrain) {
        if (budget-- == 0) {
            // Let the event loop serve reads and other sessions before writing on.
            if (!m_pumpScheduled) {
                m_pumpScheduled = true;
                QMetaObject::invokeMethod(this, [this] { m_pumpScheduled = false; pump(); }, Qt::QueuedConnection);
            }
            break;
        }
        if (m_file) {
            advanceFile();
            noteSynchronousDrain();
            continue;
        }
        if (m_queue.empty())
            break;
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        switch (job.kind) {
        case Job::heartbeat:
            m_heartbeatQueued = false;
            writeFrame(job.type, job.payload);
            break;
        case Job::frame:
            writeFrame(job.type, job.payload);
            break;
        case Job::goodbye:
            if (writeFrame(job.type, job.payload) && job.closeAfter) {
                m_closeRequested = true;
                m_closeAfterDrain = true;
                m_heartbeat.stop();
                m_liveness.stop();
                failQueuedFiles(disconnectedReason());
                armDrainDeadline();
            }
            break;
        case Job::file:
            startFile(job);
            break;
        }
        noteSynchronousDrain();
    }
    m_pumping = false;
    if (m_closeAfterDrain && !m_inFlight && !m_ended)
        closeConnection();
    else if (m_released && !m_closeRequested && !m_inFlight && !m_file && m_queue.empty())
        closeConnection();
}

void SessionCore::noteSynchronousDrain()
{
    // The kernel took the whole frame while it was written: it has drained already.
    if (m_inFlight && m_socket && m_socket->bytesToWrite() == 0)
        m_inFlight = false;
}

void SessionCore::startFile(const Job &job)
{
    auto file = std::make_unique<QFile>(job.path);
    if (!file->open(QIODevice::ReadOnly)) {
        callbacks().onFileFailed(job.fileId, QStringLiteral("Cannot open ") + job.name);
        return;
    }
    auto outgoing = std::make_unique<OutgoingFile>();
    outgoing->id = job.fileId;
    outgoing->file = std::move(file);
    outgoing->keepalive.start();
    m_file = std::move(outgoing);
    writeFrame(Frames::fileStart, Frames::encodeFileStart(job.name, job.size));
}

// Called each time the previous frame of the running file has drained: moves the file one step on.
void SessionCore::advanceFile()
{
    OutgoingFile &f = *m_file;
    switch (f.stage) {
    case OutgoingFile::endSent: {
        const QUuid id = f.id;
        m_file.reset();
        callbacks().onOutgoingFileComplete(id);
        return;
    }
    case OutgoingFile::chunkSent:
        f.sent += f.lastChunk;
        callbacks().onOutgoingFileProgress(f.id, f.sent);
        if (!m_file)
            return;
        if (f.keepalive.elapsed() >= m_durations.fileKeepaliveInterval.count()) {
            f.keepalive.restart();
            f.stage = OutgoingFile::keepaliveSent;
            writeFrame(Frames::heartbeat, {});
            return;
        }
        break;
    case OutgoingFile::started:
    case OutgoingFile::keepaliveSent:
        break;
    }

    if (m_chunkBuffer.size() != Frames::fileChunkSize)
        m_chunkBuffer.resize(Frames::fileChunkSize);
    const qint64 got = f.file->read(m_chunkBuffer.data(), m_chunkBuffer.size());
    if (got < 0) {
        // No frame can abort a file, so no end frame goes out: the receiver must not take it as complete.
        const QUuid id = f.id;
        const QString message = f.file->errorString();
        m_file.reset();
        callbacks().onFileFailed(id, message);
        return;
    }
    if (got == 0) {
        QByteArray end;
        if (m_crossPlatform)
            end = jsonData(XPlatFileEnd{QString::fromLatin1(f.checksum.result().toHex())});
        f.stage = OutgoingFile::endSent;
        writeFrame(Frames::fileEnd, end);
        return;
    }
    const QByteArrayView chunk(m_chunkBuffer.constData(), got);
    if (m_crossPlatform)
        f.checksum.addData(chunk);
    f.lastChunk = got;
    f.stage = OutgoingFile::chunkSent;
    writeFrame(Frames::fileChunk, chunk);
}

void SessionCore::failQueuedFiles(const QString &reason)
{
    std::deque<Job> queue;
    queue.swap(m_queue);
    m_heartbeatQueued = false;
    for (const Job &job : queue) {
        if (job.kind == Job::file)
            callbacks().onFileFailed(job.fileId, reason);
    }
}

void SessionCore::end(const QString &reason)
{
    if (m_ended)
        return;
    m_ended = true;
    m_endReason = reason;
    m_heartbeat.stop();
    m_liveness.stop();
    m_inFlight = false;

    // Nothing may stay "in progress" once the stream is gone.
    m_dispatcher.abandonIncoming(reason);
    if (m_file) {
        const QUuid id = m_file->id;
        m_file.reset();
        callbacks().onFileFailed(id, reason);
    }
    bool closeWanted = m_closeAfterDrain;
    for (const Job &job : m_queue) {
        if (job.kind == Job::file)
            callbacks().onFileFailed(job.fileId, reason);
        else if (job.kind == Job::goodbye && job.closeAfter)
            closeWanted = true;
    }
    m_queue.clear();
    m_heartbeatQueued = false;
    m_closeAfterDrain = false;
    m_drainDeadline.stop();

    callbacks().onDisconnected(reason);

    if ((closeWanted || m_released) && m_socket && m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
}

void SessionCore::enqueueFrame(quint8 type, const QByteArray &payload)
{
    if (m_ended || m_closeRequested || m_released)
        return;
    Job job;
    job.type = type;
    job.payload = payload;
    m_queue.push_back(std::move(job));
    pump();
}

void SessionCore::enqueueGoodbye(quint8 type, const QByteArray &payload, bool close)
{
    if (m_closeRequested)
        return;
    if (m_ended) {
        if (close && m_socket && m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->abort();
        return;
    }
    Job job;
    job.kind = Job::goodbye;
    job.type = type;
    job.payload = payload;
    job.closeAfter = close;
    m_queue.push_back(std::move(job));
    // A peer that stops reading must not keep a closing session open for ever.
    if (close)
        armDrainDeadline();
    pump();
}

void SessionCore::enqueueFile(const QString &path, const QUuid &fileId, const QString &name, qint64 size)
{
    if (m_released)
        return;
    if (m_ended || m_closeRequested) {
        callbacks().onFileFailed(fileId, m_ended ? m_endReason : disconnectedReason());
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

void SessionCore::requestClose()
{
    if (m_closeRequested && !m_closeAfterDrain)
        return;
    m_closeRequested = true;
    m_heartbeat.stop();
    m_liveness.stop();
    if (m_file) {
        const QUuid id = m_file->id;
        m_file.reset();
        callbacks().onFileFailed(id, disconnectedReason());
    }
    failQueuedFiles(disconnectedReason());
    if (!m_socket) {
        deleteIfDone();
        return;
    }
    if (m_inFlight) {
        // Let the frame in flight finish, then close.
        m_closeAfterDrain = true;
        armDrainDeadline();
        return;
    }
    closeConnection();
}

void SessionCore::closeConnection()
{
    m_closeRequested = true;
    m_closeAfterDrain = false;
    m_heartbeat.stop();
    m_liveness.stop();
    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState) {
        armDrainDeadline();
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            return; // disconnected() follows once Qt has written what it holds
    }
    end(disconnectedReason());
    deleteIfDone();
}

void SessionCore::armDrainDeadline()
{
    if (!m_drainDeadline.isActive())
        m_drainDeadline.start();
}

void SessionCore::release()
{
    m_released = true;
    // No callback reaches the owner any more.
    m_dispatcher.setCallbacks({});
    m_dispatcher.setAcceptsFiles(false);
    m_dispatcher.abandonIncoming(QString());
    m_file.reset();
    std::deque<Job> kept;
    for (Job &job : m_queue) {
        if (job.kind == Job::goodbye)
            kept.push_back(std::move(job));
    }
    m_queue.swap(kept);
    if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState || m_ended) {
        if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->abort();
        deleteIfDone();
        return;
    }
    // Goodbyes still to write get closeDrainLimit in all; then the connection closes.
    armDrainDeadline();
    if (m_queue.empty() && !m_inFlight && !m_closeAfterDrain)
        closeConnection();
    else
        pump();
}

void SessionCore::deleteIfDone()
{
    if (m_released && (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState))
        deleteLater();
}
