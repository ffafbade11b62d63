/*
 * Turns what a user types or pastes into a room invite. The text is trimmed, tried as invite JSON,
 * and only then read as a host with an optional port. JoinParser hands the result to the room
 * store.
 */
#include "app/JoinTarget.h"

#include "room/RoomStore.h"

namespace joinTarget {

bool isWhiteSpace(QChar c)
{
    // The category takes in the no-break space too, but not line breaks; isTrimmed adds those for
    // the ends of the text.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

namespace {
bool isTrimmed(QChar c)
{
    const char16_t u = c.unicode();
    return isWhiteSpace(c) || (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Digits, optionally signed: "+" before any value, "-" only before zeros.
std::optional<quint16> parsePort(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    quint32 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + quint32(c.unicode() - u'0');
        // Checked at every digit, so value stays below 655360 and cannot overflow however long the
        // text is.
        if (value > 65535)
            return std::nullopt;
    }
    // "-0" gives port 0, while "-5" is refused.
    if (negative && value != 0)
        return std::nullopt;
    return quint16(value);
}
} // namespace

QString trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<Address> parseAddress(const QString &text)
{
    qsizetype start = 0;
    // Leading colons are skipped: "::host:80" gives host "host" and port 80, and text of colons
    // alone gives nothing.
    while (start < text.size() && text[start] == u':')
        ++start;
    if (start == text.size())
        return std::nullopt;
    const qsizetype colon = text.indexOf(u':', start);
    const QString host = text.mid(start, colon < 0 ? -1 : colon - start);
    for (QChar c : host) {
        if (isWhiteSpace(c))
            return std::nullopt;
    }
    Address address{host, kDefaultPort};
    // Both "host" and "host:" get the default port.
    if (colon < 0 || colon + 1 == text.size())
        return address;
    // Everything after the first colon past the host must be the port, so "host:80:90" fails on
    // its second colon.
    const auto port = parsePort(QStringView(text).mid(colon + 1));
    if (!port)
        return std::nullopt;
    address.port = *port;
    return address;
}

} // namespace joinTarget

std::optional<RoomInvite> parseJoinTarget(const QString &text)
{
    const QString trimmed = joinTarget::trimmed(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    // JSON goes first because parseAddress is loose enough to take many other texts as a host.
    if (auto invite = RoomInvite::fromJson(trimmed.toUtf8()))
        return invite;
    const auto address = joinTarget::parseAddress(trimmed);
    if (!address)
        return std::nullopt;
    RoomInvite invite;
    invite.host = address->host;
    invite.port = address->port;
    invite.room = true;
    return invite;
}

bool JoinParser::isBlank(const QString &text)
{
    for (QChar c : text) {
        if (!joinTarget::isWhiteSpace(c))
            return false;
    }
    return true;
}

bool JoinParser::join(QObject *room, const QString &text)
{
    const auto invite = parseJoinTarget(text);
    if (!invite)
        return false;
    if (auto *store = qobject_cast<RoomStore *>(room))
        store->join(*invite);
    // True means the text was understood, not that the room was joined.
    return true;
}
