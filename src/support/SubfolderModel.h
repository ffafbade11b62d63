#pragma once

#include <QAbstractListModel>
#include <QFileSystemWatcher>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <functional>

// The subfolders of one local folder, by name without regard to case, hidden ones left out. The
// folder is a plain path and stays one: '#', '?' and "%41" are parts of a name, never of a URL.
// Listing runs on a thread of the model's own (Qt's painting uses the global pool), so a huge
// folder does not stall the window; the rows follow the folder as subfolders come and go, changed
// in place. A burst of changes costs a few listings, not one each: changes seen within a short
// interval merge, at most one listing runs with one more waiting, and the waiting one lists
// whatever is current when it starts. A listing of a folder no longer shown stops early, and
// tearing the model down never waits for one to finish.
class SubfolderModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged FINAL)
    Q_PROPERTY(QString parentPath READ parentPath NOTIFY pathChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
    // True while the rows are not yet those of `path`; the rows are empty then.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged FINAL)
    // False when `path` could not be opened for listing (no permission, gone, not a folder).
    Q_PROPERTY(bool readable READ readable NOTIFY readableChanged FINAL)

public:
    enum Roles { FileNameRole = Qt::UserRole + 1, FilePathRole };

    // Changes to the listed folder within this interval are listed once.
    static constexpr int mergeIntervalMs = 100;

    explicit SubfolderModel(QObject *parent = nullptr);
    ~SubfolderModel() override;

    QString path() const { return m_path; }
    void setPath(const QString &path);
    // The enclosing folder, "" at the root or when there is no folder.
    QString parentPath() const;
    int count() const { return int(m_names.size()); }
    bool loading() const { return m_loading; }
    bool readable() const { return m_readable; }
    // How many listings have started since the model was made.
    int listingsStarted() const { return m_listingsStarted; }

    // The row of the subfolder at `path`, -1 when it is not listed.
    Q_INVOKABLE int indexOf(const QString &path) const;
    Q_INVOKABLE QString pathAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    struct Listing
    {
        QStringList names; // sorted
        bool readable = true;
        bool stopped = false; // `stop` said so before the end
    };
    // The sorted subfolder names of `path`; what the worker runs. `stop` is asked between entries.
    static Listing listSubfolders(const QString &path, const std::function<bool()> &stop = {});

signals:
    void pathChanged();
    void countChanged();
    void loadingChanged();
    void readableChanged();

private:
    void folderChanged(const QString &changed);
    void list();
    void startListing();
    void listed(const QString &path, const Listing &listing);
    void apply(const QStringList &names);
    void setLoading(bool loading);
    void setReadable(bool readable);

    QString m_path;
    // The folder the rows belong to; differs from m_path until its first listing arrives.
    QString m_listedPath;
    QStringList m_names;
    QFileSystemWatcher m_watcher;
    QTimer m_merge;
    bool m_loading = false;
    bool m_readable = true;
    bool m_running = false;
    bool m_queued = false;
    int m_listingsStarted = 0;
    // Changes when the path does and when the model goes; a listing started under another value
    // is of no use any more and stops.
    std::atomic<quint64> m_pathSerial{0};
    // Last, so that it is torn down first: its destructor waits for the running listing, which
    // the destructor has told to stop.
    QThreadPool m_pool;
};
