/*
 * Converts between frames and the bytes on the wire: one type byte, a four-byte big-endian payload
 * length, then the payload. On the receiving side both readers share the same steps: completeFrame
 * strips a preamble and measures the front frame, the reader copies out what it needs, and
 * takeFrame then removes the frame from buffer. That copy has to come before takeFrame, which
 * discards the bytes.
 */
#include "directlink/FrameCodec.h"

#include <QtEndian>

namespace directlink {

// description() reads the other members, so m_what must stay declared after them in the class.
ZovadProtocolError::ZovadProtocolError(Kind kind, qint64 length, quint8 type, QString name)
    : m_kind(kind), m_length(length), m_type(type), m_name(std::move(name)), m_what(description().toStdString())
{
}

QString ZovadProtocolError::description() const
{
    switch (m_kind) {
    case Kind::frameTooLarge:
        return QStringLiteral("Oversized frame (%1 bytes)").arg(m_length);
    case Kind::unknownFrameType:
        return QStringLiteral("Unsupported frame type %1").arg(m_type);
    case Kind::unreadableSource:
        return QStringLiteral("Could not read %1 from disk").arg(m_name);
    case Kind::badPreamble:
        return QStringLiteral("The other device is not speaking Brevalune");
    case Kind::declined:
        return QStringLiteral("The other device declined the transfer");
    case Kind::connectionClosed:
        return QStringLiteral("The connection closed before the transfer finished");
    }
    return {};
}

const QByteArray &preamble()
{
    static const QByteArray bytes("BVLN\x01", 5);
    return bytes;
}

QByteArray encodeFrame(LinkFrameType type, const QByteArray &payload)
{
    QByteArray frame;
    frame.reserve(payload.size() + frameHeaderSize);
    frame.append(char(type));
    char length[4];
    // A 3-byte payload gives length bytes 00 00 00 03 and a frame of 8 bytes.
    qToBigEndian<quint32>(quint32(payload.size()), length);
    frame.append(length, 4);
    frame.append(payload);
    return frame;
}

namespace {
bool startsWithPreamble(const QByteArray &buffer)
{
    // The preamble and a frame header are both 5 bytes long, so frameHeaderSize stands for either
    // here and in the removals below.
    return buffer.size() >= frameHeaderSize && buffer.startsWith(preamble());
}
} // namespace

std::optional<qsizetype> FrameDecoder::completeFrame()
{
    if (!sawPreamble) {
        if (buffer.size() < frameHeaderSize)
            return std::nullopt;
        if (!startsWithPreamble(buffer))
            throw ZovadProtocolError::badPreamble();
        buffer.remove(0, frameHeaderSize);
        sawPreamble = true;
    } else if (startsWithPreamble(buffer)) {
        // Each piece a router hands on starts with the preamble again; only the first one counts.
        buffer.remove(0, frameHeaderSize);
    }

    // Also covers a repeated preamble that has only partly arrived: under 5 bytes nothing is
    // interpreted, and the next call looks again.
    if (buffer.size() < frameHeaderSize)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData() + 1);
    // Checked on the header alone, so an oversized frame is refused before its bytes arrive.
    if (length > maximumFramePayload)
        throw ZovadProtocolError::frameTooLarge(qint64(length));
    // With a declared length of 7, 11 buffered bytes still wait, while 12 complete the frame and
    // 12 is returned.
    if (buffer.size() - frameHeaderSize < qsizetype(length))
        return std::nullopt;
    return frameHeaderSize + qsizetype(length);
}

LinkFrameType FrameDecoder::takeFrame(qsizetype length)
{
    const auto type = quint8(buffer.at(0));
    // Removed before the type check, so a frame of unknown type is already gone from buffer when
    // the error is thrown.
    buffer.remove(0, length);
    if (type < 1 || type > 11)
        throw ZovadProtocolError::unknownFrameType(type);
    return LinkFrameType(type);
}

std::optional<LinkFrame> FrameDecoder::nextFrame()
{
    const std::optional<qsizetype> length = completeFrame();
    if (!length)
        return std::nullopt;
    QByteArray payload(buffer.constData() + frameHeaderSize, *length - frameHeaderSize);
    const LinkFrameType type = takeFrame(*length);
    return LinkFrame{type, std::move(payload)};
}

std::optional<LinkPiece> FrameDecoder::nextPiece()
{
    const std::optional<qsizetype> length = completeFrame();
    if (!length)
        return std::nullopt;
    QByteArray piece;
    // Sized exactly, since FrameQueue::cost charges for capacity, not just for the bytes used.
    piece.reserve(preamble().size() + *length);
    piece.append(preamble());
    piece.append(buffer.constData(), *length);
    const LinkFrameType type = takeFrame(*length);
    return LinkPiece{type, std::move(piece)};
}

} // namespace directlink
