#pragma once

#include "room/LocalAddresses.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// What the start screen asks of this machine's hotspot. Every read is fresh; `revision` moves
// whenever NetworkManager's state changes, so bindings that read it follow the hotspot live.
class HotspotInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool sharingOn READ isSharingOn NOTIFY changed)
    Q_PROPERTY(int revision READ revision NOTIFY changed)

public:
    using PrimaryAddressReader = std::function<std::optional<PrimaryAddress>(bool preferHotspot)>;
    using SettingsOpener = std::function<bool()>;

    // Follows the shared NetworkManager monitor.
    explicit HotspotInfo(QObject *parent = nullptr);

    int revision() const { return m_revision; }

    Q_INVOKABLE bool isSharingOn() const;
    // The hotspot name set in the desktop's network settings; empty when there is none.
    Q_INVOKABLE QString configuredHotspotName() const;
    // This machine's main address is on a phone's hotspot.
    Q_INVOKABLE bool onJoinedHotspot(bool preferHotspot) const;
    // The text of the first rule the name and password break; empty when both are valid.
    Q_INVOKABLE QString detailsProblem(const QString &name, const QString &password) const;
    // The name as it is saved: white space and line breaks gone from both ends.
    Q_INVOKABLE QString trimmedName(const QString &name) const { return name.trimmed(); }
    // Opens the desktop's network settings, where its hotspot is set up; false when it could not.
    Q_INVOKABLE bool openSharingSettings() const;

    // Tests read addresses and open settings through these; empty ones restore the machine's.
    void setPrimaryAddressReader(PrimaryAddressReader reader) { m_primaryAddress = std::move(reader); }
    static void setSettingsOpener(SettingsOpener opener);

signals:
    void changed();

private:
    PrimaryAddressReader m_primaryAddress;
    int m_revision = 0;
};
