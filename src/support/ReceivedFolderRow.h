#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The Received Files section of the General pane: the folder in use, the user's choice, and
// whether the choice is not the folder in use. Follows the stored choice as it changes.
class ReceivedFolderRow : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString effectivePath READ effectivePath NOTIFY changed FINAL)
    Q_PROPERTY(QUrl effectiveUrl READ effectiveUrl NOTIFY changed FINAL)
    Q_PROPERTY(QString folderName READ folderName NOTIFY changed FINAL)
    Q_PROPERTY(QString displayPath READ displayPath NOTIFY changed FINAL)
    Q_PROPERTY(QString customPath READ customPath NOTIFY changed FINAL)
    Q_PROPERTY(bool chosenFolderUnavailable READ chosenFolderUnavailable NOTIFY changed FINAL)

public:
    explicit ReceivedFolderRow(QObject *parent = nullptr);

    QString effectivePath() const { return m_effective; }
    QUrl effectiveUrl() const { return QUrl::fromLocalFile(m_effective); }
    QString folderName() const;
    QString displayPath() const { return abbreviateHome(m_effective, homePath()); }
    QString customPath() const { return m_custom; }
    bool chosenFolderUnavailable() const { return isChosenFolderUnavailable(m_custom, m_effective); }

    // Stores a folder picked in the chooser; a URL that is not a local folder changes nothing.
    Q_INVOKABLE void choose(const QUrl &folder);
    Q_INVOKABLE void useDefaultFolder();
    Q_INVOKABLE void showInFileManager();
    // Reads the stored choice and the folder in use again.
    Q_INVOKABLE void refresh();

    // True when a folder was chosen and the folder in use is another one (paths compared after
    // removing "." and ".." segments and trailing separators).
    static bool isChosenFolderUnavailable(const QString &customPath, const QString &effectivePath);
    // "/home/ann/Downloads" -> "~/Downloads" for home "/home/ann".
    static QString abbreviateHome(const QString &path, const QString &home);

signals:
    void changed();

private:
    static QString homePath();
    void afterWrite();

    QString m_effective;
    QString m_custom;
};
