/*
 * Converts the cross-platform hello, ack, complete, cancel and file-end records to JSON payloads
 * and back. Each jsonData overload has a decoder that reads the same keys, so a key renamed on one
 * side must be renamed on the other. A decoder fills a local record field by field and returns it
 * only if every read succeeds; otherwise the caller gets nothing, never a half-filled record.
 */
#include "room/CrossPlatformPayloads.h"

#include "room/JsonWriter.h"

#include <QJsonValue>

using namespace JsonStrict;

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
    const auto o = object(payload);
    XPlatHello r;
    // The test of `o` comes first because the reads dereference it; a payload that yields no
    // object stops here.
    if (!o || !lenientInteger(*o, "proto", r.proto))
        return std::nullopt;
    // proto is read on its own beforehand because it seeds minProto: with proto 3, minProto enters
    // its own read as 3 instead of the record's default.
    r.minProto = r.proto;
    if (!lenientInteger(*o, "minProto", r.minProto) || !lenientText(*o, "platform", r.platform)
        || !lenientText(*o, "deviceId", r.deviceId) || !lenientText(*o, "deviceName", r.deviceName)
        || !lenientText(*o, "sessionId", r.sessionId) || !lenientText(*o, "token", r.token)
        || !lenientInteger(*o, "fileCount", r.fileCount) || !lenientInteger(*o, "totalBytes", r.totalBytes)
        || !lenientText(*o, "appVersion", r.appVersion))
        return std::nullopt;
    return r;
}

// A refusal decodes like any other ack: an empty result means an unreadable payload, while the
// peer's answer is in `accepted`.
std::optional<XPlatAck> decodeXPlatAck(const QByteArray &payload)
{
    const auto o = object(payload);
    XPlatAck r;
    if (!o || !lenientInteger(*o, "proto", r.proto) || !lenientBoolean(*o, "accepted", r.accepted)
        || !lenientText(*o, "reason", r.reason) || !lenientText(*o, "platform", r.platform)
        || !lenientText(*o, "deviceId", r.deviceId) || !lenientText(*o, "deviceName", r.deviceName)
        || !lenientText(*o, "sessionId", r.sessionId))
        return std::nullopt;
    return r;
}

std::optional<XPlatComplete> decodeXPlatComplete(const QByteArray &payload)
{
    const auto o = object(payload);
    XPlatComplete r;
    if (!o || !lenientText(*o, "sessionId", r.sessionId) || !lenientInteger(*o, "fileCount", r.fileCount)
        || !lenientInteger(*o, "totalBytes", r.totalBytes))
        return std::nullopt;
    return r;
}

std::optional<XPlatCancel> decodeXPlatCancel(const QByteArray &payload)
{
    const auto o = object(payload);
    XPlatCancel r;
    // Both fields must be read: a reason that fails rejects the whole cancel, even if its
    // sessionId was fine.
    if (!o || !lenientText(*o, "sessionId", r.sessionId) || !lenientText(*o, "reason", r.reason))
        return std::nullopt;
    return r;
}

std::optional<XPlatFileEnd> decodeXPlatFileEnd(const QByteArray &payload)
{
    const auto o = object(payload);
    XPlatFileEnd r;
    // The digest goes through optionalText, unlike the lenient reads of the other records. Its
    // text is passed on as read; neither its form nor its match with a file is checked here.
    if (!o || !optionalText(*o, "sha256", r.sha256))
        return std::nullopt;
    return r;
}
