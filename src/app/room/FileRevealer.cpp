/*
 * Asks the desktop's file manager over D-Bus to show a file, and opens the containing folder when
 * the bus is not connected or the call fails. Callers reach the revealer through current(), which
 * prefers an installed override to the built-in one.
 */
#include "app/room/FileRevealer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {
// Not owned: whoever installs a revealer must reset this before destroying it.
FileRevealer *s_override = nullptr;

void openFolderOf(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    // Does nothing when the folder no longer exists.
    if (QFileInfo(folder).isDir())
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
} // namespace

FileRevealer &FileRevealer::current()
{
    static DesktopFileRevealer desktop;
    return s_override ? *s_override : desktop;
}

void FileRevealer::setCurrent(FileRevealer *revealer)
{
    s_override = revealer;
}

void DesktopFileRevealer::reveal(const QString &path)
{
    // A relative path is ignored, since the file manager has its own working directory.
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return;
    // ShowItems takes URIs, so special characters are percent-encoded: a space becomes %20.
    const QString uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{uri} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOf(path);
        return;
    }
    // The call does not block; the answer arrives through the event loop, and the path is copied
    // into the handler for the fallback.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, QCoreApplication::instance(), [watcher, path] {
        // Deferred because the watcher is still emitting the signal being handled.
        watcher->deleteLater();
        if (watcher->isError())
            openFolderOf(path);
    });
}
