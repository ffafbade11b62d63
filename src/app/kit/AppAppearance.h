#pragma once

#include <QString>
#include <optional>

// The user's appearance choice, stored under "appAppearance" as its raw value.
enum class AppAppearance { System, Light, Dark };

namespace appearance {

inline QString rawValue(AppAppearance a)
{
    switch (a) {
    case AppAppearance::Light:
        return QStringLiteral("light");
    case AppAppearance::Dark:
        return QStringLiteral("dark");
    case AppAppearance::System:
        break;
    }
    return QStringLiteral("system");
}

// Exact, case-sensitive match of a raw value; anything else is none.
inline std::optional<AppAppearance> fromRawValue(const QString &raw)
{
    if (raw == QLatin1String("system"))
        return AppAppearance::System;
    if (raw == QLatin1String("light"))
        return AppAppearance::Light;
    if (raw == QLatin1String("dark"))
        return AppAppearance::Dark;
    return std::nullopt;
}

// What a stored string means: an unknown or empty value follows the system.
inline AppAppearance fromStored(const QString &raw)
{
    return fromRawValue(raw).value_or(AppAppearance::System);
}

} // namespace appearance
