#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace directlink {

// What a connecting device presents to be admitted to a link.
struct AuthRequest
{
    qint64 v = 0;
    QString sessionId;
    QString host;
    quint16 port = 0;
    qint64 exp = 0;
    QString tok;
    QString deviceName;

    QByteArray toJson() const;
    static std::optional<AuthRequest> fromJson(const QByteArray &json);
    static std::optional<AuthRequest> fromJsonObject(const QJsonObject &object);
    bool operator==(const AuthRequest &) const = default;
};

// Summary of what a sender offers; the receiver accepts or declines it.
struct OfferPayload
{
    QString sessionId;
    QString senderName;
    QString senderDeviceId;
    qint64 fileCount = 0;
    qint64 totalBytes = 0;
    qint64 messageCount = 0;
    qint64 contactCount = 0;

    QByteArray toJson() const;
    static std::optional<OfferPayload> fromJson(const QByteArray &json);
    static std::optional<OfferPayload> fromJsonObject(const QJsonObject &object);
};

// The invitation the link service advertises while it waits for a device.
struct SecureInvite
{
    QString ssid;
    QString password;
    QString host;
    quint16 port = 0;
    QString sessionId;
    qint64 v = 0;
    qint64 exp = 0;
    QString tok;

    QByteArray toJson() const;
    static std::optional<SecureInvite> fromJson(const QByteArray &json);
    static std::optional<SecureInvite> fromJsonObject(const QJsonObject &object);
    bool operator==(const SecureInvite &) const = default;
};

} // namespace directlink
