import QtQuick
import QtQuick.Dialogs

// The file importer: any files, several at once. Reports `finished` once, with the chosen
// file URLs, or with none when cancelled.
Item {
    id: picker

    signal finished(var urls)

    function open() { dialog.open() }

    FileDialog {
        id: dialog
        fileMode: FileDialog.OpenFiles
        onAccepted: picker.finished(dialog.selectedFiles)
        onRejected: picker.finished([])
    }
}
