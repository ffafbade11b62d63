/*
 * Converts the room's control records to and from JSON and holds the helpers for ids, proofs and
 * time. Each encoder writes its fields under the keys that the matching decoder reads, so the two
 * must change together. A decoder fills a local record through a chain of checks and returns
 * nothing at the first mismatch, so a caller does not get a half-filled record.
 */
#include "room/RoomRecords.h"

#include "room/JsonWriter.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QJsonArray>
#include <QMessageAuthenticationCode>
#include <QSettings>
#include <QUuid>

using namespace JsonStrict;

size_t qHash(const RoomParticipant &p, size_t seed) noexcept
{
    // Covers the same five fields that equality compares, so equal participants hash alike. A
    // field added to the struct belongs here too.
    return qHashMulti(seed, p.id, p.name, p.platform, p.isHost, p.joinedAtMillis);
}

namespace {

QByteArray participantJson(const RoomParticipant &p)
{
    return JsonWriter()
        .add("id", p.id)
        .add("name", p.name)
        .add("platform", p.platform)
        .add("isHost", p.isHost)
        .add("joinedAtMillis", p.joinedAtMillis)
        .finish();
}

std::optional<RoomParticipant> participantFrom(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    RoomParticipant p;
    // The chain stops at the first field that is missing or of the wrong type; what was read
    // before it is thrown away with p.
    if (!text(o, "id", p.id) || !text(o, "name", p.name) || !text(o, "platform", p.platform)
        || !boolean(o, "isHost", p.isHost) || !integer(o, "joinedAtMillis", p.joinedAtMillis))
        return std::nullopt;
    return p;
}

} // namespace

QByteArray jsonData(const RoomHello &r)
{
    return JsonWriter()
        .add("v", r.v)
        .add("roomId", r.roomId)
        .add("participantId", r.participantId)
        .add("displayName", r.displayName)
        .add("platform", r.platform)
        .add("isHost", r.isHost)
        .add("challenge", r.challenge)
        .finish();
}

QByteArray jsonData(const RoomRoster &r)
{
    // Puts a comma before each object but the first, so no participants give [] and two give
    // [a,b]. The result is JSON already, which is why it goes in through addRaw.
    QByteArray list = "[";
    for (qsizetype i = 0; i < r.participants.size(); ++i) {
        if (i)
            list.append(',');
        list.append(participantJson(r.participants.at(i)));
    }
    list.append(']');
    return JsonWriter().add("v", r.v).add("roomId", r.roomId).addRaw("participants", list).finish();
}

QByteArray jsonData(const RoomText &r)
{
    return JsonWriter()
        .add("v", r.v)
        .add("roomId", r.roomId)
        .add("messageId", r.messageId)
        .add("senderId", r.senderId)
        .add("senderName", r.senderName)
        .add("text", r.text)
        .add("sentAtMillis", r.sentAtMillis)
        .finish();
}

QByteArray jsonData(const RoomFileMeta &r)
{
    return JsonWriter()
        .add("v", r.v)
        .add("roomId", r.roomId)
        .add("fileId", r.fileId)
        .add("senderId", r.senderId)
        .add("senderName", r.senderName)
        .add("name", r.name)
        .add("size", r.size)
        .finish();
}

QByteArray jsonData(const RoomBye &r)
{
    return JsonWriter()
        .add("v", r.v)
        .add("roomId", r.roomId)
        .add("participantId", r.participantId)
        .add("displayName", r.displayName)
        .add("closingRoom", r.closingRoom)
        .add("reason", r.reason)
        .finish();
}

QByteArray jsonData(const RoomAuth &r)
{
    return JsonWriter().add("v", r.v).add("roomId", r.roomId).add("proof", r.proof).finish();
}

std::optional<RoomHello> decodeRoomHello(const QByteArray &payload)
{
    const auto o = object(payload);
    RoomHello r;
    // The challenge is the one field that may be absent. The guest reads its absence as a host
    // that asks for no proof, so it must not turn into an empty text.
    if (!o || !integer(*o, "v", r.v) || !text(*o, "roomId", r.roomId) || !text(*o, "participantId", r.participantId)
        || !text(*o, "displayName", r.displayName) || !text(*o, "platform", r.platform)
        || !boolean(*o, "isHost", r.isHost) || !optionalText(*o, "challenge", r.challenge))
        return std::nullopt;
    return r;
}

