#include "support/SubfolderModel.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <dirent.h>

SubfolderModel::SubfolderModel(QObject *parent) : QAbstractListModel(parent)
{
    m_merge.setSingleShot(true);
    m_merge.setInterval(mergeIntervalMs);
    connect(&m_merge, &QTimer::timeout, this, &SubfolderModel::list);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &SubfolderModel::folderChanged);
    // One listing at a time; its thread stays for a while, as changes tend to come in bursts.
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("SubfolderModel"));
}

SubfolderModel::~SubfolderModel()
{
    // The running listing stops at its next entry; m_pool, torn down first, waits only for that.
    ++m_pathSerial;
}

void SubfolderModel::setPath(const QString &path)
{
    const QString clean = path.isEmpty() ? QString() : QDir::cleanPath(path);
    if (clean == m_path)
        return;
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    m_path = clean;
    ++m_pathSerial;
    m_merge.stop();
    if (!m_path.isEmpty() && QFileInfo(m_path).isDir())
        m_watcher.addPath(m_path);
    // The rows of the folder left go at once: nothing can be picked from them while the new
    // folder is listed.
    if (m_listedPath != m_path && !m_names.isEmpty()) {
        beginResetModel();
        m_names.clear();
        m_listedPath.clear();
        endResetModel();
        emit countChanged();
    }
    emit pathChanged();
    list();
}

QString SubfolderModel::parentPath() const
{
    if (m_path.isEmpty() || QDir(m_path).isRoot())
        return {};
    return QFileInfo(m_path).path();
}

int SubfolderModel::indexOf(const QString &path) const
{
    if (m_listedPath != m_path || QFileInfo(path).path() != m_path)
        return -1;
    return int(m_names.indexOf(QFileInfo(path).fileName()));
}

QString SubfolderModel::pathAt(int row) const
{
    if (row < 0 || row >= m_names.size())
        return {};
    return QDir(m_listedPath).filePath(m_names.at(row));
}

int SubfolderModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant SubfolderModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_names.size())
        return {};
    switch (role) {
    case FileNameRole:
        return m_names.at(index.row());
    case FilePathRole:
        return pathAt(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> SubfolderModel::roleNames() const
{
    return {{FileNameRole, "fileName"}, {FilePathRole, "filePath"}};
}

SubfolderModel::Listing SubfolderModel::listSubfolders(const QString &path, const std::function<bool()> &stop)
{
    Listing listing;
    if (path.isEmpty())
        return listing;
    // The iterator says nothing of a folder it cannot open: try first.
    DIR *folder = ::opendir(QFile::encodeName(path).constData());
    if (!folder) {
        listing.readable = false;
        return listing;
    }
    ::closedir(folder);
    QDirIterator it(path, QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        if (stop && stop()) {
            listing.stopped = true;
            return listing;
        }
        it.next();
        listing.names.append(it.fileName());
    }
    // Case-insensitive, then exact, so two listings of the same folder always agree on the order.
    std::sort(listing.names.begin(), listing.names.end(), [](const QString &a, const QString &b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return listing;
}

void SubfolderModel::folderChanged(const QString &changed)
{
    // A burst of changes is listed once per interval, not once per change; the timer is not
    // pushed back by later changes, so a folder that never settles is still listed.
    if (changed == m_path && !m_merge.isActive())
        m_merge.start();
}

void SubfolderModel::list()
{
    setLoading(m_listedPath != m_path);
    if (m_running)
        m_queued = true; // merges with whatever else comes before the running one ends
    else
        startListing();
}

void SubfolderModel::startListing()
{
    m_running = true;
    m_queued = false;
    ++m_listingsStarted;
    const QString path = m_path;
    const quint64 serial = m_pathSerial;
    m_pool.start([this, path, serial] {
        const Listing listing = listSubfolders(path, [this, serial] { return m_pathSerial != serial; });
        QMetaObject::invokeMethod(this, [this, path, listing] { listed(path, listing); }, Qt::QueuedConnection);
    });
}

void SubfolderModel::listed(const QString &path, const Listing &listing)
{
    m_running = false;
    // A listing of the folder shown is worth showing even when another is queued behind it.
    if (path == m_path && !listing.stopped) {
        setReadable(listing.readable);
        apply(listing.names);
    }
    if (m_queued)
        startListing();
}

void SubfolderModel::apply(const QStringList &names)
{
    const int before = count();
    if (m_listedPath != m_path) {
        beginResetModel();
        m_names = names;
        m_listedPath = m_path;
        endResetModel();
    } else {
        // The same folder again: remove what went and insert what came, in runs, so the view
        // keeps its place.
        const QSet<QString> now(names.begin(), names.end());
        for (int end = int(m_names.size()) - 1; end >= 0;) {
            if (now.contains(m_names.at(end))) {
                --end;
                continue;
            }
            int first = end;
            while (first > 0 && !now.contains(m_names.at(first - 1)))
                --first;
            beginRemoveRows({}, first, end);
            m_names.remove(first, end - first + 1);
            endRemoveRows();
            end = first - 1;
        }
        // What is left appears in `names` in the same order.
        for (int row = 0; row < names.size();) {
            if (row < m_names.size() && m_names.at(row) == names.at(row)) {
                ++row;
                continue;
            }
            int last = row;
            while (last + 1 < names.size() && (row >= m_names.size() || names.at(last + 1) != m_names.at(row)))
                ++last;
            beginInsertRows({}, row, last);
            m_names.insert(row, last - row + 1, QString());
            std::copy(names.begin() + row, names.begin() + last + 1, m_names.begin() + row);
            endInsertRows();
            row = last + 1;
        }
    }
    if (count() != before)
        emit countChanged();
    setLoading(false);
}

void SubfolderModel::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

void SubfolderModel::setReadable(bool readable)
{
    if (readable == m_readable)
        return;
    m_readable = readable;
    emit readableChanged();
}
