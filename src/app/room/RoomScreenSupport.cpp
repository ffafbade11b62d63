/*
 * Answers the room screen's QML with strings, paths and small decisions. The text methods turn
 * what QML hands over into the types RoomScreenText expects and return its result as it is. The
 * file methods work on URLs and paths and hand a finished file to FileRevealer. Apart from one
 * remembered picker folder, which lasts as long as the process, nothing is kept between calls.
 */
#include "app/room/RoomScreenSupport.h"

#include "app/room/FileRevealer.h"
#include "app/room/RoomScreenText.h"
#include "room/RoomRecords.h"

#include <QDir>
#include <QFileInfo>
#include <QJSEngine>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

RoomScreenSupport *RoomScreenSupport::create(QQmlEngine *, QJSEngine *engine)
{
    // The engine becomes the QObject parent, so the singleton is deleted together with it.
    return new RoomScreenSupport(engine);
}

namespace {
std::optional<QString> optionalString(const QVariant &value)
{
    // QML's undefined arrives as an invalid variant and null as a null one; the type check also
    // turns away a number, which toString would have made into text.
    if (!value.isValid() || value.isNull() || value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}
} // namespace

QString RoomScreenSupport::fileCaption(bool outgoing, const QVariant &senderName, qint64 size, const QString &state)
{
    std::optional<QString> sender = optionalString(senderName);
    // An empty name stays bare: wrapped in its two marks it would no longer be empty, and
    // RoomScreenText::fileCaption would show the marks instead of "A device".
    if (sender && !sender->isEmpty())
        sender = RoomScreenText::isolated(*sender);
    return RoomScreenText::fileCaption(outgoing, sender, size, state);
}

QString RoomScreenSupport::shownNotice(const QString &text)
{
    return RoomScreenText::shownNotice(text);
}

QString RoomScreenSupport::fileSymbolName(const QString &fileName)
{
    return RoomScreenText::fileSymbolName(fileName);
}

QString RoomScreenSupport::platformSymbolName(const QString &platform)
{
    return RoomScreenText::platformSymbolName(platform);
}

QString RoomScreenSupport::shownText(const QString &text)
{
    return RoomScreenText::shownText(text);
}

int RoomScreenSupport::shownTextLimit()
{
    return int(RoomScreenText::kShownTextLimit);
}

int RoomScreenSupport::sendTextLimit()
{
    return int(RoomText::maxTextLength);
}

bool RoomScreenSupport::overSendLimit(const QString &text, int limit)
{
    // With a limit of 10, a draft of 12 units holding two surrogate pairs is 10 characters and not
    // over.
    return RoomScreenText::overSendLimit(text, limit);
}

QString RoomScreenSupport::tooLongText()
{
    return QStringLiteral("Too long to send: a message holds at most %1 characters.")
        .arg(QLocale().toString(sendTextLimit()));
}

QString RoomScreenSupport::statusText(bool roomIsLive, int otherCount, int participantCount)
{
    return RoomScreenText::statusText(roomIsLive, otherCount, participantCount);
}

QString RoomScreenSupport::byteCount(qint64 bytes)
{
    return RoomScreenText::byteCount(bytes);
}

double RoomScreenSupport::progressValue(const QString &state, qint64 transferred, qint64 size)
{
    return RoomScreenText::progressValue(state, transferred, size);
}

QString RoomScreenSupport::shortTime(const QDateTime &timestamp)
{
    if (!timestamp.isValid())
        return {};
    // The locale's short time style, without seconds where a locale's style has them.
    const QLocale locale;
    // A format such as "h:mm:ss AP" loses ":ss" below and becomes "h:mm AP".
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(QRegularExpression(QStringLiteral("[:.]s+")));
    return locale.toString(timestamp.toLocalTime().time(), format.trimmed());
}

QString RoomScreenSupport::localParticipantId()
{
    // The leading :: picks the free function; without it this method would call itself.
    return ::localParticipantId();
}

namespace {
QString &lastPickerFolder()
{
    static QString folder;
    return folder;
}
} // namespace

QUrl RoomScreenSupport::pickerFolder()
{
    const QString &last = lastPickerFolder();
    // Tested again at each use, since the folder may have been deleted after it was remembered.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return QUrl::fromLocalFile(last);
    return QUrl::fromLocalFile(QDir::homePath());
}

void RoomScreenSupport::rememberPickerFolder(const QUrl &folder)
{
    if (!folder.isLocalFile())
        return;
    const QString path = folder.toLocalFile();
    if (QFileInfo(path).isDir())
        lastPickerFolder() = path;
}

QStringList RoomScreenSupport::localFilePaths(const QVariant &urls)
{
    QStringList paths;
    const QVariantList list = urls.toList();
    for (const QVariant &item : list) {
        const QUrl url = item.metaType().id() == QMetaType::QUrl ? item.toUrl() : QUrl(item.toString());
        if (!url.isLocalFile())
            continue;
        // A folder's URL may end in "/"; without it the path still names the folder, by its name.
        QString path = url.toLocalFile();
        // Stopping at one character keeps the root folder "/" from becoming empty.
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}

bool RoomScreenSupport::revealFile(const QString &state, const QVariant &localPath)
{
    const std::optional<QString> path = optionalString(localPath);
    if (state != QLatin1String("completed") || !path || path->isEmpty())
        return false;
    FileRevealer::current().reveal(*path);
    return true;
}
