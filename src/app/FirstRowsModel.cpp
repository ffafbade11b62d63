/*
 * Shows the top rows of a source model by holding nothing but a count; data and role names are
 * read from the source on demand. Each source signal is turned into the matching change of that
 * count, announced to views between begin and end calls. Inserts and removals are handled row by
 * row and end in settleCount, which evens out the tail, while moves, layout changes and resets
 * reload everything.
 */
#include "app/FirstRowsModel.h"

void FirstRowsModel::setSource(QAbstractItemModel *source)
{
    if (source == m_source)
        return;
    if (m_source)
        m_source->disconnect(this);
    m_source = source;
    if (m_source) {
        connect(m_source, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &parent, int first, int last) {
                    // Rows under a valid parent belong to a deeper level of a tree, which this
                    // flat list does not show.
                    if (!parent.isValid())
                        onRowsInserted(first, last);
                });
        connect(m_source, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &parent, int first, int last) {
                    if (!parent.isValid())
                        onRowsRemoved(first, last);
                });
        connect(m_source, &QAbstractItemModel::dataChanged, this, &FirstRowsModel::onDataChanged);
        connect(m_source, &QAbstractItemModel::modelReset, this, &FirstRowsModel::reload);
        connect(m_source, &QAbstractItemModel::layoutChanged, this, &FirstRowsModel::reload);
        connect(m_source, &QAbstractItemModel::rowsMoved, this, &FirstRowsModel::reload);
        // By now the source's own destructor has run and its rows can no longer be asked for, so
        // the count is set to zero without a reload.
        connect(m_source, &QObject::destroyed, this, [this] {
            beginResetModel();
            m_source = nullptr;
            m_count = 0;
            endResetModel();
        });
    }
    reload();
    emit sourceChanged();
}

void FirstRowsModel::setLimit(int limit)
{
    limit = std::max(limit, 0);
    if (limit == m_limit)
        return;
    m_limit = limit;
    // Settled before the signal, so listeners already find the new row count.
    settleCount();
    emit limitChanged();
}

int FirstRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count;
}

QVariant FirstRowsModel::data(const QModelIndex &index, int role) const
{
    if (!m_source || !index.isValid() || index.row() >= m_count)
        return {};
    return m_source->data(m_source->index(index.row(), 0), role);
}

QHash<int, QByteArray> FirstRowsModel::roleNames() const
{
    return m_source ? m_source->roleNames() : QAbstractListModel::roleNames();
}

void FirstRowsModel::reload()
{
    beginResetModel();
    m_count = wanted();
    endResetModel();
}

int FirstRowsModel::sourceRows() const
{
    return m_source ? m_source->rowCount() : 0;
}

void FirstRowsModel::onRowsInserted(int first, int last)
{
    if (first >= m_limit) {
        settleCount();
        return;
    }
    // The new rows push the last ones shown past the limit: those go first, then the new ones come in place.
    const int added = std::min(last, m_limit - 1) - first + 1;
    // With limit 5, 5 rows shown and source rows 1 to 2 inserted, added is 2 and keep is 3: rows 3
    // to 4 go, rows 1 to 2 come, and the count is 5 again without ever passing the limit.
    const int keep = std::min(m_count, m_limit - added);
    if (keep < m_count) {
        beginRemoveRows({}, keep, m_count - 1);
        m_count = keep;
        endRemoveRows();
    }
    beginInsertRows({}, first, first + added - 1);
    m_count += added;
    endInsertRows();
    settleCount();
}

void FirstRowsModel::onRowsRemoved(int first, int last)
{
    if (first < m_count) {
        // With limit 5 and source rows 1 to 2 of 8 removed, the count drops to 3; settleCount then
        // brings in rows 3 to 4 from the 6 left.
        const int end = std::min(last, m_count - 1);
        beginRemoveRows({}, first, end);
        m_count -= end - first + 1;
        endRemoveRows();
    }
    settleCount();
}

void FirstRowsModel::onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (topLeft.parent().isValid() || topLeft.row() >= m_count)
        return;
    // A change may reach past the rows shown, and views must not hear of rows this model lacks.
    const int last = std::min(bottomRight.row(), m_count - 1);
    emit dataChanged(index(topLeft.row()), index(last), roles);
}

void FirstRowsModel::settleCount()
{
    const int target = wanted();
    if (target < m_count) {
        beginRemoveRows({}, target, m_count - 1);
        m_count = target;
        endRemoveRows();
    } else if (target > m_count) {
        beginInsertRows({}, m_count, target - 1);
        m_count = target;
        endInsertRows();
    }
}
