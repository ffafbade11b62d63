#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The stored settings that several views bind to. Writing through this object notifies every
// binding; code that writes QSettings directly calls reload() afterwards.
class AppSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString appAppearance READ appAppearance WRITE setAppAppearance NOTIFY appAppearanceChanged)
    Q_PROPERTY(QString receivedFilesFolder READ receivedFilesFolder WRITE setReceivedFilesFolder NOTIFY
                   receivedFilesFolderChanged)

public:
    static AppSettings *instance();
    static AppSettings *create(QQmlEngine *, QJSEngine *);

    static inline const QString kAppAppearanceKey = QStringLiteral("appAppearance");
    static inline const QString kReceivedFilesFolderKey = QStringLiteral("receivedFilesFolder");

    // The stored string as it is, "system" when nothing is stored.
    QString appAppearance() const { return m_appAppearance; }
    void setAppAppearance(const QString &value);
    // The stored path, empty when nothing is stored.
    QString receivedFilesFolder() const { return m_receivedFilesFolder; }
    void setReceivedFilesFolder(const QString &value);

    // Re-reads both keys and notifies the ones that changed.
    Q_INVOKABLE void reload();

signals:
    void appAppearanceChanged();
    void receivedFilesFolderChanged();

private:
    explicit AppSettings(QObject *parent);
    QString m_appAppearance;
    QString m_receivedFilesFolder;
};
