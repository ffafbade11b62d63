#pragma once

#include <QDateTime>
#include <QObject>
#include <QStringList>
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

public:
    static RoomScreenSupport *create(QQmlEngine *, QJSEngine *);

    // `senderName` may be undefined or null for an unknown sender.
    Q_INVOKABLE static QString fileCaption(bool outgoing, const QVariant &senderName, qint64 size,
                                           const QString &state);
    Q_INVOKABLE static QString fileSymbolName(const QString &fileName);
    Q_INVOKABLE static QString platformSymbolName(const QString &platform);
    // A message's text as its bubble shows it: cut with an ellipsis past the limit.
    Q_INVOKABLE static QString shownText(const QString &text);
    static int shownTextLimit();
    Q_INVOKABLE static QString statusText(bool roomIsLive, int otherCount, int participantCount);
    Q_INVOKABLE static QString byteCount(qint64 bytes);
    Q_INVOKABLE static double progressValue(const QString &state, qint64 transferred, qint64 size);
    // Hours and minutes in the user's short time style.
    Q_INVOKABLE static QString shortTime(const QDateTime &timestamp);
    Q_INVOKABLE static QString localParticipantId();

    // The local files among `urls` (a list of URLs or strings), in order; anything else is left out.
    Q_INVOKABLE static QStringList localFilePaths(const QVariant &urls);
    // Reveals a completed file that has a path; returns whether it asked the file manager.
    Q_INVOKABLE static bool revealFile(const QString &state, const QVariant &localPath);

private:
    using QObject::QObject;
};
