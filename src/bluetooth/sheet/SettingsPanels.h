#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The desktop settings panels the app sends the user to. Wi-Fi is the only one: what reading network names needs
// on Linux (NetworkManager managing the Wi-Fi device) is set there too, so it stands in for location privacy.
enum class SettingsPanel { wifi };

// A program and its arguments; always started directly, never through a shell.
struct PanelCommand
{
    QString program;
    QStringList arguments;
    bool operator==(const PanelCommand &) const = default;
};

// The command that opens `panel` on `desktops` (the entries of XDG_CURRENT_DESKTOP) when that desktop has such
// a panel. `findProgram` returns the full path of an installed program, or an empty string.
std::optional<PanelCommand> settingsPanelCommand(SettingsPanel panel, const QStringList &desktops,
                                                 const std::function<QString(const QString &)> &findProgram);

// Opens the panel on this session's desktop; false when there is none or it could not be started.
bool openSettingsPanel(SettingsPanel panel);
