#pragma once

#include <QString>

// Names that come from other devices (display names, file names) reach labels, system lines and the
// disk. Control characters could fake a second line and bidi controls could reorder what a name shows,
// so both are taken out where the name enters.
namespace NameCleaning {

// Longest display name kept, in characters (code points).
constexpr int maxDisplayNameLength = 120;

// text without C0/C1 controls (U+0000–U+001F, U+007F–U+009F) and bidi embedding, override and isolate
// characters (U+202A–U+202E, U+2066–U+2069).
QString withoutControls(const QString &text);

// A display name as the room shows it: withoutControls, cut to maxDisplayNameLength characters (a
// surrogate pair is never split); fallback when nothing is left.
QString displayName(const QString &name, const QString &fallback);

} // namespace NameCleaning
