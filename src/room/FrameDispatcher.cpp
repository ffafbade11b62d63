/*
 * Cuts a byte stream into frames and acts on each in arrival order. receive() alternates two
 * steps: dispatchBuffered() hands out the whole frames already held, then prepareRead() picks
 * where the next bytes go. m_start and m_end mark the unread part of the receive buffer, while
 * m_largeFilled above 0 means that a frame in a buffer of its own comes first. File start, chunk
 * and end frames all work on m_incoming, so one file at a time is being received.
 */
#include "room/FrameDispatcher.h"

#include "room/Frames.h"
#include "room/ReceivedFileNaming.h"
#include "room/SessionLimits.h"
#include "room/SessionLog.h"

#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace {

QByteArray bytes(QByteArrayView view)
{
    return view.toByteArray();
}

// Message reported for a received file cut off by the start of the next one.
QString interruptedByNextFile()
{
    return QStringLiteral("The transfer was interrupted by the next file");
}

} // namespace

namespace {

// The receive buffer. Frames up to half its size are completed and dispatched in it; larger ones get a
// buffer of their own. Reads are at least minimumRead long unless they finish a frame.
constexpr qsizetype readBufferSize = 384 * 1024;
constexpr qsizetype minimumRead = 64 * 1024;
// Before the proof the buffer is small: a joiner sends a few short records, and hundreds of unproven
// connections must not hold hundreds of full-size buffers.
constexpr qsizetype unprovenBufferSize = 16 * 1024;

// Needs all five header bytes in place, as the length follows the type byte. An announced length
// of 1000 gives 1005.
qsizetype frameSizeAt(const char *header)
{
    return Frames::headerSize + qsizetype(qFromBigEndian<quint32>(header + 1));
}

} // namespace

// Sets only the size; prepareRead() allocates the buffer at the first read, so limitUntilProven()
// called before that still gets the small one.
FrameDispatcher::FrameDispatcher(SessionCallbacks callbacks, bool crossPlatform, FolderProvider folder)
    : m_callbacks(std::move(callbacks)),
      m_crossPlatform(crossPlatform),
      m_folder(std::move(folder)),
      m_bufferSize(readBufferSize)
{
}

FrameDispatcher::~FrameDispatcher() = default;

void FrameDispatcher::limitUntilProven(int frames)
{
    // Zero is still a limit and refuses the next whole frame; only a negative count lifts it.
    m_unprovenLeft = frames;
    if (m_buffer.isEmpty())
        m_bufferSize = unprovenBufferSize;
}

void FrameDispatcher::markProven()
{
    m_unprovenLeft = -1;
    m_bufferSize = readBufferSize;
    // May run inside a callback of receive(): m_start and m_end are offsets, so they stay right
    // even if the resize moves the bytes.
    if (!m_buffer.isEmpty() && m_buffer.size() < m_bufferSize)
        m_buffer.resize(m_bufferSize); // what it holds stays where it is
}

quint32 FrameDispatcher::payloadLimit() const
{
    return unproven() ? SessionLimits::unprovenPayload : Frames::maxPayload;
}

void FrameDispatcher::releaseBuffers()
{
    // The loop in receive() still uses the buffers and offsets after a callback returns, so
    // freeing them waits for its end.
    if (m_receiving) {
        m_releaseWanted = true;
        return;
    }
    m_releaseWanted = false;
    m_buffer = QByteArray();
    m_large = QByteArray();
    m_largeShare.reset();
    m_start = m_end = m_largeFilled = 0;
}

void FrameDispatcher::setLargeFrameBudget(LargeFrameBudget budget, std::function<void()> granted)
{
    m_budget = std::move(budget);
    m_budgetGranted = std::move(granted);
}

// Whether the frame of this size may have its own buffer now; asks for the share once.
bool FrameDispatcher::shareForLargeFrame(qsizetype size)
{
    if (!m_budget)
        return true;
    // The share is kept while it waits, so later turns ask about the same request instead of
    // making another. The frame stays at the front of the buffer meanwhile.
    if (!m_largeShare)
        m_largeShare = m_budget->request(size, m_budgetGranted);
    return m_largeShare->granted();
}

