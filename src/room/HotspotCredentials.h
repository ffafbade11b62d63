#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class SecretStore;

// The name and password of this machine's hotspot as the user typed them. The name lives in the settings
// ("hotspotSSID"), the password in the secret store.
struct HotspotCredentials
{
    QString ssid;
    QString password;

    bool operator==(const HotspotCredentials &) const = default;

    static inline const QString secretService = QStringLiteral("com.tandemleaf.mac.hotspot");
    static inline const QString secretLabel = QStringLiteral("Tandemleaf for Mac hotspot");
    static inline const QString settingsKey = QStringLiteral("hotspotSSID");

    // The first rule the pair breaks, as the text to show; none when valid. Lengths count what the user sees
    // as characters (grapheme clusters).
    static std::optional<QString> validate(const QString &name, const QString &password);

    // Stores the trimmed name and the password (callers validate first); a previously stored name's secret is
    // deleted. Makes any load still under way return nothing. `done` learns later whether the secret store
    // took the password; it is not called once `context` is gone.
    static void save(SecretStore &store, const QString &name, const QString &password, QObject *context = nullptr,
                     std::function<void(bool stored)> done = {});

    using LoadCallback = std::function<void(std::optional<HotspotCredentials>)>;
    // Reads the stored pair; `done` runs later on the event loop with nothing when either half is missing. It is
    // not called when `context` is gone or when a save or clear happened after this load began: the newer
    // state wins.
    static void load(SecretStore &store, QObject *context, LoadCallback done);

    // Deletes the stored pair. Makes any load still under way return nothing.
    static void clear(SecretStore &store);
};
