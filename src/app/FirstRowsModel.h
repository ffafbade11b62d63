#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// The first `limit` rows of a list model, kept in step with it row by row (never reset for an ordinary change),
// so a view makes delegates only for the rows it shows, whatever the length of the list.
class FirstRowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    QAbstractItemModel *source() const { return m_source; }
    void setSource(QAbstractItemModel *source);
    int limit() const { return m_limit; }
    void setLimit(int limit);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void sourceChanged();
    void limitChanged();

private:
    void reload();
    int sourceRows() const;
    int wanted() const { return std::min(m_limit, sourceRows()); }
    void onRowsInserted(int first, int last);
    void onRowsRemoved(int first, int last);
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    // Rows beyond the limit go, rows the source has up to the limit come.
    void settleCount();

    QPointer<QAbstractItemModel> m_source;
    int m_limit = 0;
    int m_count = 0;
};