FrameDispatcher::Status FrameDispatcher::receive(const Reader &read, Budget budget)
{
    if (m_broken)
        return Status::frameTooLarge;
    m_receiving = true;
    int frames = 0;
    qint64 bytes = 0;
    Status status = Status::ok;
    for (;;) {
        // Runs before any read because an earlier turn may have stopped at its budget or at the
        // gate with whole frames still held.
        status = dispatchBuffered(&frames, budget.frames);
        if (status != Status::ok)
            break;
        // Checked between reads, so the last one may overshoot: with a budget of 100000 and 90000
        // bytes read, one more read still gets its full room.
        if (bytes >= budget.bytes) {
            status = Status::budgetSpent;
            break;
        }
        char *into = nullptr;
        qsizetype room = 0;
        prepareRead(&into, &room);
        const qint64 n = read(into, room);
        if (n > 0) {
            bytes += n;
            // The same test by which prepareRead() chose the destination, so the count advanced
            // belongs to the buffer just filled.
            if (m_largeFilled > 0)
                m_largeFilled += n;
            else
                m_end += n;
            continue;
        }
        if (n == 0) {
            status = Status::endOfStream;
        } else if (n == -EAGAIN || n == -EWOULDBLOCK) {
            status = Status::ok;
        } else {
            m_readError = int(-n);
            status = Status::readError;
        }
        break;
    }
    // Comes before m_receiving is cleared, so that a releaseBuffers() called from the progress
    // callback is also put off and then done below.
    reportProgress();
    m_receiving = false;
    if (m_releaseWanted)
        releaseBuffers();
    return status;
}

// The reader copies from the view and shortens it. An empty view answers -EAGAIN, so running out
// of bytes is a pause and not the end of the stream, and a partial frame waits for the next call.
FrameDispatcher::Status FrameDispatcher::feed(QByteArrayView data)
{
    const Status status = receive(
        [&data](char *into, qint64 size) -> qint64 {
            if (data.isEmpty())
                return -EAGAIN;
            const qsizetype take = std::min<qsizetype>(qsizetype(size), data.size());
            std::memcpy(into, data.data(), size_t(take));
            data = data.sliced(take);
            return take;
        },
        Budget{std::numeric_limits<int>::max(), std::numeric_limits<qint64>::max()});
    return status;
}

// Counts the frame whose header is given against the turn's budget and the frames allowed before the
// proof, once the gate lets it through.
bool FrameDispatcher::spendFrame(const char *header, int *frames, int frameBudget, Status *refused)
{
    if (*frames >= frameBudget) {
        *refused = Status::budgetSpent;
        return false;
    }
    // With a limit of 2, two frames bring the count to 0 and the third is refused, unless a
    // callback has called markProven() by then.
    if (m_unprovenLeft == 0) {
        *refused = Status::unprovenLimit;
        return false;
    }
    // Asked last, and before anything is counted: a held frame costs neither budget nor allowance,
    // and the gate is asked about it again on the next receive().
    if (m_gate && !m_gate(quint8(header[0]), frameSizeAt(header) - Frames::headerSize)) {
        *refused = Status::held;
        return false;
    }
    ++*frames;
    if (m_unprovenLeft > 0)
        --m_unprovenLeft;
    return true;
}

FrameDispatcher::Status FrameDispatcher::dispatchBuffered(int *frames, int frameBudget)
{
    Status refused = Status::ok;
    // The receive buffer is empty while a large frame is being completed, since all reads go to
    // m_large; nothing can overtake it.
    if (m_largeFilled > 0) {
        if (m_largeFilled < m_large.size())
            return Status::ok;
        if (!spendFrame(m_large.constData(), frames, frameBudget, &refused))
            return refused;
        // Moved to a local so that the members are already clear when callbacks run, while the
        // payload view stays valid. The share is kept until dispatch() returns.
        const QByteArray frame = std::exchange(m_large, QByteArray());
        m_largeFilled = 0;
        dispatch(static_cast<quint8>(frame.at(0)), QByteArrayView(frame).sliced(Frames::headerSize));
        m_largeShare.reset();
    }
    while (m_end - m_start >= Frames::headerSize) {
        // Taken afresh for each frame: a callback that calls markProven() may have moved the
        // buffer.
        const char *header = m_buffer.constData() + m_start;
        const quint32 length = qFromBigEndian<quint32>(header + 1);
        // Tested as soon as the header is in, before the length sizes any buffer. The limit is
        // asked for each header, so a proof accepted in one frame counts for the next.
        if (length > payloadLimit())
            return reject(length);
        const qsizetype size = frameSizeAt(header);
        if (m_end - m_start < size) {
            // Only an incomplete frame moves out. With the full buffer the bound is 196608 bytes:
            // a frame of 200000 that has arrived whole is dispatched in place, a partial one gets
            // its own buffer.
            if (size > largestBufferedFrame()) {
                if (!shareForLargeFrame(size))
                    return Status::waitingForBuffer;
                // Completed in a buffer of its own, read straight into place.
                ++m_largeFramesBegun;
                m_large.resize(size);
                // Fewer bytes are held than the frame needs, so all of them belong to it and the
                // receive buffer is empty afterwards.
                std::memcpy(m_large.data(), header, size_t(m_end - m_start));
                m_largeFilled = m_end - m_start;
                m_start = m_end = 0;
            }
            break;
        }
        if (!spendFrame(header, frames, frameBudget, &refused))
            return refused;
        // Consumed before dispatch, so bufferedBytes() asked from a callback counts only what
        // follows this frame.
        m_start += size;
        dispatch(static_cast<quint8>(header[0]), QByteArrayView(header + Frames::headerSize, size - Frames::headerSize));
    }
    return Status::ok;
}

