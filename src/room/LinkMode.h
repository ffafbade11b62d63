/*
 * Converts a link mode to and from its text; both directions must keep the same spellings, or a
 * written mode no longer reads back.
 */
#pragma once

#include <QList>
#include <QString>
#include <optional>

// How phones reach the hosting machine.
enum class LinkMode { wifi, hotspot };

namespace LinkModes {
inline QString rawValue(LinkMode mode)
{
    return mode == LinkMode::wifi ? QStringLiteral("wifi") : QStringLiteral("hotspot");
}

inline std::optional<LinkMode> fromRawValue(const QString &raw)
{
    if (raw == QLatin1String("wifi"))
        return LinkMode::wifi;
    if (raw == QLatin1String("hotspot"))
        return LinkMode::hotspot;
    // Matching is exact and case-sensitive: "WiFi" gives nothing, not a default.
    return std::nullopt;
}

inline QList<LinkMode> allCases() { return {LinkMode::wifi, LinkMode::hotspot}; }
} // namespace LinkModes
