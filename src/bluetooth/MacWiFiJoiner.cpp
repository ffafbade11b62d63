/*
 * Holds the parts that Wi-Fi joins share: the user's text for each failure, the lookup of an
 * interface's IPv4 address, and the job object that carries one outcome. A joiner reports through
 * succeed() or fail(), which store the result and then emit finished().
 */
#include "bluetooth/MacWiFiJoiner.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

QString MacWiFiJoiner::Failure::description() const
{
    switch (m_kind) {
    case Kind::notFound:
        return QStringLiteral("Couldn\u2019t find the phone\u2019s hotspot \u201c") + m_ssid
            + QStringLiteral("\u201d. Keep the phone close to the Mac and try again.");
    case Kind::couldNotJoin:
        return QStringLiteral("Couldn\u2019t join \u201c") + m_ssid + QStringLiteral("\u201d. ") + m_detail;
    case Kind::noAddress:
        return QStringLiteral("Joined \u201c") + m_ssid
            + QStringLiteral("\u201d but didn\u2019t get an address from the phone. Try again.");
    case Kind::noWiFi:
        return QStringLiteral("This Mac has no Wi-Fi hardware, so it can\u2019t join the phone\u2019s hotspot.");
    case Kind::wifiOff:
        return QStringLiteral(
            "Wi-Fi is turned off on this Mac and couldn\u2019t be turned on. Turn on Wi-Fi and try again.");
    case Kind::locationDenied:
        return QStringLiteral("Tandemleaf: Velmoray isn\u2019t allowed to read Wi-Fi network names. Check that Wi-Fi "
                              "is on and that NetworkManager lets you manage connections, then try again.");
    }
    return {};
}

std::optional<QString> MacWiFiJoiner::ipv4Address(const QString &interfaceName)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0 || !list)
        return std::nullopt;
    // Interface names from the system are bytes, so the wanted name is converted once for the
    // comparison.
    const QByteArray wanted = interfaceName.toUtf8();
    std::optional<QString> result;
    for (ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name || wanted != entry->ifa_name)
            continue;
        // An interface is listed once per address, and an entry may have no address at all, so
        // null is checked before the family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        char host[1025] = {};
        // NI_NUMERICHOST formats the address as digits without a name lookup.
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        const QString text = QString::fromLatin1(host);
        if (text.isEmpty() || text.startsWith(QLatin1String("169.254.")))
            continue;
        // Leaving by break rather than return lets the list be freed below.
        result = text;
        break;
    }
    freeifaddrs(list);
    return result;
}

WiFiJoin::WiFiJoin(QObject *parent) : QObject(parent) {}

WiFiJoin::~WiFiJoin() = default;

void WiFiJoin::succeed(const QString &address)
{
    if (isFinished())
        return;
    // Stored before the signal, because handlers read the outcome from inside finished().
    m_address = address;
    emit finished();
}

void WiFiJoin::fail(const MacWiFiJoiner::Failure &failure)
{
    if (isFinished())
        return;
    m_failure = failure;
    emit finished();
}
