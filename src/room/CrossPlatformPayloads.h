#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Records of the cross-platform message set. Decoding is lenient: an absent or null key takes its
// default, a key of the wrong JSON type rejects the record, unknown keys are ignored.

struct XPlatHello
{
    static constexpr quint8 frameType = 0x50;
    qint64 proto = -1;
    qint64 minProto = -1;
    QString platform = QStringLiteral("UNKNOWN");
    QString deviceId;
    QString deviceName;
    QString sessionId;
    QString token;
    qint64 fileCount = 0;
    qint64 totalBytes = 0;
    QString appVersion;

    friend bool operator==(const XPlatHello &, const XPlatHello &) = default;
};

struct XPlatAck
{
    static constexpr quint8 frameType = 0x51;
    qint64 proto = -1;
    bool accepted = false;
    QString reason;
    QString platform = QStringLiteral("UNKNOWN");
    QString deviceId;
    QString deviceName;
    QString sessionId;

    friend bool operator==(const XPlatAck &, const XPlatAck &) = default;
};

struct XPlatComplete
{
    static constexpr quint8 frameType = 0x52;
    QString sessionId;
    qint64 fileCount = 0;
    qint64 totalBytes = 0;

    friend bool operator==(const XPlatComplete &, const XPlatComplete &) = default;
};

struct XPlatCancel
{
    static constexpr quint8 frameType = 0x53;
    QString sessionId;
    QString reason;

    friend bool operator==(const XPlatCancel &, const XPlatCancel &) = default;
};

// Optional payload of the file end frame: the file's lower-case hexadecimal SHA-256.
struct XPlatFileEnd
{
    std::optional<QString> sha256;

    friend bool operator==(const XPlatFileEnd &, const XPlatFileEnd &) = default;
};

QByteArray jsonData(const XPlatHello &record);
QByteArray jsonData(const XPlatAck &record);
QByteArray jsonData(const XPlatComplete &record);
QByteArray jsonData(const XPlatCancel &record);
QByteArray jsonData(const XPlatFileEnd &record);

std::optional<XPlatHello> decodeXPlatHello(const QByteArray &payload);
std::optional<XPlatAck> decodeXPlatAck(const QByteArray &payload);
std::optional<XPlatComplete> decodeXPlatComplete(const QByteArray &payload);
std::optional<XPlatCancel> decodeXPlatCancel(const QByteArray &payload);
std::optional<XPlatFileEnd> decodeXPlatFileEnd(const QByteArray &payload);
