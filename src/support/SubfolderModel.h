#pragma once

#include <QAbstractListModel>
#include <QFileSystemWatcher>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The subfolders of one local folder, by name without regard to case, hidden ones left out. The
// folder is a plain path and stays one: '#', '?' and "%41" are parts of a name, never of a URL.
// Listing runs on a worker thread, so a huge folder does not stall the window; the rows follow
// the folder as subfolders come and go, changed in place.
class SubfolderModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged FINAL)
    Q_PROPERTY(QString parentPath READ parentPath NOTIFY pathChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
    // True while the rows are not yet those of `path`.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged FINAL)

public:
    enum Roles { FileNameRole = Qt::UserRole + 1, FilePathRole };

    explicit SubfolderModel(QObject *parent = nullptr);
    ~SubfolderModel() override;

    QString path() const { return m_path; }
    void setPath(const QString &path);
    // The enclosing folder, "" at the root or when there is no folder.
    QString parentPath() const;
    int count() const { return int(m_names.size()); }
    bool loading() const { return m_loading; }

    // The row of the subfolder at `path`, -1 when it is not listed.
    Q_INVOKABLE int indexOf(const QString &path) const;
    Q_INVOKABLE QString pathAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The sorted subfolder names of `path`; what the worker runs.
    static QStringList listSubfolders(const QString &path);

signals:
    void pathChanged();
    void countChanged();
    void loadingChanged();

private:
    void list();
    void apply(quint64 generation, const QStringList &names);
    void setLoading(bool loading);

    QString m_path;
    // The folder the rows belong to; differs from m_path until its first listing arrives.
    QString m_listedPath;
    QStringList m_names;
    QFileSystemWatcher m_watcher;
    quint64 m_generation = 0;
    bool m_loading = false;
};
