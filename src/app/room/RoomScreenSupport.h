#pragma once

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// What the room screen's QML asks of C++: texts, symbol names, the local participant id, file
// URLs turned into paths, and the reveal in the file manager.
class RoomScreenSupport : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int shownTextLimit READ shownTextLimit CONSTANT)
    Q_PROPERTY(int sendTextLimit READ sendTextLimit CONSTANT)

public:
    static RoomScreenSupport *create(QQmlEngine *, QJSEngine *);

    // `senderName` may be undefined or null for an unknown sender; a name is isolated in the line.
    Q_INVOKABLE static QString fileCaption(bool outgoing, const QVariant &senderName, qint64 size,
                                           const QString &state);
    Q_INVOKABLE static QString fileSymbolName(const QString &fileName);
    Q_INVOKABLE static QString platformSymbolName(const QString &platform);
    // A message's text as its bubble shows it: cut with an ellipsis past the limit.
    Q_INVOKABLE static QString shownText(const QString &text);
    static int shownTextLimit();
    // Longest draft the composer sends, in characters (code points).
    static int sendTextLimit();
    // Whether `text` holds more than `limit` characters; cheap unless its length is near the limit.
    Q_INVOKABLE static bool overSendLimit(const QString &text, int limit);
    // What the composer says under a draft over sendTextLimit.
    Q_INVOKABLE static QString tooLongText();
    // A notice as the conversation shows it: left to right, the name and reason isolated.
    Q_INVOKABLE static QString shownNotice(const QString &text);
    Q_INVOKABLE static QString statusText(bool roomIsLive, int otherCount, int participantCount);
    Q_INVOKABLE static QString byteCount(qint64 bytes);
    Q_INVOKABLE static double progressValue(const QString &state, qint64 transferred, qint64 size);
    // Hours and minutes in the user's short time style.
    Q_INVOKABLE static QString shortTime(const QDateTime &timestamp);
    Q_INVOKABLE static QString localParticipantId();

    // Where the file importer opens: the folder of the last pick in this run, else the home folder.
    Q_INVOKABLE static QUrl pickerFolder();
    // Remembers the folder of a pick; anything but an existing local folder is ignored.
    Q_INVOKABLE static void rememberPickerFolder(const QUrl &folder);

    // The local paths among `urls` (a list of URLs or strings), in order, whatever they name: the
    // store says which of them it cannot send. URLs of other schemes are left out.
    Q_INVOKABLE static QStringList localFilePaths(const QVariant &urls);
    // Reveals a completed file that has a path; returns whether it asked the file manager.
    Q_INVOKABLE static bool revealFile(const QString &state, const QVariant &localPath);

private:
    using QObject::QObject;
};
