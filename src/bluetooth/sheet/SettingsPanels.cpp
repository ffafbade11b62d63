/*
 * Finds and starts the settings program that fits the current desktop. The session's desktop names
 * are matched in order against a fixed table, and the first program found installed is launched
 * with its arguments. Lookup is separate from launching and takes the program finder as a
 * parameter, so it can run without touching the system.
 */
#include "bluetooth/sheet/SettingsPanels.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {

struct Candidate
{
    const char *program;
    QStringList arguments;
};

// Settings programs by desktop, in order of preference. A desktop missing from a panel's list has no such panel.
QList<Candidate> candidates(SettingsPanel panel, const QString &desktop)
{
    switch (panel) {
    case SettingsPanel::wifi:
        if (desktop == QLatin1String("gnome") || desktop == QLatin1String("unity") || desktop == QLatin1String("budgie"))
            return {{"gnome-control-center", {QStringLiteral("wifi")}}};
        if (desktop == QLatin1String("kde")) {
            // The second entry is tried only when the first program isn't installed.
            return {{"systemsettings", {QStringLiteral("kcm_networkmanagement")}},
                    {"systemsettings5", {QStringLiteral("kcm_networkmanagement")}}};
        }
        if (desktop == QLatin1String("x-cinnamon") || desktop == QLatin1String("cinnamon"))
            return {{"cinnamon-settings", {QStringLiteral("network")}}};
        return {};
    }
    return {};
}

} // namespace

std::optional<PanelCommand> settingsPanelCommand(SettingsPanel panel, const QStringList &desktops,
                                                 const std::function<QString(const QString &)> &findProgram)
{
    // Entries are compared trimmed and in lower case, and one without candidates is passed over:
    // for "ubuntu:GNOME", "ubuntu" yields nothing and "gnome" then yields gnome-control-center
    // with "wifi".
    for (const QString &entry : desktops) {
        for (const Candidate &candidate : candidates(panel, entry.trimmed().toLower())) {
            const QString path = findProgram(QString::fromLatin1(candidate.program));
            if (!path.isEmpty())
                return PanelCommand{path, candidate.arguments};
        }
    }
    return std::nullopt;
}

bool openSettingsPanel(SettingsPanel panel)
{
    // Inside a sandbox the host's settings programs are out of reach.
    if (qEnvironmentVariableIsSet("FLATPAK_ID") || QFile::exists(QStringLiteral("/.flatpak-info")))
        return false;
    // An unset or empty variable gives an empty list, hence no command and false.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const auto command = settingsPanelCommand(panel, desktops, [](const QString &name) {
        return QStandardPaths::findExecutable(name);
    });
    if (!command)
        return false;
    // The program runs on independently of this process; true means it was started, not that the
    // panel appeared.
    return QProcess::startDetached(command->program, command->arguments);
}
