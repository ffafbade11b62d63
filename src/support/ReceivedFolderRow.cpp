/*
 * Holds a copy of the folder in use and of the stored choice, from which the properties are worked
 * out. choose and useDefaultFolder write the choice, then reload the settings and refresh the
 * copies. Changes made elsewhere reach refresh through the settings signal connected in the
 * constructor.
 */
#include "support/ReceivedFolderRow.h"

#include "app/kit/AppSettings.h"
#include "room/ReceivedFolder.h"
#include "support/LinkOpener.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

ReceivedFolderRow::ReceivedFolderRow(QObject *parent)
    : QObject(parent)
{
    connect(AppSettings::instance(), &AppSettings::receivedFilesFolderChanged, this, &ReceivedFolderRow::refresh);
    refresh();
}

QString ReceivedFolderRow::folderName() const
{
    const QString name = QFileInfo(m_effective).fileName();
    // The root folder has no file name, so "/" is shown as it is.
    return name.isEmpty() ? m_effective : name;
}

void ReceivedFolderRow::refresh()
{
    const QString effective = receivedFilesDirectory();
    const QString custom = QSettings().value(AppSettings::kReceivedFilesFolderKey).toString();
    if (effective == m_effective && custom == m_custom)
        return;
    // Both fields are set before the signal, so whoever reads the properties in response sees a
    // matching pair.
    m_effective = effective;
    m_custom = custom;
    emit changed();
}

void ReceivedFolderRow::choose(const QUrl &folder)
{
    if (!folder.isLocalFile())
        return;
    const QString path = folder.toLocalFile();
    if (path.isEmpty())
        return;
    setReceivedFolder(QDir::cleanPath(path));
    afterWrite();
}

void ReceivedFolderRow::useDefaultFolder()
{
    setReceivedFolder(std::nullopt);
    afterWrite();
}

void ReceivedFolderRow::afterWrite()
{
    // Everything bound to the stored folder learns of the change, this row included.
    AppSettings::instance()->reload();
    // If the reload has already refreshed this row through the signal, this call finds nothing new
    // and emits nothing.
    refresh();
}

void ReceivedFolderRow::showInFileManager()
{
    LinkOpener::current().showFolder(receivedFilesDirectory());
}

bool ReceivedFolderRow::isChosenFolderUnavailable(const QString &customPath, const QString &effectivePath)
{
    if (customPath.isEmpty())
        return false;
    return QDir::cleanPath(effectivePath) != QDir::cleanPath(customPath);
}

QString ReceivedFolderRow::abbreviateHome(const QString &path, const QString &home)
{
    const QString cleanHome = QDir::cleanPath(home);
    // An empty home would turn "/etc" into "~/etc", and a home of "/" would turn the root into
    // "~".
    if (cleanHome.isEmpty() || cleanHome == QLatin1String("/"))
        return path;
    if (path == cleanHome)
        return QStringLiteral("~");
    // The added slash keeps "/home/anna" from matching home "/home/ann". For "/home/ann/Music" the
    // first 9 characters are dropped, giving "~/Music".
    if (path.startsWith(cleanHome + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(cleanHome.size());
    return path;
}

QString ReceivedFolderRow::homePath()
{
    return QDir::homePath();
}
