/*
 * Turns the system's interface list into at most one address per interface and picks the one to
 * use. Records read from the system are filtered and ordered by orderLocalAddresses;
 * pickPrimaryAddress then takes the first entry of the wanted kind, so that order decides between
 * equals. The functions at the end only gather live input and hand it to the ones that hold the
 * rules.
 */
#include "room/LocalAddresses.h"

#include "platform/NetworkManagerMonitor.h"

#include <QFileInfo>
#include <QMap>
#include <algorithm>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

namespace {
bool isJoinedHotspotAddress(const QString &address)
{
    return address.startsWith(QLatin1String("172.20.10.")) || address.startsWith(QLatin1String("192.168.43."))
        || address.startsWith(QLatin1String("192.168.49."));
}

bool isServingInterface(const QString &name, const QStringList &servingInterfaces)
{
    return name.startsWith(QLatin1String("bridge")) || servingInterfaces.contains(name);
}

QStringList currentServingInterfaces()
{
    return NetworkManagerMonitor::shared()->state().servingHotspotInterfaces();
}
} // namespace

QList<AddressEntry> orderLocalAddresses(const QList<InterfaceAddressRecord> &records)
{
    struct Kept
    {
        QString address;
        unsigned index;
        bool physical;
    };
    // The map's key order is also what puts the non-physical interfaces in name order below.
    QMap<QString, Kept> byName; // first usable address per interface
    for (const InterfaceAddressRecord &r : records) {
        if (!r.ipv4 || !r.up || !r.running || r.loopback)
            continue;
        const QString &text = *r.ipv4;
        // Link-local addresses are self-assigned, typically when no address was handed out, and
        // 127.x can sit on an interface not flagged as loopback.
        if (text.isEmpty() || text.startsWith(QLatin1String("127.")) || text.startsWith(QLatin1String("169.254.")))
            continue;
        if (!byName.contains(r.name))
            byName.insert(r.name, {text, r.index, r.physical});
    }

    QList<AddressEntry> front;
    QList<std::pair<unsigned, AddressEntry>> physical;
    QList<AddressEntry> rest;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        // The device check comes before the name check, so a physical enp3s0 is kept while an "en"
        // interface without a device is dropped.
        if (it->physical)
            physical.append({it->index, {it.key(), it->address}});
        else if (!it.key().startsWith(QLatin1String("en")))
            rest.append({it.key(), it->address}); // already in name order
    }
    // Sorted by number, so index 9 precedes index 10. Equal indexes, such as the 0 that a failed
    // lookup gives, stay in name order.
    std::stable_sort(physical.begin(), physical.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &p : std::as_const(physical))
        front.append(p.second);
    return front + rest;
}

NetworkKind classifyNetwork(const QString &address, const QString &interfaceName, const QStringList &servingInterfaces)
{
    // Tested before the address, so this machine's own hotspot counts as serving even when its
    // address is in one of the joined-hotspot ranges.
    if (isServingInterface(interfaceName, servingInterfaces))
        return NetworkKind::servingHotspot;
    if (isJoinedHotspotAddress(address))
        return NetworkKind::joinedHotspot;
    return NetworkKind::lan;
}

std::optional<PrimaryAddress> pickPrimaryAddress(const QList<AddressEntry> &entries, bool preferHotspot,
                                                 const QStringList &servingInterfaces)
{
    // Both point into entries, and each keeps the first match of its kind.
    const AddressEntry *hotspot = nullptr;
    const AddressEntry *plain = nullptr;
    for (const AddressEntry &e : entries) {
        const bool hotspotLike =
            isServingInterface(e.interfaceName, servingInterfaces) || isJoinedHotspotAddress(e.address);
        if (hotspotLike && !hotspot)
            hotspot = &e;
        if (!hotspotLike && !plain)
            plain = &e;
    }
    // The preference only sets which kind is tried first; the other is the fallback, so nothing is
    // chosen only when entries is empty.
    const AddressEntry *chosen = preferHotspot ? (hotspot ? hotspot : plain) : (plain ? plain : hotspot);
    if (!chosen)
        return std::nullopt;
    return PrimaryAddress{chosen->address, classifyNetwork(chosen->address, chosen->interfaceName, servingInterfaces)};
}

QList<InterfaceAddressRecord> systemInterfaceAddresses()
{
    QList<InterfaceAddressRecord> records;
    ifaddrs *list = nullptr;
    // A failed call looks the same to callers as a machine without interfaces.
    if (getifaddrs(&list) != 0 || !list)
        return records;
    for (ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name)
            continue;
        InterfaceAddressRecord r;
        r.name = QString::fromUtf8(entry->ifa_name);
        r.up = entry->ifa_flags & IFF_UP;
        r.running = entry->ifa_flags & IFF_RUNNING;
        r.loopback = entry->ifa_flags & IFF_LOOPBACK;
        r.index = if_nametoindex(entry->ifa_name);
        // Linux gives a network interface this "device" link only when a device backs it.
        r.physical = QFileInfo::exists(QStringLiteral("/sys/class/net/%1/device").arg(r.name));
        // An entry may have no address at all. It is still recorded, without ipv4, and the
        // ordering skips it.
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
            char host[1025] = {};
            // NI_NUMERICHOST gives the dotted form without a name lookup.
            if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
                r.ipv4 = QString::fromLatin1(host);
        }
        records.append(r);
    }
    freeifaddrs(list);
    return records;
}

QList<AddressEntry> localIPv4Addresses()
{
    return orderLocalAddresses(systemInterfaceAddresses());
}

NetworkKind classifyNetwork(const QString &address, const QString &interfaceName)
{
    return classifyNetwork(address, interfaceName, currentServingInterfaces());
}

std::optional<PrimaryAddress> primaryAddress(bool preferHotspot)
{
    return pickPrimaryAddress(localIPv4Addresses(), preferHotspot, currentServingInterfaces());
}
