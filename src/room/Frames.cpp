/*
 * Writes and reads the byte layouts of frame header, peer hello and file start, with big-endian
 * integers. Decoding checks each length before using it; encoding checks none, so callers must
 * keep within the limits.
 */
#include "room/Frames.h"

#include <QStringDecoder>
#include <QtEndian>

namespace Frames {

QByteArray header(quint8 type, quint32 length)
{
    QByteArray out(headerSize, Qt::Uninitialized);
    out[0] = char(type);
    qToBigEndian<quint32>(length, out.data() + 1);
    return out;
}

QByteArray encode(quint8 type, const QByteArray &payload)
{
    return header(type, quint32(payload.size())) + payload;
}

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of leaving it for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion happens on assignment to QString, so hasError() is meaningful only after it.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> decodePeerHello(const QByteArray &payload)
{
    const auto size = quint64(payload.size());
    if (size < 4)
        return std::nullopt;
    const quint64 skip = qFromBigEndian<quint32>(payload.constData());
    // The 8 are the two length fields: skipping 16 with a name of 5 takes 29 bytes. Bytes behind
    // the name are ignored.
    if (skip > peerHelloMaxSkip || size < skip + 8)
        return std::nullopt;
    const quint64 nameLength = qFromBigEndian<quint32>(payload.constData() + 4 + skip);
    if (nameLength < 1 || nameLength > peerHelloMaxName || size < skip + 8 + nameLength)
        return std::nullopt;
    return decodeUtf8(payload.mid(qsizetype(skip + 8), qsizetype(nameLength)));
}

QByteArray encodePeerHello(const QByteArray &skipped, const QByteArray &nameUtf8)
{
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(skipped.size()), out.data());
    out += skipped;
    QByteArray nameLength(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(nameUtf8.size()), nameLength.data());
    return out + nameLength + nameUtf8;
}

QByteArray encodeFileStart(const QString &name, qint64 size)
{
    // The length counts bytes, not characters.
    const QByteArray utf8 = name.toUtf8();
    QByteArray out(4 + utf8.size() + 8, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(utf8.size()), out.data());
    std::copy(utf8.cbegin(), utf8.cend(), out.begin() + 4);
    qToBigEndian<qint64>(size, out.data() + 4 + utf8.size());
    return out;
}

} // namespace Frames
