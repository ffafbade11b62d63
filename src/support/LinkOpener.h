#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>

class QJSEngine;
class QQmlEngine;

// Hands addresses and folders to the desktop. Tests install their own opener.
class LinkOpener
{
public:
    virtual ~LinkOpener() = default;
    // Opens `url` with the desktop's default application for it; false when nothing can take it.
    virtual bool openUrl(const QUrl &url) = 0;
    // Hands a mailto address to the mail application set up on this desktop. `done` gets false
    // when there is none; it may run later, and never once `context` is gone.
    virtual void openMail(const QUrl &url, QObject *context, std::function<void(bool opened)> done) = 0;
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
    void openMail(const QUrl &url, QObject *context, std::function<void(bool opened)> done) override;
    void showFolder(const QString &path) override;
};

// Asks the desktop which application takes mailto addresses (`xdg-mime query default`, the rules
// xdg-open follows); `done` gets whether there is one, later, unless `context` is gone first.
void queryMailHandler(QObject *context, std::function<void(bool found)> done);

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
    // The local path of a file URL, "" for anything else.
    Q_INVOKABLE QString localPath(const QUrl &url) const { return url.isLocalFile() ? url.toLocalFile() : QString(); }
    // The file URL of a local path, every character of it part of the path ('#' and '%' included).
    Q_INVOKABLE QUrl fileUrl(const QString &path) const { return QUrl::fromLocalFile(path); }
    // Whether a file URL names an existing folder.
    Q_INVOKABLE bool isFolder(const QUrl &url) const;
    // Makes the folder `name` inside `parent`: { url } of the new folder, or { error } with the
    // text to show.
    Q_INVOKABLE QVariantMap createFolder(const QUrl &parent, const QString &name);
};
