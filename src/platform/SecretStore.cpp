#include "platform/SecretStore.h"

#include <QMetaObject>
#include <QPointer>
#include <qt6keychain/keychain.h>

void InMemorySecretStore::read(const QString &service, const QString &account, QObject *context, ReadCallback done)
{
    std::optional<QByteArray> value;
    if (auto it = secrets.constFind({service, account}); it != secrets.constEnd())
        value = it.value();
    // Answer later, as the real service does.
    QMetaObject::invokeMethod(
        context, [done = std::move(done), value] { done(value); }, Qt::QueuedConnection);
}

void InMemorySecretStore::write(const QString &service, const QString &account, const QByteArray &secret,
                                const QString &label)
{
    secrets.insert({service, account}, secret);
    labels.insert({service, account}, label);
}

void InMemorySecretStore::remove(const QString &service, const QString &account)
{
    secrets.remove({service, account});
    labels.remove({service, account});
}

void KeychainSecretStore::read(const QString &service, const QString &account, QObject *context, ReadCallback done)
{
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->setKey(account);
    QPointer<QObject> guard(context);
    QObject::connect(job, &QKeychain::Job::finished, context, [job, guard, done = std::move(done)] {
        if (!guard)
            return;
        if (job->error() != QKeychain::NoError)
            done(std::nullopt);
        else
            done(job->binaryData());
    });
    job->start();
}

void KeychainSecretStore::write(const QString &service, const QString &account, const QByteArray &secret,
                                const QString &)
{
    // qtkeychain names the item after the service and account; it has no separate label.
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->setKey(account);
    job->setBinaryData(secret);
    job->start();
}

void KeychainSecretStore::remove(const QString &service, const QString &account)
{
    auto *job = new QKeychain::DeletePasswordJob(service);
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->setKey(account);
    job->start();
}
