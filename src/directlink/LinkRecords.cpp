#include "directlink/LinkRecords.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVariant>

#include <cmath>

namespace directlink {

namespace {

// Compact JSON written key by key, so the keys keep the order the records define.
class JsonWriter
{
public:
    JsonWriter() { m_out.append('{'); }

    JsonWriter &text(const char *key, const QString &value)
    {
        writeKey(key);
        writeString(value);
        return *this;
    }

    JsonWriter &integer(const char *key, qint64 value)
    {
        writeKey(key);
        m_out.append(QByteArray::number(value));
        return *this;
    }

    QByteArray finish()
    {
        m_out.append('}');
        return m_out;
    }

private:
    void writeKey(const char *key)
    {
        if (m_out.size() > 1)
            m_out.append(',');
        writeString(QString::fromLatin1(key));
        m_out.append(':');
    }

    void writeString(const QString &value)
    {
        static const char hex[] = "0123456789abcdef";
        m_out.append('"');
        for (char c : value.toUtf8()) {
            switch (c) {
            case '"': m_out.append("\\\""); break;
            case '\\': m_out.append("\\\\"); break;
            case '/': m_out.append("\\/"); break;
            case '\b': m_out.append("\\b"); break;
            case '\f': m_out.append("\\f"); break;
            case '\n': m_out.append("\\n"); break;
            case '\r': m_out.append("\\r"); break;
            case '\t': m_out.append("\\t"); break;
            default:
                if (uchar(c) < 0x20) {
                    m_out.append("\\u00");
                    m_out.append(hex[uchar(c) >> 4]);
                    m_out.append(hex[uchar(c) & 0xf]);
                } else {
                    m_out.append(c);
                }
            }
        }
        m_out.append('"');
    }

    QByteArray m_out;
};

// Strict field readers: the key must be present, not null, and of the expected JSON type.
class JsonReader
{
public:
    explicit JsonReader(const QJsonObject &object) : m_object(object) {}

    bool ok() const { return m_ok; }

    QString text(const char *key)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (!value.isString()) {
            m_ok = false;
            return {};
        }
        return value.toString();
    }

    qint64 integer(const char *key)
    {
        const std::optional<qint64> value = integral(m_object.value(QLatin1String(key)));
        if (!value) {
            m_ok = false;
            return 0;
        }
        return *value;
    }

    quint16 port(const char *key)
    {
        const std::optional<qint64> value = integral(m_object.value(QLatin1String(key)));
        if (!value || *value < 0 || *value > 65535) {
            m_ok = false;
            return 0;
        }
        return quint16(*value);
    }

private:
    // A JSON number with an integral value that fits a signed 64-bit integer.
    static std::optional<qint64> integral(const QJsonValue &value)
    {
        if (!value.isDouble())
            return std::nullopt;
        const QVariant variant = value.toVariant();
        if (variant.typeId() == QMetaType::LongLong)
            return variant.toLongLong();
        const double number = value.toDouble();
        if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0 ||
            number >= 9223372036854775808.0)
            return std::nullopt;
        return qint64(number);
    }

    const QJsonObject &m_object;
    bool m_ok = true;
};

std::optional<QJsonObject> parseObject(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

QByteArray AuthRequest::toJson() const
{
    return JsonWriter()
        .integer("v", v)
        .text("sessionId", sessionId)
        .text("host", host)
        .integer("port", port)
        .integer("exp", exp)
        .text("tok", tok)
        .text("deviceName", deviceName)
        .finish();
}

std::optional<AuthRequest> AuthRequest::fromJsonObject(const QJsonObject &object)
{
    JsonReader reader(object);
    AuthRequest request;
    request.v = reader.integer("v");
    request.sessionId = reader.text("sessionId");
    request.host = reader.text("host");
    request.port = reader.port("port");
    request.exp = reader.integer("exp");
    request.tok = reader.text("tok");
    request.deviceName = reader.text("deviceName");
    if (!reader.ok())
        return std::nullopt;
    return request;
}

std::optional<AuthRequest> AuthRequest::fromJson(const QByteArray &json)
{
    const std::optional<QJsonObject> object = parseObject(json);
    return object ? fromJsonObject(*object) : std::nullopt;
}

QByteArray OfferPayload::toJson() const
{
    return JsonWriter()
        .text("sessionId", sessionId)
        .text("senderName", senderName)
        .text("senderDeviceId", senderDeviceId)
        .integer("fileCount", fileCount)
        .integer("totalBytes", totalBytes)
        .integer("messageCount", messageCount)
        .integer("contactCount", contactCount)
        .finish();
}

std::optional<OfferPayload> OfferPayload::fromJsonObject(const QJsonObject &object)
{
    JsonReader reader(object);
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
    const std::optional<QJsonObject> object = parseObject(json);
    return object ? fromJsonObject(*object) : std::nullopt;
}

QByteArray SecureInvite::toJson() const
{
    return JsonWriter()
        .text("ssid", ssid)
        .text("password", password)
        .text("host", host)
        .integer("port", port)
        .text("sessionId", sessionId)
        .integer("v", v)
        .integer("exp", exp)
        .text("tok", tok)
        .finish();
}

std::optional<SecureInvite> SecureInvite::fromJsonObject(const QJsonObject &object)
{
    JsonReader reader(object);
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
    const std::optional<QJsonObject> object = parseObject(json);
    return object ? fromJsonObject(*object) : std::nullopt;
}

} // namespace directlink