// Where the next read goes: the rest of a large frame, or behind what the buffer holds.
void FrameDispatcher::prepareRead(char **into, qsizetype *room)
{
    // The room ends with the frame, so a read cannot take bytes of the next one.
    if (m_largeFilled > 0) {
        *into = m_large.data() + m_largeFilled;
        *room = m_large.size() - m_largeFilled;
        return;
    }
    if (m_buffer.isEmpty())
        m_buffer.resize(m_bufferSize);
    const qsizetype held = m_end - m_start;
    if (held == 0) {
        // Moves the partial frame to the front when it cannot be completed where it is. In a
        // buffer of 393216 bytes, a frame of 10005 starting at 390000 would end at 400005. With
        // fewer than five bytes the size is unknown, so those are moved too.
        m_start = m_end = 0;
    } else if (held < Frames::headerSize || m_start + frameSizeAt(m_buffer.constData() + m_start) > m_buffer.size()) {
        std::memmove(m_buffer.data(), m_buffer.constData() + m_start, size_t(held));
        m_start = 0;
        m_end = held;
    }
    *into = m_buffer.data() + m_end;
    *room = m_buffer.size() - m_end;
    if (held >= Frames::headerSize) {
        // Near the end of the buffer read only the rest of this frame: the buffer then empties and starts
        // again at the front, with nothing to move.
        const qsizetype missing = frameSizeAt(m_buffer.constData() + m_start) - held;
        // Example: a frame of 65541 bytes starts at 300000 with 20000 held. The room is 73216 and
        // 45541 are missing, which would leave 27675 for later frames, below minimumRead, so just
        // the 45541 are read. The small unproven buffer always takes this path.
        if (*room - missing < minimumRead)
            *room = missing;
    }
}

// Drops what is held and the share; m_broken then stops later receive() calls before they read. A
// file in progress is left to abandonIncoming().
FrameDispatcher::Status FrameDispatcher::reject(quint32 length)
{
    m_broken = true;
    m_rejectedLength = length;
    m_buffer = QByteArray();
    m_large = QByteArray();
    m_largeShare.reset();
    m_start = m_end = m_largeFilled = 0;
    return Status::frameTooLarge;
}

void FrameDispatcher::reportProgress()
{
    // Reports the total so far, not the step. After a failed write the flag can be set with no
    // file left; it is then just cleared, so it cannot count for the next file.
    if (!m_progressPending)
        return;
    m_progressPending = false;
    if (m_incoming)
        m_callbacks.onIncomingFileProgress(m_incoming->id, m_incoming->received);
}

void FrameDispatcher::dispatch(quint8 type, QByteArrayView payload)
{
    // A record that fails to decode is dropped without a callback. The stream stays in step,
    // because the header's length and not the content decides where the next frame begins.
    switch (type) {
    case Frames::text:
        if (auto text = Frames::decodeUtf8(bytes(payload)))
            m_callbacks.onText(*text);
        break;
    case Frames::fileStart:
        beginIncomingFile(payload);
        break;
    case Frames::fileChunk:
        appendChunk(payload);
        break;
    case Frames::fileEnd:
        finishIncomingFile(payload);
        break;
    case Frames::heartbeat:
    case Frames::reserved41:
        break;
    case Frames::peerHello:
        if (auto name = Frames::decodePeerHello(bytes(payload)))
            m_callbacks.onPeerHello(*name);
        break;
    case Frames::peerBye: {
        auto reason = Frames::decodeUtf8(bytes(payload));
        // Leaving is reported even when the reason is empty or not valid UTF-8.
        if (!reason || reason->isEmpty())
            reason = QStringLiteral("The other device left");
        m_callbacks.onPeerBye(*reason);
        break;
    }
    case Frames::xpHello:
        if (auto r = decodeXPlatHello(bytes(payload)))
            m_callbacks.onXPHello(*r);
        break;
    case Frames::xpAck:
        if (auto r = decodeXPlatAck(bytes(payload)))
            m_callbacks.onXPAck(*r);
        break;
    case Frames::xpComplete:
        if (auto r = decodeXPlatComplete(bytes(payload)))
            m_callbacks.onXPComplete(*r);
        break;
    case Frames::xpCancel:
        if (auto r = decodeXPlatCancel(bytes(payload)))
            m_callbacks.onXPCancel(*r);
        break;
    case Frames::roomHello:
        if (auto r = decodeRoomHello(bytes(payload)))
            m_callbacks.onRoomHello(*r);
        break;
    case Frames::roomRoster:
        if (auto r = decodeRoomRoster(bytes(payload)))
            m_callbacks.onRoomRoster(*r);
        break;
    case Frames::roomText:
        if (auto r = decodeRoomText(bytes(payload)))
            m_callbacks.onRoomText(*r);
        break;
    case Frames::roomFileMeta:
        if (auto r = decodeRoomFileMeta(bytes(payload)))
            m_callbacks.onRoomFileMeta(*r);
        break;
    case Frames::roomBye:
        if (auto r = decodeRoomBye(bytes(payload)))
            m_callbacks.onRoomBye(*r);
        break;
    case Frames::roomAuth:
        if (auto r = decodeRoomAuth(bytes(payload)))
            m_callbacks.onRoomAuth(*r);
        break;
    default:
        qCCritical(lcChatSession, "Unknown frame type 0x%s", QByteArray::number(type, 16).constData());
        break;
    }
}

