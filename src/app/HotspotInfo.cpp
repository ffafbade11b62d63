/*
 * Answers the start screen's questions about the hotspot by passing each to the room and platform
 * helpers, and raises a revision on every NetworkManager change so that bindings read again.
 */
#include "app/HotspotInfo.h"

#include "bluetooth/sheet/SettingsPanels.h"
#include "platform/NetworkManagerMonitor.h"
#include "room/HotspotController.h"
#include "room/HotspotCredentials.h"

namespace {
HotspotInfo::SettingsOpener &settingsOpener()
{
    // One opener for all instances, made on first use and empty until set.
    static HotspotInfo::SettingsOpener opener;
    return opener;
}
} // namespace

HotspotInfo::HotspotInfo(QObject *parent) : QObject(parent)
{
    connect(NetworkManagerMonitor::shared(), &NetworkManagerMonitor::changed, this, [this] {
        ++m_revision;
        emit changed();
    });
}

bool HotspotInfo::isSharingOn() const
{
    // The leading colons pick the free function; without them the method would call itself.
    return ::isSharingOn();
}

QString HotspotInfo::configuredHotspotName() const
{
    return ::configuredHotspotName().value_or(QString());
}

bool HotspotInfo::onJoinedHotspot(bool preferHotspot) const
{
    const auto address = m_primaryAddress ? m_primaryAddress(preferHotspot) : ::primaryAddress(preferHotspot);
    // No address at all counts as not joined.
    return address && address->kind == NetworkKind::joinedHotspot;
}

QString HotspotInfo::detailsProblem(const QString &name, const QString &password) const
{
    // Only the name is trimmed; spaces around the password are checked as typed.
    return HotspotCredentials::validate(name.trimmed(), password).value_or(QString());
}

bool HotspotInfo::openSharingSettings() const
{
    // The hotspot lives in the desktop's Wi-Fi settings; they are started with an argument list, never a shell.
    if (settingsOpener())
        return settingsOpener()();
    return openSettingsPanel(SettingsPanel::wifi);
}

void HotspotInfo::setSettingsOpener(SettingsOpener opener)
{
    settingsOpener() = std::move(opener);
}
