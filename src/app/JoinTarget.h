#pragma once

#include "room/RoomInvite.h"

#include <QString>
#include <optional>

// Reading what the user typed or pasted into the join field.
namespace joinTarget {

inline constexpr quint16 kDefaultPort = 9898;

// Unicode space separators and the tab; line breaks are not in it.
bool isWhiteSpace(QChar c);
// Removes white space and line breaks (U+000A to U+000D, U+0085, U+2028, U+2029) from both ends.
QString trimmed(const QString &text);

struct Address
{
    QString host;
    quint16 port = kDefaultPort;
    bool operator==(const Address &) const = default;
};

// Reads already trimmed text as a host with an optional port: leading colons are skipped,
// the host runs to the next colon, and the port (9898 when absent or empty) is decimal digits
// with an optional "+" (or "-" before zeros only), 0 to 65535.
std::optional<Address> parseAddress(const QString &text);

} // namespace joinTarget

// What the join field's text asks to join: a pasted invite exactly as decoded, or an invite to
// a typed host and port (9898 by default). None when the text is neither.
std::optional<RoomInvite> parseJoinTarget(const QString &text);

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The join field's rules for QML.
class JoinParser : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The Join button's rule: empty once white space (not line breaks) is trimmed from both ends.
    Q_INVOKABLE static bool isBlank(const QString &text);
    // Reads the field's text with parseJoinTarget and has the room store (a RoomStore) join what
    // it names. False, leaving the store alone, when the text is neither an address nor an invite.
    Q_INVOKABLE static bool join(QObject *room, const QString &text);
};