std::optional<RoomRoster> decodeRoomRoster(const QByteArray &payload)
{
    const auto o = object(payload);
    RoomRoster r;
    if (!o || !integer(*o, "v", r.v) || !text(*o, "roomId", r.roomId))
        return std::nullopt;
    // A missing key gives an undefined value, which is not an array either, so both cases are
    // rejected by the same check.
    const QJsonValue list = o->value(QLatin1String("participants"));
    if (!list.isArray())
        return std::nullopt;
    const QJsonArray array = list.toArray();
    r.participants.reserve(array.size());
    for (const QJsonValue &element : array) {
        // One bad element rejects the whole roster. A guest replaces its list with what arrives
        // here, so a shortened roster would make members vanish from its screen.
        auto p = participantFrom(element);
        if (!p)
            return std::nullopt;
        r.participants.append(std::move(*p));
    }
    return r;
}

std::optional<RoomText> decodeRoomText(const QByteArray &payload)
{
    const auto o = object(payload);
    RoomText r;
    if (!o || !integer(*o, "v", r.v) || !text(*o, "roomId", r.roomId) || !text(*o, "messageId", r.messageId)
        || !text(*o, "senderId", r.senderId) || !text(*o, "senderName", r.senderName) || !text(*o, "text", r.text)
        || !integer(*o, "sentAtMillis", r.sentAtMillis))
        return std::nullopt;
    return r;
}

std::optional<RoomFileMeta> decodeRoomFileMeta(const QByteArray &payload)
{
    const auto o = object(payload);
    RoomFileMeta r;
    if (!o || !integer(*o, "v", r.v) || !text(*o, "roomId", r.roomId) || !text(*o, "fileId", r.fileId)
        || !text(*o, "senderId", r.senderId) || !text(*o, "senderName", r.senderName) || !text(*o, "name", r.name)
        || !integer(*o, "size", r.size))
        return std::nullopt;
    return r;
}

std::optional<RoomBye> decodeRoomBye(const QByteArray &payload)
{
    const auto o = object(payload);
    RoomBye r;
    if (!o || !integer(*o, "v", r.v) || !text(*o, "roomId", r.roomId) || !text(*o, "participantId", r.participantId)
        || !text(*o, "displayName", r.displayName) || !boolean(*o, "closingRoom", r.closingRoom)
        || !optionalText(*o, "reason", r.reason))
        return std::nullopt;
    return r;
}

std::optional<RoomAuth> decodeRoomAuth(const QByteArray &payload)
{
    const auto o = object(payload);
    RoomAuth r;
    if (!o || !integer(*o, "v", r.v) || !text(*o, "roomId", r.roomId) || !text(*o, "proof", r.proof))
        return std::nullopt;
    return r;
}

QUuid uuidFromText(const QString &text)
{
    // QUuid also parses the 38-character form with braces, so the length is checked first. A text
    // of 36 characters in another form still comes out null.
    if (text.size() != 36)
        return {};
    return QUuid::fromString(text);
}

bool sameParticipantId(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    const QUuid left = uuidFromText(a);
    // Texts that are not UUIDs all parse to null, so without the null check "abc" and "abd" would
    // count as the same participant. Upper and lower case forms of one UUID do match.
    return !left.isNull() && left == uuidFromText(b);
}

QString localParticipantId()
{
    static const QString key = QStringLiteral("room.participant.id");
    QSettings settings;
    const QVariant stored = settings.value(key);
    // An invalid value means the key was never written. A stored id is returned as it stands,
    // without a check of its form.
    if (stored.isValid())
        return stored.toString();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    settings.setValue(key, id);
    return id;
}

QString roomAuthProof(const QByteArray &key, const QString &roomId, const QString &challenge)
{
    // Host and guest must build these bytes alike, separators and order included, since one
    // differing byte gives a different digest. The 32 digest bytes become 44 characters of base64,
    // 11 groups of four.
    const QByteArray message = QByteArrayLiteral("tandemleaf-room-auth|") + roomId.toUtf8() + '|' + challenge.toUtf8();
    return QString::fromLatin1(QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toBase64());
}

qint64 currentTimeMillis()
{
    // Counted in UTC, so a change of time zone does not disturb the join times by which
    // participants are sorted.
    return QDateTime::currentMSecsSinceEpoch();
}
