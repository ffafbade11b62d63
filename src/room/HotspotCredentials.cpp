/*
 * Files a hotspot password in the secret store under the hotspot's name, and keeps that name in
 * the settings, so the name has to be known before the password can be found. A load therefore
 * reads the settings first and then asks the store. Saves and clears raise a shared counter, and a
 * load compares it with the value it started from before it reports.
 */
#include "room/HotspotCredentials.h"

#include "platform/SecretStore.h"

#include <QSettings>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace {
// Bumped by every save and clear, so a load that started before one of them is dropped.
quint64 g_generation = 0;

qsizetype graphemeCount(const QString &text)
{
    // A base letter with a combining accent counts as one; empty text gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}
} // namespace

std::optional<QString> HotspotCredentials::validate(const QString &name, const QString &password)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Enter the hotspot name.");
    if (graphemeCount(trimmed) > 32)
        return QStringLiteral("The hotspot name can be at most 32 characters.");
    // Unlike the name, the password is measured untrimmed: eight spaces reach the minimum.
    const qsizetype length = graphemeCount(password);
    if (length < 8)
        return QStringLiteral("The password must be at least 8 characters.");
    if (length > 63)
        return QStringLiteral("The password can be at most 63 characters.");
    return std::nullopt;
}

void HotspotCredentials::save(SecretStore &store, const QString &name, const QString &password, QObject *context,
                              std::function<void(bool stored)> done)
{
    ++g_generation;
    const QString trimmed = name.trimmed();
    QSettings settings;
    const QString previous = settings.value(settingsKey).toString();
    // Done before the setting is overwritten: afterwards nothing would remember the old name, and
    // its secret could no longer be found for deletion.
    if (!previous.isEmpty() && previous != trimmed)
        store.remove(secretService, previous);
    settings.setValue(settingsKey, trimmed);
    store.write(secretService, trimmed, password.toUtf8(), secretLabel, context, std::move(done));
}

void HotspotCredentials::load(SecretStore &store, QObject *context, LoadCallback done)
{
    const QString name = QSettings().value(settingsKey).toString();
    // A load starting at 4 is dropped if a save has made it 5 by the time the answer arrives.
    const quint64 generation = g_generation;
    if (name.isEmpty()) {
        QMetaObject::invokeMethod(
            context,
            [generation, done = std::move(done)] {
                if (generation == g_generation)
                    done(std::nullopt);
            },
            Qt::QueuedConnection);
        return;
    }
    store.read(secretService, name, context,
               [name, generation, done = std::move(done)](std::optional<QByteArray> secret) {
                   if (generation != g_generation)
                       return;
                   if (!secret) {
                       done(std::nullopt);
                       return;
                   }
                   // Stateless, so a sequence cut off at the end counts as an error.
                   QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                   const QString password = decoder.decode(*secret);
                   if (decoder.hasError())
                       done(std::nullopt);
                   else
                       done(HotspotCredentials{name, password});
               });
}

void HotspotCredentials::clear(SecretStore &store)
{
    ++g_generation;
    QSettings settings;
    // Read before the key is removed, since the secret can be addressed only through this name.
    const QString name = settings.value(settingsKey).toString();
    if (!name.isEmpty())
        store.remove(secretService, name);
    settings.remove(settingsKey);
}
