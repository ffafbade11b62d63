#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <optional>

// JSON control records of the room protocol. Each travels alone in one frame whose type byte is the
// record's frameType. Encoding is compact with "/" written as "\/" and absent optionals left out;
// decoding is strict: every required key present with the right JSON type, or the record is rejected.

struct RoomParticipant
{
    QString id;
    QString name;
    QString platform;
    bool isHost = false;
    qint64 joinedAtMillis = 0;

    friend bool operator==(const RoomParticipant &, const RoomParticipant &) = default;
};

size_t qHash(const RoomParticipant &participant, size_t seed = 0) noexcept;

struct RoomHello
{
    static constexpr quint8 frameType = 0x60;
    qint64 v = 1;
    QString roomId;
    QString participantId;
    QString displayName;
    QString platform;
    bool isHost = false;
    std::optional<QString> challenge;

    friend bool operator==(const RoomHello &, const RoomHello &) = default;
};

struct RoomRoster
{
    static constexpr quint8 frameType = 0x61;
    qint64 v = 1;
    QString roomId;
    QList<RoomParticipant> participants;

    friend bool operator==(const RoomRoster &, const RoomRoster &) = default;
};

struct RoomText
{
    static constexpr quint8 frameType = 0x62;
    // Longest text a user may send, in characters (code points): what the composer's line counts, an
    // emoji as one. A character takes at most 6 bytes in any form (a control escaped as \u00XX; UTF-8
    // needs 4 at most, 3 for a lone surrogate written as U+FFFD), so a record with a text this long and the
    // longest names and ids still fits a frame: the host never has to drop a text the user was allowed to
    // send.
    static constexpr qsizetype maxTextLength = 1'000'000;
    qint64 v = 1;
    QString roomId;
    QString messageId;
    QString senderId;
    QString senderName;
    QString text;
    qint64 sentAtMillis = 0;

    friend bool operator==(const RoomText &, const RoomText &) = default;
};

struct RoomFileMeta
{
    static constexpr quint8 frameType = 0x63;
    qint64 v = 1;
    QString roomId;
    QString fileId;
    QString senderId;
    QString senderName;
    QString name;
    qint64 size = 0;

    friend bool operator==(const RoomFileMeta &, const RoomFileMeta &) = default;
};

struct RoomBye
{
    static constexpr quint8 frameType = 0x64;
    qint64 v = 1;
    QString roomId;
    QString participantId;
    QString displayName;
    bool closingRoom = false;
    std::optional<QString> reason;

    friend bool operator==(const RoomBye &, const RoomBye &) = default;
};

struct RoomAuth
{
    static constexpr quint8 frameType = 0x65;
    qint64 v = 1;
    QString roomId;
    QString proof;

    friend bool operator==(const RoomAuth &, const RoomAuth &) = default;
};

// JSON bytes of one record; "{}" if it cannot be encoded. Never fails.
QByteArray jsonData(const RoomHello &record);
QByteArray jsonData(const RoomRoster &record);
QByteArray jsonData(const RoomText &record);
QByteArray jsonData(const RoomFileMeta &record);
QByteArray jsonData(const RoomBye &record);
QByteArray jsonData(const RoomAuth &record);

// Strict decoders: the record, or nothing when the payload does not fit it.
std::optional<RoomHello> decodeRoomHello(const QByteArray &payload);
std::optional<RoomRoster> decodeRoomRoster(const QByteArray &payload);
std::optional<RoomText> decodeRoomText(const QByteArray &payload);
std::optional<RoomFileMeta> decodeRoomFileMeta(const QByteArray &payload);
std::optional<RoomBye> decodeRoomBye(const QByteArray &payload);
std::optional<RoomAuth> decodeRoomAuth(const QByteArray &payload);

// A UUID written in its 36-character form (either case); null for anything else, braces or trailing
// characters included.
QUuid uuidFromText(const QString &text);

// Whether two participant ids name the same participant: compared as UUIDs when both are UUIDs, else as text.
bool sameParticipantId(const QString &a, const QString &b);

// This machine's participant id, kept in QSettings under "room.participant.id"; read afresh on every call
// and created (an upper-case UUID) on first use.
QString localParticipantId();

// HMAC-SHA256 over "tandemleaf-room-auth|<roomId>|<challenge>" keyed with the raw key bytes, in padded
// base64 (44 characters).
QString roomAuthProof(const QByteArray &key, const QString &roomId, const QString &challenge);

// Milliseconds since 1970, truncated toward zero.
qint64 currentTimeMillis();
