#pragma once

#include "room/NetworkKind.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One usable IPv4 address of this machine and the interface it is on.
struct AddressEntry
{
    QString interfaceName;
    QString address; // dotted decimal
    bool operator==(const AddressEntry &) const = default;
};

// One entry of the system's interface address list, as the ordering rule needs it.
struct InterfaceAddressRecord
{
    QString name;
    std::optional<QString> ipv4; // numeric text; none for other families or when conversion failed
    bool up = false;
    bool running = false;
    bool loopback = false;
    unsigned index = 0;    // interface index
    bool physical = false; // backed by a device (not a bridge, tunnel or virtual link)
};

struct PrimaryAddress
{
    QString address;
    NetworkKind kind = NetworkKind::lan;
    bool operator==(const PrimaryAddress &) const = default;
};

// Usable IPv4 addresses, one per interface: physical interfaces first in interface-index order, then the others
// whose names do not begin with "en", by name. Pure: the system's list is passed in.
QList<AddressEntry> orderLocalAddresses(const QList<InterfaceAddressRecord> &records);

// `servingInterfaces` are the interfaces this machine's own hotspot runs on.
NetworkKind classifyNetwork(const QString &address, const QString &interfaceName,
                            const QStringList &servingInterfaces);
std::optional<PrimaryAddress> pickPrimaryAddress(const QList<AddressEntry> &entries, bool preferHotspot,
                                                 const QStringList &servingInterfaces);

// The same over the live system: getifaddrs, /sys/class/net, and NetworkManager's active hotspot.
QList<InterfaceAddressRecord> systemInterfaceAddresses();
QList<AddressEntry> localIPv4Addresses();
NetworkKind classifyNetwork(const QString &address, const QString &interfaceName);
std::optional<PrimaryAddress> primaryAddress(bool preferHotspot);
