import QtQuick
import QtQuick.Dialogs

// The received-files folder chooser. Any replacement offers the same members:
// currentFolder, selectedFolder, open(), accepted(), rejected().
FolderDialog {
    title: "Choose where received files are saved"
    acceptLabel: "Choose"
}
