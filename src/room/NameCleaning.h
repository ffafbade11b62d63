#pragma once

#include <QString>

// Names that come from other devices (display names, file names) reach labels, system lines and the
// disk. Control characters could fake a second line and bidi controls could reorder what a name shows,
// so both are taken out where the name enters.
namespace NameCleaning {

// Longest display name kept, in characters (code points).
constexpr int maxDisplayNameLength = 120;

// Longest participant id a peer may present, in characters; a longer one counts as absent.
constexpr int maxParticipantIdLength = 128;
// Longest platform name kept, in characters.
constexpr int maxPlatformLength = 64;

// text without C0/C1 controls (U+0000–U+001F, U+007F–U+009F) and bidi embedding, override and isolate
// characters (U+202A–U+202E, U+2066–U+2069).
QString withoutControls(const QString &text);

// A display name as the room shows it: withoutControls, cut to maxDisplayNameLength characters (a
// surrogate pair is never split); fallback when nothing is left.
QString displayName(const QString &name, const QString &fallback);

// A participant id from a hello or a roster: empty (absent) when longer than maxParticipantIdLength.
QString participantId(const QString &id);

// A platform name from a hello or a roster, cut to maxPlatformLength characters.
QString platform(const QString &platform);

} // namespace NameCleaning
