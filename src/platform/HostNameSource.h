#pragma once

#include <QObject>
#include <QString>

// This machine's display name: hostnamed's pretty hostname, else the host name, else "This Mac".
// Read asynchronously and kept current; until hostnamed answers, the kernel's host name is used.
class HostNameSource : public QObject
{
    Q_OBJECT
public:
    explicit HostNameSource(QObject *parent = nullptr);

    QString displayName() const;

    // What the display name is made of; pure, for tests.
    static QString chooseName(const QString &pretty, const QString &hostName);
    // The name this machine goes by when it has none of its own; every place that names it falls back to this.
    static QString fallbackName() { return QStringLiteral("This Mac"); }

signals:
    void displayNameChanged();

private slots:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    void fetch();

    QString m_pretty;
    QString m_hostName;
};
