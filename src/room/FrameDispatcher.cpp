#include "room/FrameDispatcher.h"

#include "room/Frames.h"
#include "room/ReceivedFileNaming.h"
#include "room/SessionLog.h"

#include <QFileInfo>
#include <cstring>
#include <QtEndian>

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

FrameDispatcher::FrameDispatcher(SessionCallbacks callbacks, bool crossPlatform, FolderProvider folder)
    : m_callbacks(std::move(callbacks)), m_crossPlatform(crossPlatform), m_folder(std::move(folder))
{
}

FrameDispatcher::~FrameDispatcher() = default;

qsizetype FrameDispatcher::pendingFrameSize() const
{
    return Frames::headerSize + qsizetype(qFromBigEndian<quint32>(m_pending.constData() + 1));
}

// Called once the five header bytes of a partial frame are in: checks the length and makes room for
// the whole frame, so its payload can be read straight into place.
bool FrameDispatcher::headerComplete()
{
    const quint32 length = qFromBigEndian<quint32>(m_pending.constData() + 1);
    if (length > Frames::maxPayload) {
        reject(length);
        return false;
    }
    m_pending.resize(Frames::headerSize + qsizetype(length));
    return true;
}

void FrameDispatcher::dispatchPending()
{
    m_filled = 0;
    dispatch(static_cast<quint8>(m_pending.at(0)), QByteArrayView(m_pending).sliced(Frames::headerSize));
    // Keep the buffer for the next partial frame, unless a large frame left it big.
    if (m_pending.capacity() > 1024 * 1024)
        m_pending = QByteArray();
}

FrameDispatcher::Status FrameDispatcher::feed(QByteArrayView data)
{
    if (m_broken)
        return Status::frameTooLarge;

    qsizetype pos = 0;
    // A partial frame is completed from the new bytes first.
    while (m_filled > 0 && pos < data.size()) {
        if (m_filled < Frames::headerSize) {
            const qsizetype take = std::min<qsizetype>(Frames::headerSize - m_filled, data.size() - pos);
            if (m_pending.size() < Frames::headerSize)
                m_pending.resize(Frames::headerSize);
            std::memcpy(m_pending.data() + m_filled, data.data() + pos, size_t(take));
            m_filled += take;
            pos += take;
            if (m_filled < Frames::headerSize)
                break;
            if (!headerComplete())
                return Status::frameTooLarge;
        }
        const qsizetype take = std::min(pendingFrameSize() - m_filled, data.size() - pos);
        std::memcpy(m_pending.data() + m_filled, data.data() + pos, size_t(take));
        m_filled += take;
        pos += take;
        if (m_filled == pendingFrameSize())
            dispatchPending();
    }

    // Whole frames are dispatched straight from the received bytes.
    qsizetype consumed = 0;
    if (dispatchWhole(data.sliced(pos), &consumed) == Status::frameTooLarge)
        return Status::frameTooLarge;
    pos += consumed;
    if (pos < data.size()) {
        const qsizetype rest = data.size() - pos;
        m_pending.resize(std::max<qsizetype>(rest, Frames::headerSize));
        std::memcpy(m_pending.data(), data.data() + pos, size_t(rest));
        m_filled = rest;
        if (m_filled >= Frames::headerSize && !headerComplete())
            return Status::frameTooLarge;
    }
    return Status::ok;
}

FrameDispatcher::Status FrameDispatcher::dispatchWhole(QByteArrayView data, qsizetype *consumed)
{
    *consumed = 0;
    if (m_broken)
        return Status::frameTooLarge;
    qsizetype pos = 0;
    while (data.size() - pos >= Frames::headerSize) {
        const auto type = static_cast<quint8>(data[pos]);
        const quint32 length = qFromBigEndian<quint32>(data.data() + pos + 1);
        if (length > Frames::maxPayload)
            return reject(length);
        if (data.size() - pos - Frames::headerSize < qsizetype(length))
            break;
        const QByteArrayView payload = data.sliced(pos + Frames::headerSize, qsizetype(length));
        pos += Frames::headerSize + qsizetype(length);
        *consumed = pos;
        dispatch(type, payload);
    }
    return Status::ok;
}

char *FrameDispatcher::pendingTail(qsizetype *room)
{
    if (m_broken || m_filled < Frames::headerSize || m_filled >= m_pending.size())
        return nullptr;
    *room = m_pending.size() - m_filled;
    return m_pending.data() + m_filled;
}

void FrameDispatcher::commitPending(qsizetype count)
{
    m_filled += count;
    if (m_filled == m_pending.size())
        dispatchPending();
}

FrameDispatcher::Status FrameDispatcher::reject(quint32 length)
{
    m_broken = true;
    m_rejectedLength = length;
    m_pending = QByteArray();
    m_filled = 0;
    return Status::frameTooLarge;
}

void FrameDispatcher::dispatch(quint8 type, QByteArrayView payload)
{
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
    if (quint64(payload.size()) < nameLength + 12)
        return;
    const QString name = ReceivedFileNaming::cleanName(bytes(payload.sliced(4, qsizetype(nameLength))));
    const qint64 size = qFromBigEndian<qint64>(payload.data() + 4 + nameLength);

    if (m_incoming) {
        const QUuid earlier = m_incoming->id;
        m_incoming.reset(); // closes it; the partial file stays
        m_callbacks.onFileFailed(earlier, interruptedByNextFile());
    }

    auto destination = ReceivedFileNaming::createUnique(m_folder(), name);
    if (!destination.file) {
        qCCritical(lcChatSession, "Cannot open output file %s",
                   qUtf8Printable(QFileInfo(destination.path).fileName()));
        return;
    }
    const QUuid id = m_callbacks.onIncomingFileStart(name, size);
    auto incoming = std::make_unique<Incoming>();
    incoming->id = id;
    incoming->file = std::move(destination.file);
    incoming->path = destination.path;
    incoming->total = size;
    m_incoming = std::move(incoming);
}

void FrameDispatcher::appendChunk(QByteArrayView payload)
{
    if (!m_incoming)
        return;
    if (!payload.isEmpty() && m_incoming->file->write(payload.data(), payload.size()) != payload.size()) {
        const QUuid id = m_incoming->id;
        const QString message = m_incoming->file->errorString();
        m_incoming.reset();
        m_callbacks.onFileFailed(id, message);
        return;
    }
    if (m_crossPlatform)
        m_incoming->checksum.addData(payload);
    m_incoming->received += payload.size();
    m_callbacks.onIncomingFileProgress(m_incoming->id, m_incoming->received);
}

void FrameDispatcher::finishIncomingFile(QByteArrayView payload)
{
    const auto end = payload.isEmpty() ? std::nullopt : decodeXPlatFileEnd(bytes(payload));
    if (!m_incoming)
        return;
    std::unique_ptr<Incoming> done = std::move(m_incoming);
    done->file->close();
    if (m_crossPlatform && end && end->sha256) {
        const QString local = QString::fromLatin1(done->checksum.result().toHex());
        if (end->sha256->toLower() != local) {
            QFile::remove(done->path);
            qCCritical(lcChatSession, "Checksum mismatch for %s", qUtf8Printable(QFileInfo(done->path).fileName()));
            m_callbacks.onFileFailed(done->id, QStringLiteral("Checksum mismatch — the file may be corrupt"));
            return;
        }
    }
    m_callbacks.onIncomingFileComplete(done->id, done->path);
}

void FrameDispatcher::abandonIncoming(const QString &reason)
{
    if (!m_incoming)
        return;
    const QUuid id = m_incoming->id;
    m_incoming.reset();
    m_callbacks.onFileFailed(id, reason);
}
