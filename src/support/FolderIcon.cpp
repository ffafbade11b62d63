/*
 * Picks a theme icon for a folder path and paints it into a Quick item. setPath tries the names
 * from iconNamesFor in order and keeps the first one the theme has, together with its icon; paint
 * only draws what was kept. With no match both stay empty and nothing is drawn.
 */
#include "support/FolderIcon.h"

#include <QDir>
#include <QPainter>
#include <QStandardPaths>

FolderIcon::FolderIcon(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void FolderIcon::setPath(const QString &path)
{
    if (path == m_path)
        return;
    m_path = path;
    // Cleared first so that a path without any match does not keep the previous folder's icon.
    m_name.clear();
    m_icon = QIcon();
    for (const QString &name : iconNamesFor(path)) {
        if (QIcon::hasThemeIcon(name)) {
            m_name = name;
            m_icon = QIcon::fromTheme(name);
            break;
        }
    }
    emit iconChanged();
    update();
}

void FolderIcon::paint(QPainter *painter)
{
    if (!m_icon.isNull())
        m_icon.paint(painter, boundingRect().toAlignedRect());
}

QStringList FolderIcon::iconNamesFor(const QString &path)
{
    // The names of the freedesktop icon naming specification for the XDG user folders.
    static const std::pair<QStandardPaths::StandardLocation, const char *> kSpecial[] = {
        {QStandardPaths::HomeLocation, "user-home"},
        {QStandardPaths::DesktopLocation, "user-desktop"},
        {QStandardPaths::DocumentsLocation, "folder-documents"},
        {QStandardPaths::DownloadLocation, "folder-download"},
        {QStandardPaths::MusicLocation, "folder-music"},
        {QStandardPaths::PicturesLocation, "folder-pictures"},
        {QStandardPaths::MoviesLocation, "folder-videos"},
    };
    QStringList names;
    const QString clean = QDir::cleanPath(path);
    for (const auto &[location, name] : kSpecial) {
        const QString special = QStandardPaths::writableLocation(location);
        // XDG user folders left unset point at home; only home itself is "user-home".
        if (special.isEmpty() || (location != QStandardPaths::HomeLocation && special == QDir::homePath()))
            continue;
        // Both sides are cleaned, so a trailing slash does not matter: the music folder written
        // with one still gives folder-music, then folder and inode-directory.
        if (QDir::cleanPath(special) == clean) {
            names << QString::fromLatin1(name);
            break;
        }
    }
    names << QStringLiteral("folder") << QStringLiteral("inode-directory");
    return names;
}
