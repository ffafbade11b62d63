#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// Small secrets (passwords) kept by the desktop's secret service, addressed by service and account.
// Calls return at once; a read answers later on the calling thread's event loop. Operations on one store are
// carried out in the order they were made.
class SecretStore
{
public:
    using ReadCallback = std::function<void(std::optional<QByteArray>)>;
    using WriteCallback = std::function<void(bool stored)>;

    virtual ~SecretStore() = default;

    // Reads the secret; `done` gets nothing when there is none or the service fails. `done` is not called once
    // `context` is gone.
    virtual void read(const QString &service, const QString &account, QObject *context, ReadCallback done) = 0;
    // Creates or replaces the secret; `label` names it in the user's keyring. `done` answers later, on the
    // calling thread's event loop, whether the service confirmed the write; it is not called once `context` is
    // gone.
    virtual void write(const QString &service, const QString &account, const QByteArray &secret,
                       const QString &label, QObject *context, WriteCallback done) = 0;
    // The same, for a caller that does not wait for the answer.
    void write(const QString &service, const QString &account, const QByteArray &secret, const QString &label)
    {
        write(service, account, secret, label, nullptr, {});
    }
    virtual void remove(const QString &service, const QString &account) = 0;
};

// Keeps secrets in memory only; for tests and for machines without a secret service.
class InMemorySecretStore : public SecretStore
{
public:
    using SecretStore::write;
    void read(const QString &service, const QString &account, QObject *context, ReadCallback done) override;
    void write(const QString &service, const QString &account, const QByteArray &secret, const QString &label,
               QObject *context, WriteCallback done) override;
    void remove(const QString &service, const QString &account) override;

    // What the store holds now: (service, account) -> secret, and the label each was written with.
    QHash<QPair<QString, QString>, QByteArray> secrets;
    QHash<QPair<QString, QString>, QString> labels;
    // Writes are turned down, as by a keyring that is locked or absent.
    bool refuseWrites = false;
};

// The store over the desktop's Secret Service (never a plain-text fallback).
class KeychainSecretStore : public SecretStore
{
public:
    using SecretStore::write;
    void read(const QString &service, const QString &account, QObject *context, ReadCallback done) override;
    void write(const QString &service, const QString &account, const QByteArray &secret, const QString &label,
               QObject *context, WriteCallback done) override;
    void remove(const QString &service, const QString &account) override;
};
