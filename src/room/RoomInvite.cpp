/*
 * Turns a room invite into compact JSON and back, and derives the short token that goes with its
 * host and port. Writing puts out the five required fields even when empty and each optional field
 * only when it is set. Reading is all or nothing: the first required key that is missing, or value
 * of the wrong type, refuses the whole invite, while a null optional key counts as missing. Only
 * types and number ranges are judged, so what the strings say is left to the caller.
 */
#include "room/RoomInvite.h"

#include "config/BuildConfig.h"
#include "room/JsonWriter.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace {

// JSON numbers arrive as doubles: accept only integral values inside [lo, hi].
std::optional<qint64> integralValue(const QJsonValue &value, double lo, double hi)
{
    // A number in quotes, such as "8080", is refused here and not converted.
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // With the port's bounds, 8080 passes while 8080.5, -1 and 65536 are refused. The range test
    // also keeps the cast below defined, since converting a double that does not fit in qint64 is
    // undefined behaviour.
    if (!std::isfinite(d) || std::trunc(d) != d || d < lo || d > hi)
        return std::nullopt;
    return static_cast<qint64>(d);
}

constexpr double maxSafeInteger = 9007199254740991.0; // larger doubles are no longer exact integers

// Optional keys: missing or null leaves the field absent; any other value must have the right type.
enum class Opt { Absent, Present, Invalid };

// Tells only whether a value is there; its type is checked by the caller, which refuses the invite
// on a mismatch.
Opt optionalKind(const QJsonObject &obj, const char *key)
{
    const QJsonValue v = obj.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return Opt::Absent;
    return Opt::Present;
}

} // namespace

QString wifiInviteToken(const QString &host, quint16 port)
{
    // Both sides of an invite get the same token only from exactly this text, so the order, the
    // separators and the host's spelling all matter. The port is written in plain decimal without
    // grouping.
    const QString text = QLatin1String(companionAppId) + QLatin1Char('|') + host + QLatin1Char('|')
                         + QString::number(port) + QLatin1String("|wifi|") + QLatin1String(BuildConfig::appKey);
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    // Eight of the digest's 32 bytes, at two hex digits each, give the 16 lowercase characters.
    return QString::fromLatin1(digest.left(8).toHex());
}

// Call this after host and port are set: the token is computed from their current values and does
// not follow later changes.
void RoomInvite::addCompatibilityFields()
{
    app = QString::fromLatin1(companionAppId);
    v = 1;
    type = QStringLiteral("wifi");
    mode = QStringLiteral("wifi");
    token = wifiInviteToken(host, port);
}

QByteArray RoomInvite::toJson() const
{
    // QJsonObject keeps its keys sorted, so the order of the inserts below does not affect the
    // text.
    QJsonObject o;
    o.insert(QLatin1String("ssid"), ssid);
    o.insert(QLatin1String("password"), password);
    o.insert(QLatin1String("host"), host);
    o.insert(QLatin1String("port"), int(port));
    o.insert(QLatin1String("sessionId"), sessionId);
    if (svc)
        o.insert(QLatin1String("svc"), *svc);
    if (room)
        o.insert(QLatin1String("room"), *room);
    if (u)
        o.insert(QLatin1String("u"), *u);
    // A list that is set but empty is written as [] and read back as an empty list, which stays
    // distinct from an absent one.
    if (hosts)
        o.insert(QLatin1String("hosts"), QJsonArray::fromStringList(*hosts));
    if (hotspot)
        o.insert(QLatin1String("hotspot"),
                 QJsonObject{{QLatin1String("ssid"), hotspot->ssid}, {QLatin1String("pass"), hotspot->pass}});
    if (mac)
        o.insert(QLatin1String("mac"), *mac);
    if (ble)
        o.insert(QLatin1String("ble"), *ble);
    if (pk)
        o.insert(QLatin1String("pk"), *pk);
    if (app)
        o.insert(QLatin1String("app"), *app);
    if (v)
        o.insert(QLatin1String("v"), *v);
    if (type)
        o.insert(QLatin1String("type"), *type);
    if (mode)
        o.insert(QLatin1String("mode"), *mode);
    if (token)
        o.insert(QLatin1String("token"), *token);
    // "/" only ever occurs inside JSON strings, so escaping it everywhere is safe.
    return QJsonDocument(o).toJson(QJsonDocument::Compact).replace("/", "\\/");
}

