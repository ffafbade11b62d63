/*
 * Keeps secrets under a service and an account, either in memory or, through qtkeychain, in the
 * system's keychain. Reads answer later through a callback tied to a context object, so a caller
 * that has gone is not called back. A successful keychain write with a label goes on to relabel(),
 * which renames the stored item over D-Bus without holding up the answer.
 */
#include "platform/SecretStore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMetaObject>
#include <QPointer>
#include <qt6keychain/keychain.h>

namespace {

const QString secretsService = QStringLiteral("org.freedesktop.secrets");

// qtkeychain cannot name the item it writes; the Secret Service lets the item be renamed afterwards. The
// item is found by the attributes qtkeychain gives it ("server" the service, "user" the account); a
// locked or missing item keeps its name.
void relabel(const QString &service, const QString &account, const QString &label)
{
    using Attributes = QMap<QString, QString>;
    // Qt D-Bus can marshal the attribute map only once its type is registered; the static does
    // this on the first call and not again.
    static const QMetaType registered = qDBusRegisterMetaType<Attributes>();
    Q_UNUSED(registered);
    QDBusMessage search = QDBusMessage::createMethodCall(secretsService, QStringLiteral("/org/freedesktop/secrets"),
                                                         QStringLiteral("org.freedesktop.Secret.Service"),
                                                         QStringLiteral("SearchItems"));
    search << QVariant::fromValue(Attributes{{QStringLiteral("server"), service}, {QStringLiteral("user"), account}});
    // The watcher has no parent and deletes itself in the handler, as nothing waits for the
    // renaming.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(search));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [label](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = *call;
        if (reply.isError())
            return;
        // SearchItems returns the unlocked items first and the locked ones second; only the first
        // list is used. Each match gets the label, and the replies are not looked at.
        for (const QDBusObjectPath &item : reply.argumentAt<0>()) {
            QDBusMessage set = QDBusMessage::createMethodCall(secretsService, item.path(),
                                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Set"));
            set << QStringLiteral("org.freedesktop.Secret.Item") << QStringLiteral("Label")
                << QVariant::fromValue(QDBusVariant(label));
            QDBusConnection::sessionBus().asyncCall(set);
        }
    });
}

} // namespace

void InMemorySecretStore::read(const QString &service, const QString &account, QObject *context, ReadCallback done)
{
    // A missing entry stays nullopt, while a stored empty secret comes back as an empty array, so
    // the two can be told apart.
    std::optional<QByteArray> value;
    if (auto it = secrets.constFind({service, account}); it != secrets.constEnd())
        value = it.value();
    // Answer later, as the real service does.
    QMetaObject::invokeMethod(
        context, [done = std::move(done), value] { done(value); }, Qt::QueuedConnection);
}

void InMemorySecretStore::write(const QString &service, const QString &account, const QByteArray &secret,
                                const QString &label, QObject *context, WriteCallback done)
{
    // When writes are refused, an earlier secret and its label stay as they were and the callback
    // gets false.
    if (!refuseWrites) {
        secrets.insert({service, account}, secret);
        labels.insert({service, account}, label);
    }
    if (context && done)
        QMetaObject::invokeMethod(
            context, [done = std::move(done), stored = !refuseWrites] { done(stored); }, Qt::QueuedConnection);
}

void InMemorySecretStore::remove(const QString &service, const QString &account)
{
    secrets.remove({service, account});
    labels.remove({service, account});
}

void KeychainSecretStore::read(const QString &service, const QString &account, QObject *context, ReadCallback done)
{
    auto *job = new QKeychain::ReadPasswordJob(service);
    // Without this fallback the job fails when there is no keychain, instead of storing the secret
    // in plain text.
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->setKey(account);
    QPointer<QObject> guard(context);
    QObject::connect(job, &QKeychain::Job::finished, context, [job, guard, done = std::move(done)] {
        if (!guard)
            return;
        // Any error gives nullopt, so a missing entry and a keychain that could not be read look
        // the same to the caller.
        if (job->error() != QKeychain::NoError)
            done(std::nullopt);
        else
            done(job->binaryData());
    });
    job->start();
}

void KeychainSecretStore::write(const QString &service, const QString &account, const QByteArray &secret,
                                const QString &label, QObject *context, WriteCallback done)
{
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->setKey(account);
    job->setBinaryData(secret);
    QPointer<QObject> guard(context);
    // The job, not the caller's context, is the receiver here: a write whose caller has gone is
    // still labelled, and only the answer is withheld. With the context as receiver, the label
    // would be lost too.
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [job, service, account, label, guard, done = std::move(done)] {
                         const bool stored = job->error() == QKeychain::NoError;
                         if (stored && !label.isEmpty())
                             relabel(service, account, label);
                         if (guard && done) // no context, no answer
                             done(stored);
                     });
    // Started last, once the key, the data and the handler are in place.
    job->start();
}

void KeychainSecretStore::remove(const QString &service, const QString &account)
{
    // The job runs on its own and deletes itself when done; its result is not reported to the
    // caller.
    auto *job = new QKeychain::DeletePasswordJob(service);
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->setKey(account);
    job->start();
}
