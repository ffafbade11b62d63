#pragma once

#include <QObject>
#include <QString>
#include <memory>

// Keeps the system from idle sleep while a token is held. Dropping the token releases the inhibition.
class IdleInhibitor : public QObject
{
    Q_OBJECT
public:
    class Token
    {
    public:
        virtual ~Token() = default;
    };

    using QObject::QObject;
    ~IdleInhibitor() override = default;

    // Never fails for the caller: a failure is logged and the token simply inhibits nothing.
    virtual std::unique_ptr<Token> begin(const QString &reason) = 0;
};

// systemd-logind Inhibit("idle", ...) over the system bus; the inhibition lives as long as the returned
// descriptor stays open, so the user can still suspend and the display can still sleep.
class LogindIdleInhibitor : public IdleInhibitor
{
    Q_OBJECT
public:
    explicit LogindIdleInhibitor(const QString &who, QObject *parent = nullptr);
    std::unique_ptr<Token> begin(const QString &reason) override;

private:
    QString m_who;
};
