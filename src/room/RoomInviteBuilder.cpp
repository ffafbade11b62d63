/*
 * Turns the room's current facts into an invite and tells whether an invite already handed out
 * still matches them. The caller works out the address list once and passes the same list to the
 * check and to the build, so both judge by the same addresses.
 */
#include "room/RoomInviteBuilder.h"

QStringList RoomInviteBuilder::hostList(const QString &host, const std::optional<QString> &plain,
                                        const std::optional<QString> &hotspot)
{
    QStringList hosts{host};
    // With host A, plain A and hotspot B the list is [A, B].
    if (plain && *plain != host)
        hosts.append(*plain);
    if (hotspot && !hosts.contains(*hotspot))
        hosts.append(*hotspot);
    return hosts;
}

RoomInvite RoomInviteBuilder::build(const QString &host, const QStringList &hosts) const
{
    RoomInvite invite;
    invite.host = host;
    invite.port = port;
    invite.sessionId = roomId;
    if (!serviceName.isEmpty())
        invite.svc = serviceName;
    invite.room = true;
    invite.u = 2;
    invite.hosts = hosts;
    invite.hotspot = hotspot;
    invite.mac = displayName;
    invite.ble = bluetooth;
    invite.pk = QString::fromLatin1(key.toBase64());
    invite.addCompatibilityFields();
    return invite;
}

bool RoomInviteBuilder::isCurrent(const RoomInvite &invite, const QString &host, const QStringList &hosts) const
{
    return invite.host == host && invite.port == port && invite.hosts == hosts && invite.hotspot == hotspot
           && invite.ble == bluetooth;
}