void FrameDispatcher::beginIncomingFile(QByteArrayView payload)
{
    if (!m_acceptsFiles)
        return;
    if (payload.size() < 4)
        return;
    const quint64 nameLength = qFromBigEndian<quint32>(payload.data());
    // The 12 are the name length field and the size field: a name of 5 bytes needs 17. The 64-bit
    // sum cannot wrap, whatever length is announced.
    if (quint64(payload.size()) < nameLength + 12)
        return;
    const QString name = ReceivedFileNaming::cleanName(bytes(payload.sliced(4, qsizetype(nameLength))));
    const qint64 size = qFromBigEndian<qint64>(payload.data() + 4 + nameLength);

    // Name and size are already copied out here, as the callbacks from this point on may move the
    // buffer under the payload.
    reportProgress();
    if (m_incoming) {
        const QUuid earlier = m_incoming->id;
        m_incoming.reset(); // its partial file goes
        m_callbacks.onFileFailed(earlier, interruptedByNextFile());
    }

    QString error;
    auto file = ReceivedFileNaming::IncomingFile::create(m_folder(), name, &error);
    // The file is opened before the owner hears of it, so a failure leaves no transfer to report,
    // and the chunks that follow are ignored for want of m_incoming.
    if (!file) {
        qCCritical(lcChatSession, "Cannot open output file %s", qUtf8Printable(name));
        return;
    }
    const QUuid id = m_callbacks.onIncomingFileStart(name, size);
    auto incoming = std::make_unique<Incoming>();
    incoming->id = id;
    incoming->name = name;
    incoming->file = std::move(file);
    incoming->total = size;
    m_incoming = std::move(incoming);
}

void FrameDispatcher::appendChunk(QByteArrayView payload)
{
    if (!m_incoming)
        return;
    if (!payload.isEmpty() && !m_incoming->file->write(payload.data(), payload.size())) {
        // Copied first, since the reset destroys both sources. Later chunks of this file then find
        // no m_incoming and are ignored.
        const QUuid id = m_incoming->id;
        const QString message = m_incoming->file->file().errorString();
        m_incoming.reset();
        m_callbacks.onFileFailed(id, message);
        return;
    }
    if (m_crossPlatform)
        m_incoming->checksum.addData(payload);
    m_incoming->received += payload.size();
    m_progressPending = true; // reported once per turn, not per chunk

}

void FrameDispatcher::finishIncomingFile(QByteArrayView payload)
{
    const auto end = payload.isEmpty() ? std::nullopt : decodeXPlatFileEnd(bytes(payload));
    if (!m_incoming)
        return;
    reportProgress();
    // Taken out of the member, so receivingFile() is already false in the callbacks below.
    std::unique_ptr<Incoming> done = std::move(m_incoming);
    // Without cross-platform mode, or without a hash in the end frame, the file completes with no
    // comparison.
    if (m_crossPlatform && end && end->sha256) {
        const QString local = QString::fromLatin1(done->checksum.result().toHex());
        // toHex() yields lower case, so a peer's upper-case digest matches too.
        if (end->sha256->toLower() != local) {
            const QUuid id = done->id;
            qCCritical(lcChatSession, "Checksum mismatch for %s", qUtf8Printable(done->name));
            done.reset();
            m_callbacks.onFileFailed(id, QStringLiteral("Checksum mismatch — the file may be corrupt"));
            return;
        }
    }
    QString error;
    const auto path = done->file->finish(&error);
    if (!path) {
        m_callbacks.onFileFailed(done->id, error);
        return;
    }
    m_callbacks.onIncomingFileComplete(done->id, *path);
}

void FrameDispatcher::abandonIncoming(const QString &reason)
{
    if (!m_incoming)
        return;
    // The last progress goes out before the failure, while the id is still known to be in
    // progress.
    reportProgress();
    const QUuid id = m_incoming->id;
    m_incoming.reset();
    m_callbacks.onFileFailed(id, reason);
}
