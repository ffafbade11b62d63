/*
 * Answers the room's hotspot and address queries from free functions, and turns an accepted name
 * and password into a Hotspot.
 */
#include "bluetooth/PairingRoom.h"

#include "room/HotspotController.h"
#include "room/HotspotCredentials.h"
#include "room/LocalAddresses.h"

bool PairingRoom::isSharingOn() const
{
    // Without the leading :: this would call itself forever.
    return ::isSharingOn();
}

std::optional<QString> PairingRoom::configuredHotspotName() const
{
    return ::configuredHotspotName();
}

std::optional<QString> PairingRoom::primaryAddress(bool preferHotspot) const
{
    if (const auto primary = ::primaryAddress(preferHotspot))
        return primary->address;
    return std::nullopt;
}

std::optional<PairingRoom::Hotspot> PairingRoom::validated(const QString &ssid, const QString &password)
{
    // A truthy result from validate() means the pair was rejected.
    if (HotspotCredentials::validate(ssid, password))
        return std::nullopt;
    return Hotspot{ssid, password};
}
