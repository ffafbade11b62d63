/*
 * Cleans text from peers by dropping unsafe characters and limiting length. Limits count code
 * points while QString cuts at UTF-16 units, so every limit goes through unitsOf.
 */
#include "room/NameCleaning.h"

#include <algorithm>

namespace NameCleaning {

namespace {

bool isUnsafe(char16_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Code units of text's first `points` characters; a surrogate pair is never split.
qsizetype unitsOf(const QString &text, int points)
{
    qsizetype units = 0;
    // For "a", an emoji and "b", two points give 1 + 2 = 3 units. A lone surrogate counts as one
    // character.
    for (int n = 0; units < text.size() && n < points; ++n)
        units += text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate() ? 2 : 1;
    return units;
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
    // Cut after cleaning, so removed characters do not use up the limit.
    clean.truncate(unitsOf(clean, maxDisplayNameLength));
    return clean.isEmpty() ? fallback : clean;
}

QString participantId(const QString &id)
{
    // Refused whole, since cutting could make two different ids equal.
    return unitsOf(id, maxParticipantIdLength) < id.size() ? QString() : id;
}

QString platform(const QString &platform)
{
    const qsizetype units = unitsOf(platform, maxPlatformLength);
    return units < platform.size() ? platform.left(units) : platform;
}

} // namespace NameCleaning
