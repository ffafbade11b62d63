#pragma once

#include <QObject>
#include <QString>

// Publishes one DNS-SD service at a time. Failures are the implementation's to log; callers never wait.
class ServiceAdvertiser : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~ServiceAdvertiser() override = default;

    // Replaces whatever was published before.
    virtual void publish(const QString &name, const QString &type, quint16 port) = 0;
    virtual void withdraw() = 0;
};

// DNS-SD through Avahi's D-Bus API on the system bus. A name collision renames the advertisement only.
class AvahiAdvertiser : public ServiceAdvertiser
{
    Q_OBJECT
public:
    explicit AvahiAdvertiser(QObject *parent = nullptr);
    ~AvahiAdvertiser() override;

    void publish(const QString &name, const QString &type, quint16 port) override;
    void withdraw() override;

private:
    void addAndCommit(quint64 attempt);
    void freeGroup();
private slots:
    void onGroupStateChanged(int state, const QString &error);

private:

    QString m_groupPath;
    QString m_name;
    QString m_type;
    quint16 m_port = 0;
    quint64 m_attempt = 0; // raised by every publish and withdraw; replies of older attempts are dropped
    int m_renames = 0;
};
