#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// The texts and symbol names the room screen draws, as plain functions.
namespace RoomScreenText {

// A byte count in the file style: decimal units, "Zero KB" for nothing, whole kilobytes, one
// decimal for megabytes, two from gigabytes up, trailing zeros dropped, "." as the separator
// whatever the locale.
QString byteCount(qint64 bytes);

// The caption under a file's name: who sent it, its size and how it is going.
// `state` is "transferring", "completed" or "failed".
QString fileCaption(bool outgoing, const std::optional<QString> &senderName, qint64 size, const QString &state);

// The symbol for a file, from the extension of its name (case-insensitive).
QString fileSymbolName(const QString &fileName);

// The symbol for a participant's platform, compared exactly.
QString platformSymbolName(const QString &platform);

// How many characters of a text a bubble shows. Laying out a text costs more than linear time
// (a long run without spaces most of all); this many stays well within a frame's budget.
inline constexpr qsizetype kShownTextLimit = 5000;

// A text as a bubble shows it: whole up to the limit; past it, cut at the last whole character
// (grapheme) within the limit, followed by an ellipsis.
QString shownText(const QString &text);

// Whether a draft holds more than `limit` characters, counted as code points: an emoji is one, as the
// user counts it, and a lone surrogate is one too (it goes out as U+FFFD). Grapheme clusters would be
// closer still, but one may hold any number of marks, so a limit on them would not bound the record.
// A draft of at most `limit` UTF-16 units, or of over twice as many, is decided by its length alone;
// only one in between is counted.
bool overSendLimit(QStringView text, qsizetype limit);

// A name or other outside text set inside one of our lines, isolated (first strong isolate) so its
// own direction neither turns the line around nor is turned by it. Names lose every bidi control
// where they enter the room, so the isolate always closes.
QString isolated(const QString &text);

// A notice ("<name> joined the room", "<name> left the room — <reason>", "<file> failed — <reason>" …)
// as the conversation shows it: the name and the reason isolated, so the notice reads left to right
// whatever their script. A text of no known form is shown as it is, laid out left to right.
QString shownNotice(const QString &text);

// The header's status line.
QString statusText(bool roomIsLive, int otherCount, int participantCount);

// How far a transfer has got, from 0 to 1; a negative value when no bar is drawn (not
// transferring, or no size).
double progressValue(const QString &state, qint64 transferred, qint64 size);

} // namespace RoomScreenText