std::optional<RoomInvite> RoomInvite::fromJson(QByteArrayView json)
{
    // The same reader as the room records: a text they refuse (a lone escaped surrogate) is no invite either.
    const auto object = JsonStrict::object(json.toByteArray());
    if (!object)
        return std::nullopt;
    const QJsonObject o = *object;

    RoomInvite inv;
    // Only the type is required, so an empty string is accepted, whereas null is refused like a
    // missing key.
    const auto requiredText = [&](const char *key, QString &out) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString())
            return false;
        out = v.toString();
        return true;
    };
    if (!requiredText("ssid", inv.ssid) || !requiredText("password", inv.password)
        || !requiredText("host", inv.host) || !requiredText("sessionId", inv.sessionId))
        return std::nullopt;
    // Zero is a valid value here; a missing port arrives as undefined and fails the number test.
    const auto port = integralValue(o.value(QLatin1String("port")), 0, 65535);
    if (!port)
        return std::nullopt;
    inv.port = quint16(*port);

    // The three optional readers return true for an absent key and leave the field unset; false
    // means a value of the wrong type, which ends the decoding.
    const auto optText = [&](const char *key, std::optional<QString> &out) {
        if (optionalKind(o, key) == Opt::Absent)
            return true;
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString())
            return false;
        out = v.toString();
        return true;
    };
    const auto optBool = [&](const char *key, std::optional<bool> &out) {
        if (optionalKind(o, key) == Opt::Absent)
            return true;
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isBool())
            return false;
        out = v.toBool();
        return true;
    };
    const auto optInt = [&](const char *key, std::optional<qint64> &out) {
        if (optionalKind(o, key) == Opt::Absent)
            return true;
        // The bounds are symmetric, so negative values pass, and every accepted integer is one a
        // double holds exactly.
        const auto n = integralValue(o.value(QLatin1String(key)), -maxSafeInteger, maxSafeInteger);
        if (!n)
            return false;
        out = *n;
        return true;
    };

    if (!optText("svc", inv.svc) || !optBool("room", inv.room) || !optInt("u", inv.u)
        || !optText("mac", inv.mac) || !optBool("ble", inv.ble) || !optText("pk", inv.pk)
        || !optText("app", inv.app) || !optInt("v", inv.v) || !optText("type", inv.type)
        || !optText("mode", inv.mode) || !optText("token", inv.token))
        return std::nullopt;

    if (optionalKind(o, "hosts") == Opt::Present) {
        const QJsonValue v = o.value(QLatin1String("hosts"));
        if (!v.isArray())
            return std::nullopt;
        QStringList list;
        for (const QJsonValue &item : v.toArray()) {
            // One entry that is not a string, null included, refuses the whole invite and not just
            // that entry.
            if (!item.isString())
                return std::nullopt;
            list.append(item.toString());
        }
        inv.hosts = list;
    }
    if (optionalKind(o, "hotspot") == Opt::Present) {
        const QJsonValue v = o.value(QLatin1String("hotspot"));
        if (!v.isObject())
            return std::nullopt;
        const QJsonObject h = v.toObject();
        const QJsonValue s = h.value(QLatin1String("ssid"));
        const QJsonValue p = h.value(QLatin1String("pass"));
        // Within a hotspot both texts are mandatory: {"ssid": "x"} alone, or a null pass, refuses
        // the invite, although a null hotspot as a whole merely counts as absent.
        if (!s.isString() || !p.isString())
            return std::nullopt;
        inv.hotspot = InviteHotspot{s.toString(), p.toString()};
    }
    return inv;
}
