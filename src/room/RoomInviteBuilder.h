#pragma once

#include "room/RoomInvite.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// Makes the hosting room's invite from what the room knows: no network and no store state.
struct RoomInviteBuilder
{
    QString roomId;
    quint16 port = 0;
    QString serviceName; // empty: the invite names no service
    QString displayName;
    QByteArray key; // the room key
    bool bluetooth = false;
    std::optional<InviteHotspot> hotspot;

    // The addresses a phone may try: host first, then the plain and the hotspot address, each once.
    static QStringList hostList(const QString &host, const std::optional<QString> &plain,
                                const std::optional<QString> &hotspot);

    RoomInvite build(const QString &host, const QStringList &hosts) const;

    // Whether invite already says what build would, in everything that can change while the room is
    // open (so an equal invite is not rebuilt and its QR code not redrawn).
    bool isCurrent(const RoomInvite &invite, const QString &host, const QStringList &hosts) const;
};
