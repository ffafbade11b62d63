#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// Framing of the room protocol: [type u8][payload length u32 big-endian][payload].
namespace Frames {

enum Type : quint8 {
    text = 0x10,
    fileStart = 0x20,
    fileChunk = 0x21,
    fileEnd = 0x22,
    heartbeat = 0x30,
    peerHello = 0x40,
    reserved41 = 0x41,
    peerBye = 0x42,
    xpHello = 0x50,
    xpAck = 0x51,
    xpComplete = 0x52,
    xpCancel = 0x53,
    roomHello = 0x60,
    roomRoster = 0x61,
    roomText = 0x62,
    roomFileMeta = 0x63,
    roomBye = 0x64,
    roomAuth = 0x65,
};

constexpr int headerSize = 5;
// Largest payload we accept; far above any record or 64 KiB file chunk, far below what a hostile
// length field could make us buffer.
constexpr quint32 maxPayload = 8u * 1024 * 1024;
// Outgoing file chunks.
constexpr qint64 fileChunkSize = 65536;

constexpr quint32 peerHelloMaxSkip = 512;
constexpr quint32 peerHelloMaxName = 256;

QByteArray header(quint8 type, quint32 length);
QByteArray encode(quint8 type, const QByteArray &payload);

// Peer hello payload: skipped block, then the display name. Nothing when a bound is broken or the name
// is not valid UTF-8.
std::optional<QString> decodePeerHello(const QByteArray &payload);
QByteArray encodePeerHello(const QByteArray &skipped, const QByteArray &nameUtf8);

// File start payload: [name length u32][name][size i64], big-endian.
QByteArray encodeFileStart(const QString &name, qint64 size);

// Strict UTF-8; nothing when the bytes are not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray &bytes);

} // namespace Frames
