#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// Compact JSON object writer for the room's wire records: "/" escaped as "\/", non-ASCII as UTF-8,
// optional members left out.
class JsonWriter
{
public:
    JsonWriter &add(const char *key, const QString &value);
    JsonWriter &add(const char *key, qint64 value);
    JsonWriter &add(const char *key, bool value);
    JsonWriter &add(const char *key, const std::optional<QString> &value);
    // Adds already-encoded JSON (an array or object) as the member's value.
    JsonWriter &addRaw(const char *key, const QByteArray &json);
    QByteArray finish() const;

    static void appendString(QByteArray &out, const QString &value);

private:
    void key(const char *name);
    QByteArray m_body;
};

// Strict readers over a decoded JSON object. Each returns false when the member is missing, null or of
// another JSON type (integers must be whole numbers within 64 bits).
namespace JsonStrict {
// Bounds on a payload's structure, checked before it is parsed. Records nest three deep at most (a roster's
// participants), and every array or object a record legitimately holds comes with far more than 32 bytes
// of members: a roster's participant takes at least 67, so the largest roster a frame can carry fits
// with room to spare, while a payload of bare brackets is refused.
constexpr int maxDepth = 16;
constexpr qint64 maxContainers(qint64 payloadBytes) { return 64 + payloadBytes / 32; }

// The payload as an object, if it is standard JSON in valid UTF-8 with an object at the top (no raw
// control characters or unknown escapes in strings, no lone escaped surrogates, numbers as JSON writes
// them) within the bounds above.
std::optional<QJsonObject> object(const QByteArray &payload);
bool text(const QJsonObject &object, const char *key, QString &out);
bool integer(const QJsonObject &object, const char *key, qint64 &out);
bool boolean(const QJsonObject &object, const char *key, bool &out);
// Optional text: absent or null gives nothing; another type fails.
bool optionalText(const QJsonObject &object, const char *key, std::optional<QString> &out);
bool integerValue(const QJsonValue &value, qint64 &out);
// Lenient readers for peers that leave members out: absent or null keeps out as it was; another type fails.
bool lenientText(const QJsonObject &object, const char *key, QString &out);
bool lenientInteger(const QJsonObject &object, const char *key, qint64 &out);
bool lenientBoolean(const QJsonObject &object, const char *key, bool &out);
} // namespace JsonStrict
