#include "directlink/FrameCodec.h"

#include <QtEndian>

namespace directlink {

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

namespace {
QByteArray encode(const QByteArray &prefix, LinkFrameType type, const QByteArray &payload)
{
    QByteArray frame;
    frame.reserve(prefix.size() + frameHeaderSize + payload.size());
    frame.append(prefix);
    frame.append(char(type));
    char length[4];
    qToBigEndian<quint32>(quint32(payload.size()), length);
    frame.append(length, 4);
    frame.append(payload);
    return frame;
}
} // namespace

QByteArray encodeFrame(LinkFrameType type, const QByteArray &payload) { return encode({}, type, payload); }

QByteArray encodePiece(LinkFrameType type, const QByteArray &payload) { return encode(preamble(), type, payload); }

namespace {
bool startsWithPreamble(const QByteArray &buffer)
{
    return buffer.size() >= frameHeaderSize && buffer.startsWith(preamble());
}
} // namespace

std::optional<LinkFrame> FrameDecoder::nextFrame()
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

    if (buffer.size() < frameHeaderSize)
        return std::nullopt;
    const auto type = quint8(buffer.at(0));
    const quint32 length = qFromBigEndian<quint32>(buffer.constData() + 1);
    // Checked on the header alone, so an oversized frame is refused before its bytes arrive.
    if (length > maximumFramePayload)
        throw ZovadProtocolError::frameTooLarge(qint64(length));
    if (buffer.size() - frameHeaderSize < qsizetype(length))
        return std::nullopt;

    QByteArray payload(buffer.constData() + frameHeaderSize, qsizetype(length));
    buffer.remove(0, frameHeaderSize + qsizetype(length));
    if (type < 1 || type > 11)
        throw ZovadProtocolError::unknownFrameType(type);
    return LinkFrame{LinkFrameType(type), std::move(payload)};
}

} // namespace directlink
