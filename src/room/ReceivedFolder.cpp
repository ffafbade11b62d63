/*
 * Picks the folder for received files on each call: the stored choice if it can be made and
 * written to, otherwise a default folder under the downloads location. The choice is kept in
 * QSettings as a path plus a bookmark, and the bookmark wins when both exist. The last resolved
 * bookmark is shared between threads under a mutex, while the settings are read afresh each time.
 */
#include "room/ReceivedFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
#include <unistd.h>

namespace {

const char folderKey[] = "receivedFilesFolder";
const char bookmarkKey[] = "receivedFilesFolderBookmark";

struct ReceivedFolderCache
{
    QByteArray bookmark;
    QString folder;
};

// Guards only the cache below; every call opens its own QSettings, so the settings need no lock
// here.
QMutex receivedFolderLock;
std::optional<ReceivedFolderCache> receivedFolderCache;

// Resolves a relative path against the working directory and normalises it: "/data/in/../rx/"
// becomes "/data/rx". An empty path would become the working directory, so callers rule it out
// first.
QString cleanFolder(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

// A bookmark is the folder's absolute path in UTF-8; it resolves while that folder exists.
std::optional<QString> resolveBookmark(const QByteArray &bookmark)
{
    const QString path = QString::fromUtf8(bookmark);
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !QFileInfo(path).isDir())
        return std::nullopt;
    return cleanFolder(path);
}

bool usable(const QString &folder)
{
    const QFileInfo info(folder);
    // access() rather than permission bits: it also sees read-only mounts, which stop even root.
    return info.exists() && info.isDir() && ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

} // namespace

std::optional<QString> storedReceivedFolder()
{
    QSettings settings;
    const QString path = settings.value(QLatin1String(folderKey)).toString();
    if (path.isEmpty())
        return std::nullopt;
    const QVariant bookmarkValue = settings.value(QLatin1String(bookmarkKey));
    if (!bookmarkValue.isValid())
        return cleanFolder(path);
    const QByteArray bookmark = bookmarkValue.toByteArray();

    QMutexLocker lock(&receivedFolderLock);
    // The cache is keyed by the bookmark's bytes, so a new choice misses it without being reset. A
    // hit skips the disk check.
    if (receivedFolderCache && receivedFolderCache->bookmark == bookmark)
        return receivedFolderCache->folder;
    const auto resolved = resolveBookmark(bookmark);
    if (!resolved)
        return std::nullopt;
    receivedFolderCache = ReceivedFolderCache{bookmark, *resolved};
    return resolved;
}

QString defaultReceivedFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    const QString folder = cleanFolder(QDir(base).filePath(QStringLiteral("Brevalune")));
    QDir().mkpath(folder);
    return folder;
}

QString receivedFilesDirectory()
{
    const auto stored = storedReceivedFolder();
    if (!stored)
        return defaultReceivedFolder();
    // The result is ignored because usable() decides next, whether the folder was just made,
    // already there or impossible to create.
    QDir().mkpath(*stored);
    if (usable(*stored))
        return *stored;
    return defaultReceivedFolder();
}

void setReceivedFolder(const std::optional<QString> &folder)
{
    QSettings settings;
    if (!folder || folder->isEmpty()) {
        settings.remove(QLatin1String(bookmarkKey));
        settings.setValue(QLatin1String(folderKey), QString());
        return;
    }
    const QString path = cleanFolder(*folder);
    settings.setValue(QLatin1String(bookmarkKey), path.toUtf8());
    settings.setValue(QLatin1String(folderKey), path);
}
