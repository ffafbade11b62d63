#include "support/SubfolderModel.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

SubfolderModel::SubfolderModel(QObject *parent) : QAbstractListModel(parent)
{
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString &changed) {
        if (changed == m_path)
            list();
    });
}

SubfolderModel::~SubfolderModel() = default;

void SubfolderModel::setPath(const QString &path)
{
    const QString clean = path.isEmpty() ? QString() : QDir::cleanPath(path);
    if (clean == m_path)
        return;
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    m_path = clean;
    if (!m_path.isEmpty() && QFileInfo(m_path).isDir())
        m_watcher.addPath(m_path);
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

QStringList SubfolderModel::listSubfolders(const QString &path)
{
    if (path.isEmpty())
        return {};
    QStringList names = QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Case-insensitive, then exact, so two listings of the same folder always agree on the order.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return names;
}

void SubfolderModel::list()
{
    const quint64 generation = ++m_generation;
    setLoading(m_listedPath != m_path);
    QtConcurrent::run([path = m_path] { return listSubfolders(path); })
        .then(this, [this, generation](const QStringList &names) { apply(generation, names); });
}

void SubfolderModel::apply(quint64 generation, const QStringList &names)
{
    if (generation != m_generation)
        return; // a newer listing is on its way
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
            for (int i = row; i <= last; ++i)
                m_names.insert(i, names.at(i));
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
