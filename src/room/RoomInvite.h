#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

// The hotspot a room offers in its invite: name and password.
struct InviteHotspot
{
    QString ssid;
    QString pass;

    friend bool operator==(const InviteHotspot &, const InviteHotspot &) = default;
};

// The room invite carried by the QR code, the Bluetooth invite write and pasted text.
struct RoomInvite
{
    QString ssid;
    QString password;
    QString host;
    quint16 port = 0;
    QString sessionId;
    std::optional<QString> svc;
    std::optional<bool> room;
    std::optional<qint64> u;
    std::optional<QStringList> hosts;
    std::optional<InviteHotspot> hotspot;
    std::optional<QString> mac;
    std::optional<bool> ble;
    std::optional<QString> pk;
    std::optional<QString> app;
    std::optional<qint64> v;
    std::optional<QString> type;
    std::optional<QString> mode;
    std::optional<QString> token;

    friend bool operator==(const RoomInvite &, const RoomInvite &) = default;

    // Sets app, v, type, mode and the token for the invite's host and port.
    void addCompatibilityFields();

    // Compact JSON, "/" written as "\/", absent fields left out.
    QByteArray toJson() const;

    // Strict decoding: the five required keys must be present with their types, every present optional
    // key must have its declared type; undeclared keys are ignored.
    static std::optional<RoomInvite> fromJson(QByteArrayView json);
};

// The companion app's id: the invite's "app" value and the start of the token text.
inline constexpr char companionAppId[] = "com.example.myapplication";

// First 16 hex digits of SHA-256 over "<app id>|host|port|wifi|<app key>".
QString wifiInviteToken(const QString &host, quint16 port);
