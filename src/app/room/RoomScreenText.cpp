#include "app/room/RoomScreenText.h"

#include <QFileInfo>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <cmath>
#include <cstdlib>

namespace RoomScreenText {

namespace {
// Rounds to `decimals` places and drops trailing zeros, with "." as the separator.
QString trimmedNumber(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}
} // namespace

QString isolated(const QString &text)
{
    return QChar(0x2068) + text + QChar(0x2069);
}

QString shownNotice(const QString &text)
{
    static const QString dash = QStringLiteral(" \u2014 ");
    // Forms that carry a reason after the dash; the reason comes from a peer, so it is isolated too.
    // The first occurrence splits: a name is at most 120 characters, a reason has no bound.
    for (const QString &verb : {QStringLiteral(" left the room"), QStringLiteral(" closed the room"),
                                QStringLiteral(" failed")}) {
        const qsizetype at = text.indexOf(verb + dash);
        if (at > 0)
            return isolated(text.left(at)) + verb + dash + isolated(text.mid(at + verb.size() + dash.size()));
    }
    for (const QString &ending : {QStringLiteral(" joined the room"), QStringLiteral(" left the room"),
                                  QStringLiteral(" closed the room"), QStringLiteral(" lost connection")}) {
        if (text.size() > ending.size() && text.endsWith(ending))
            return isolated(text.chopped(ending.size())) + ending;
    }
    // A left-to-right mark sets the paragraph's direction.
    return QChar(0x200E) + text;
}

QString shownText(const QString &text)
{
    if (text.size() <= kShownTextLimit)
        return text;
    // Only the part around the cut is looked at, so the cost does not grow with the text.
    const qsizetype window = qMin(text.size(), kShownTextLimit + 64);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text.constData(), window);
    graphemes.setPosition(kShownTextLimit);
    qsizetype cut = graphemes.isAtBoundary() ? kShownTextLimit : graphemes.toPreviousBoundary();
    if (cut <= 0)
        cut = kShownTextLimit;
    return text.left(cut) + QChar(0x2026);
}

bool overSendLimit(QStringView text, qsizetype limit)
{
    const qsizetype units = text.size();
    if (units <= limit)
        return false;
    if (units > 2 * limit)
        return true; // every character takes one or two units
    // A low surrogate right after a high one completes a pair: the two units are one character.
    const char16_t *u = text.utf16();
    qsizetype pairs = 0;
    for (qsizetype i = 1; i < units; ++i)
        pairs += ((u[i] & 0xFC00) == 0xDC00) & ((u[i - 1] & 0xFC00) == 0xD800);
    return units - pairs > limit;
}

QString byteCount(qint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const bool negative = bytes < 0;
    // The magnitude as an unsigned value, so the smallest int64 does not overflow.
    const quint64 magnitude = negative ? quint64(0) - quint64(bytes) : quint64(bytes);
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (magnitude < 1000)
        return sign + QString::number(magnitude) + (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));

    static const char *const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int decimals[] = {0, 1, 2, 2, 2, 2};
    double value = double(magnitude) / 1000.0;
    int unit = 0;
    // Move up a unit while the rounded value would reach 1000 ("1,000 KB" reads as "1 MB").
    while (unit < 5) {
        const double scale = std::pow(10.0, decimals[unit]);
        if (std::round(value * scale) / scale < 1000.0)
            break;
        value /= 1000.0;
        ++unit;
    }
    return sign + trimmedNumber(value, decimals[unit]) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString fileCaption(bool outgoing, const std::optional<QString> &senderName, qint64 size, const QString &state)
{
    static const QString dot = QStringLiteral(" \u00B7 ");
    QString sender;
    if (outgoing)
        sender = QStringLiteral("You");
    else if (senderName && !senderName->isEmpty())
        sender = *senderName;
    else
        sender = QStringLiteral("A device");

    if (state == QLatin1String("failed"))
        return sender + dot + QStringLiteral("Failed");
    if (state == QLatin1String("completed"))
        return sender + dot + byteCount(size);
    return sender + dot + byteCount(size) + dot + QStringLiteral("Sending\u2026");
}

QString fileSymbolName(const QString &fileName)
{
    // The last path component, ignoring trailing slashes.
    QString name = fileName;
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    name = name.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();

    static const QStringList photo = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                      QStringLiteral("heic"), QStringLiteral("gif"), QStringLiteral("webp")};
    static const QStringList video = {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v"),
                                      QStringLiteral("avi"), QStringLiteral("mkv")};
    static const QStringList music = {QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("wav"),
                                      QStringLiteral("aac"), QStringLiteral("flac")};
    static const QStringList archive = {QStringLiteral("zip"), QStringLiteral("rar"), QStringLiteral("7z")};
    if (ext.isEmpty())
        return QStringLiteral("doc");
    if (photo.contains(ext))
        return QStringLiteral("photo");
    if (video.contains(ext))
        return QStringLiteral("video");
    if (music.contains(ext))
        return QStringLiteral("music.note");
    if (ext == QLatin1String("pdf"))
        return QStringLiteral("doc.richtext");
    if (ext == QLatin1String("vcf"))
        return QStringLiteral("person.crop.circle");
    if (archive.contains(ext))
        return QStringLiteral("doc.zipper");
    return QStringLiteral("doc");
}

QString platformSymbolName(const QString &platform)
{
    if (platform == QLatin1String("macos"))
        return QStringLiteral("laptopcomputer");
    if (platform == QLatin1String("android"))
        return QStringLiteral("candybarphone");
    if (platform == QLatin1String("ipados"))
        return QStringLiteral("ipad");
    return QStringLiteral("iphone");
}

QString statusText(bool roomIsLive, int otherCount, int participantCount)
{
    if (!roomIsLive)
        return QStringLiteral("Not in a room");
    if (otherCount <= 0)
        return QStringLiteral("Waiting for devices\u2026");
    return QString::number(participantCount) + QStringLiteral(" devices connected");
}

double progressValue(const QString &state, qint64 transferred, qint64 size)
{
    if (state != QLatin1String("transferring") || size <= 0)
        return -1.0;
    const double value = double(transferred) / double(size);
    return value > 1.0 ? 1.0 : (value < 0.0 ? 0.0 : value);
}

} // namespace RoomScreenText
