#pragma once

#include <QAbstractItemModel>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// The files chosen in a folder's listing, held as a set of their paths: choosing, checking a row and
// handing the choice over cost one look-up per row, however many files are chosen. The listing is
// any list model with the roles "filePath" and "fileIsDir" (a FolderListModel); folders are never
// chosen. A chosen file stays chosen while the listing changes around it.
class FileChoice : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel *model READ model WRITE setModel NOTIFY modelChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY changed FINAL)
    // Moves on with every change of the choice, for bindings that ask `has`.
    Q_PROPERTY(int revision READ revision NOTIFY changed FINAL)

public:
    explicit FileChoice(QObject *parent = nullptr);

    QAbstractItemModel *model() const { return m_model; }
    void setModel(QAbstractItemModel *model);
    int count() const { return int(m_chosen.size()); }
    int revision() const { return m_revision; }

    // Whether `row` of the listing is a file, and its path ("" for no row).
    Q_INVOKABLE bool isFile(int row) const;
    Q_INVOKABLE QString pathAt(int row) const;
    Q_INVOKABLE bool has(const QString &path) const { return m_chosen.contains(path); }

    Q_INVOKABLE void clear();
    // Only the file at `row`; nothing when it is a folder.
    Q_INVOKABLE void chooseOnly(int row);
    Q_INVOKABLE void toggle(int row);
    // The files from `from` to `to` (either order, both included), added to the choice or in its place.
    Q_INVOKABLE void chooseRange(int from, int to, bool add);
    Q_INVOKABLE void chooseAll();
    // The URLs of the chosen files that are listed, in the listing's order.
    Q_INVOKABLE QStringList urls() const;

signals:
    void modelChanged();
    void changed();

private:
    struct Roles
    {
        int path = -1;
        int isDir = -1;
    };
    Roles roles() const;
    bool isFile(int row, const Roles &roles) const;
    QString pathAt(int row, const Roles &roles) const;
    void replace(QSet<QString> chosen);

    QPointer<QAbstractItemModel> m_model;
    QSet<QString> m_chosen;
    int m_revision = 0;
};
