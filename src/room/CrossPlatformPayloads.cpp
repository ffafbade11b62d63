#include "room/CrossPlatformPayloads.h"

#include "room/JsonWriter.h"

#include <QJsonValue>

namespace {

// Absent or null keeps the default; another type fails the record.
bool lenientText(const QJsonObject &o, const char *key, QString &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

bool lenientInteger(const QJsonObject &o, const char *key, qint64 &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    return JsonStrict::integerValue(v, out);
}

bool lenientBool(const QJsonObject &o, const char *key, bool &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isBool())
        return false;
    out = v.toBool();
    return true;
}

bool present(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return !v.isUndefined() && !v.isNull();
}

} // namespace

QByteArray jsonData(const XPlatHello &r)
{
    return JsonWriter()
        .add("proto", r.proto)
        .add("minProto", r.minProto)
        .add("platform", r.platform)
        .add("deviceId", r.deviceId)
        .add("deviceName", r.deviceName)
        .add("sessionId", r.sessionId)
        .add("token", r.token)
        .add("fileCount", r.fileCount)
        .add("totalBytes", r.totalBytes)
        .add("appVersion", r.appVersion)
        .finish();
}

QByteArray jsonData(const XPlatAck &r)
{
    return JsonWriter()
        .add("proto", r.proto)
        .add("accepted", r.accepted)
        .add("reason", r.reason)
        .add("platform", r.platform)
        .add("deviceId", r.deviceId)
        .add("deviceName", r.deviceName)
        .add("sessionId", r.sessionId)
        .finish();
}

QByteArray jsonData(const XPlatComplete &r)
{
    return JsonWriter()
        .add("sessionId", r.sessionId)
        .add("fileCount", r.fileCount)
        .add("totalBytes", r.totalBytes)
        .finish();
}

QByteArray jsonData(const XPlatCancel &r)
{
    return JsonWriter().add("sessionId", r.sessionId).add("reason", r.reason).finish();
}

QByteArray jsonData(const XPlatFileEnd &r)
{
    return JsonWriter().add("sha256", r.sha256).finish();
}

std::optional<XPlatHello> decodeXPlatHello(const QByteArray &payload)
{
    const auto o = JsonStrict::object(payload);
    XPlatHello r;
    if (!o || !lenientInteger(*o, "proto", r.proto))
        return std::nullopt;
    r.minProto = r.proto;
    if (!lenientInteger(*o, "minProto", r.minProto) || !lenientText(*o, "platform", r.platform)
        || !lenientText(*o, "deviceId", r.deviceId) || !lenientText(*o, "deviceName", r.deviceName)
        || !lenientText(*o, "sessionId", r.sessionId) || !lenientText(*o, "token", r.token)
        || !lenientInteger(*o, "fileCount", r.fileCount) || !lenientInteger(*o, "totalBytes", r.totalBytes)
        || !lenientText(*o, "appVersion", r.appVersion))
        return std::nullopt;
    return r;
}

std::optional<XPlatAck> decodeXPlatAck(const QByteArray &payload)
{
    const auto o = JsonStrict::object(payload);
    XPlatAck r;
    if (!o || !lenientInteger(*o, "proto", r.proto) || !lenientBool(*o, "accepted", r.accepted)
        || !lenientText(*o, "reason", r.reason) || !lenientText(*o, "platform", r.platform)
        || !lenientText(*o, "deviceId", r.deviceId) || !lenientText(*o, "deviceName", r.deviceName)
        || !lenientText(*o, "sessionId", r.sessionId))
        return std::nullopt;
    return r;
}

std::optional<XPlatComplete> decodeXPlatComplete(const QByteArray &payload)
{
    const auto o = JsonStrict::object(payload);
    XPlatComplete r;
    if (!o || !lenientText(*o, "sessionId", r.sessionId) || !lenientInteger(*o, "fileCount", r.fileCount)
        || !lenientInteger(*o, "totalBytes", r.totalBytes))
        return std::nullopt;
    return r;
}

std::optional<XPlatCancel> decodeXPlatCancel(const QByteArray &payload)
{
    const auto o = JsonStrict::object(payload);
    XPlatCancel r;
    if (!o || !lenientText(*o, "sessionId", r.sessionId) || !lenientText(*o, "reason", r.reason))
        return std::nullopt;
    return r;
}

std::optional<XPlatFileEnd> decodeXPlatFileEnd(const QByteArray &payload)
{
    const auto o = JsonStrict::object(payload);
    if (!o)
        return std::nullopt;
    XPlatFileEnd r;
    if (present(*o, "sha256")) {
        QString digest;
        if (!lenientText(*o, "sha256", digest))
            return std::nullopt;
        r.sha256 = digest;
    }
    return r;
}
