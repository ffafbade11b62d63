#pragma once

#include <QFileInfo>
#include <QString>

// True when the app runs confined in a Flatpak sandbox, where it may not switch system networking.
inline bool runningInSandbox()
{
    return !qEnvironmentVariableIsEmpty("FLATPAK_ID") || QFileInfo::exists(QStringLiteral("/.flatpak-info"));
}
