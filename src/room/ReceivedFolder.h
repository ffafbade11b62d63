#pragma once

#include <QString>
#include <optional>

// The folder received files are written into: the user's choice when it is a writable folder, else
// "Brevalune" in the Downloads folder. Kept in QSettings as "receivedFilesFolder" (the path) and
// "receivedFilesFolderBookmark" (the path's UTF-8 bytes, resolved once per distinct value). Callable from
// any thread. Paths are absolute, without a trailing separator.

QString receivedFilesDirectory();
// Stores the choice; an empty path (or nothing) clears it and the default folder is used again.
void setReceivedFolder(const std::optional<QString> &folder);
// The chosen folder as the settings hold it, resolved through its bookmark; nothing when no choice is
// stored or the bookmark no longer resolves.
std::optional<QString> storedReceivedFolder();
QString defaultReceivedFolder();
