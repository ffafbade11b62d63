#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// Hands addresses and folders to the desktop. Tests install their own opener.
class LinkOpener
{
public:
    virtual ~LinkOpener() = default;
    // Opens `url` with the desktop's default application for it; false when nothing can take it.
    virtual bool openUrl(const QUrl &url) = 0;
    // Shows a folder in the file manager; the result is not reported.
    virtual void showFolder(const QString &path) = 0;

    // The opener in use; setCurrent(nullptr) restores the desktop's.
    static LinkOpener &current();
    static void setCurrent(LinkOpener *opener);
};

// QDesktopServices for addresses; the file manager's D-Bus interface for folders.
class DesktopLinkOpener : public LinkOpener
{
public:
    bool openUrl(const QUrl &url) override;
    void showFolder(const QString &path) override;
};

// Whether a desktop entry or a mimeapps.list association claims x-scheme-handler/<scheme>.
// `configDirs` are searched for mimeapps.list, `applicationDirs` for mimeapps.list, mimeinfo.cache
// and *.desktop files.
bool hasSchemeHandler(const QString &scheme, const QStringList &configDirs, const QStringList &applicationDirs);
// The same over the XDG folders of this session.
bool hasSchemeHandler(const QString &scheme);

// QML side: the singleton SupportDesktop.
class SupportDesktop : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE bool openUrl(const QUrl &url);
    Q_INVOKABLE void showFolder(const QString &path);
    // Replaces the clipboard's contents with plain text.
    Q_INVOKABLE void copyText(const QString &text);
};
