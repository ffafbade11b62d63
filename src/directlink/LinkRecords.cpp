/*
 * Turns the three link records into JSON and reads them back. Writing adds the fields in a fixed
 * order; reading goes from bytes to an object in fromJson, then field by field through one
 * StrictReader in fromJsonObject. A record comes back only if every field reads correctly, so
 * callers get a whole record or nullopt, never a half-filled one. Apart from the port range,
 * values are not judged here: whether v, exp or tok is acceptable is left to the caller.
 */
#include "directlink/LinkRecords.h"

#include "room/JsonWriter.h"

namespace directlink {

namespace {

// The room's strict readers, collecting one verdict for the whole record.
class StrictReader
{
public:
    // Keeps a reference, not a copy, so the object must outlive the reader.
    explicit StrictReader(const QJsonObject &object) : m_object(object) {}

    bool ok() const { return m_ok; }

    QString text(const char *key)
    {
        QString value;
        // The read stands before && m_ok, so it runs even after an earlier failure, and one
        // failure keeps the verdict false for good.
        m_ok = JsonStrict::text(m_object, key, value) && m_ok;
        return value;
    }

    qint64 integer(const char *key)
    {
        qint64 value = 0;
        m_ok = JsonStrict::integer(m_object, key, value) && m_ok;
        return value;
    }

    quint16 port(const char *key)
    {
        const qint64 value = integer(key);
        // Checked before narrowing, since quint16(70000) would silently become 4464. Port 0
        // passes.
        if (value < 0 || value > 65535) {
            m_ok = false;
            return 0;
        }
        return quint16(value);
    }

private:
    const QJsonObject &m_object;
    bool m_ok = true;
};

} // namespace

QByteArray AuthRequest::toJson() const
{
    return JsonWriter()
        .add("v", v)
        .add("sessionId", sessionId)
        .add("host", host)
        .add("port", qint64(port))
        .add("exp", exp)
        .add("tok", tok)
        .add("deviceName", deviceName)
        .finish();
}

std::optional<AuthRequest> AuthRequest::fromJsonObject(const QJsonObject &object)
{
    StrictReader reader(object);
    AuthRequest request;
    request.v = reader.integer("v");
    request.sessionId = reader.text("sessionId");
    request.host = reader.text("host");
    request.port = reader.port("port");
    request.exp = reader.integer("exp");
    request.tok = reader.text("tok");
    request.deviceName = reader.text("deviceName");
    // Asked once, after the last read; a check placed earlier would miss the fields below it.
    if (!reader.ok())
        return std::nullopt;
    return request;
}

std::optional<AuthRequest> AuthRequest::fromJson(const QByteArray &json)
{
    // Bytes that JsonStrict::object refuses end as nullopt before any field is read.
    const std::optional<QJsonObject> object = JsonStrict::object(json);
    return object ? fromJsonObject(*object) : std::nullopt;
}

// The receiver's sameRequest compares offers through these bytes, so a field missing here would
// also be missed in that comparison.
QByteArray OfferPayload::toJson() const
{
    return JsonWriter()
        .add("sessionId", sessionId)
        .add("senderName", senderName)
        .add("senderDeviceId", senderDeviceId)
        .add("fileCount", fileCount)
        .add("totalBytes", totalBytes)
        .add("messageCount", messageCount)
        .add("contactCount", contactCount)
        .finish();
}

std::optional<OfferPayload> OfferPayload::fromJsonObject(const QJsonObject &object)
{
    StrictReader reader(object);
    OfferPayload offer;
    offer.sessionId = reader.text("sessionId");
    offer.senderName = reader.text("senderName");
    offer.senderDeviceId = reader.text("senderDeviceId");
    offer.fileCount = reader.integer("fileCount");
    offer.totalBytes = reader.integer("totalBytes");
    offer.messageCount = reader.integer("messageCount");
    offer.contactCount = reader.integer("contactCount");
    if (!reader.ok())
        return std::nullopt;
    return offer;
}

std::optional<OfferPayload> OfferPayload::fromJson(const QByteArray &json)
{
    const std::optional<QJsonObject> object = JsonStrict::object(json);
    return object ? fromJsonObject(*object) : std::nullopt;
}

QByteArray SecureInvite::toJson() const
{
    return JsonWriter()
        .add("ssid", ssid)
        .add("password", password)
        .add("host", host)
        .add("port", qint64(port))
        .add("sessionId", sessionId)
        .add("v", v)
        .add("exp", exp)
        .add("tok", tok)
        .finish();
}

// A key added to the record needs a line both here and in toJson, or its value no longer survives
// a round trip.
std::optional<SecureInvite> SecureInvite::fromJsonObject(const QJsonObject &object)
{
    StrictReader reader(object);
    SecureInvite invite;
    invite.ssid = reader.text("ssid");
    invite.password = reader.text("password");
    invite.host = reader.text("host");
    invite.port = reader.port("port");
    invite.sessionId = reader.text("sessionId");
    invite.v = reader.integer("v");
    invite.exp = reader.integer("exp");
    invite.tok = reader.text("tok");
    if (!reader.ok())
        return std::nullopt;
    return invite;
}

std::optional<SecureInvite> SecureInvite::fromJson(const QByteArray &json)
{
    const std::optional<QJsonObject> object = JsonStrict::object(json);
    return object ? fromJsonObject(*object) : std::nullopt;
}

} // namespace directlink
