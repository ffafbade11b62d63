#include "room/NameCleaning.h"

#include <algorithm>

namespace NameCleaning {

namespace {

bool isUnsafe(char16_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString withoutControls(const QString &text)
{
    const auto unsafe = [](QChar c) { return isUnsafe(c.unicode()); };
    if (std::none_of(text.cbegin(), text.cend(), unsafe))
        return text;
    QString clean = text;
    clean.removeIf(unsafe);
    return clean;
}

QString displayName(const QString &name, const QString &fallback)
{
    QString clean = withoutControls(name);
    qsizetype units = 0;
    for (int points = 0; units < clean.size() && points < maxDisplayNameLength; ++points)
        units += clean.at(units).isHighSurrogate() && units + 1 < clean.size() && clean.at(units + 1).isLowSurrogate() ? 2 : 1;
    clean.truncate(units);
    return clean.isEmpty() ? fallback : clean;
}

} // namespace NameCleaning
