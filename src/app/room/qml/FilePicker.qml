import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Window
import Tandemleaf.Kit
import Tandemleaf.RoomScreen

// The file importer: any files, several at once. Reports `finished` once, with the chosen
// file URLs, or with none when cancelled. It opens in the folder of the last pick, else in the
// home folder.
//
// Without a desktop file chooser the dialog is drawn by Qt inside a window; the room window is
// too narrow for its columns, so it gets a window of its own, over the room window, shown only
// when the dialog is drawn there.
Item {
    id: picker

    signal finished(var urls)

    property bool answered: false
    readonly property alias dialog: dialog
    readonly property alias hostWindow: host

    function open() {
        dialog.currentFolder = RoomScreenSupport.pickerFolder()
        dialog.open()
        Qt.callLater(showHostIfDrawnThere)
    }
    function showHostIfDrawnThere() {
        if (!answered && probe.Overlay.overlay && probe.Overlay.overlay.children.length > 0) {
            styleDrawnDialog()
            host.show()
            host.requestActivate()
        }
    }

    // Qt's drawn dialog writes the current row in the highlighted-text colour over a pale tint of
    // the accent (white on light blue), and draws its path bar in a white box whatever the
    // appearance (light text on white in dark mode). The rows take the ink colour instead, and the
    // path bar the text background, with grey chevrons.
    function styleDrawnDialog() {
        const list = findByName(probe.Overlay.overlay, "fileDialogListView")
        if (!list)
            return
        list.palette.highlightedText = Qt.binding(() => AppPalette.inkColor)
        const header = findByName(probe.Overlay.overlay, "dialogTitleBarLabel")
        const bar = header ? Array.from(header.parent.children).find(c => c.upButton !== undefined) : undefined
        if (!bar || !bar.background)
            return
        bar.background.color = Qt.binding(() => AppPalette.textBackground)
        bar.background.border.color = Qt.binding(() => AppPalette.separator)
        bar.palette.button = Qt.binding(() => AppPalette.secondary)
    }
    function findByName(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findByName(item.children[i], name)
            if (found)
                return found
        }
        return null
    }
    function answer(urls) {
        if (answered)
            return
        answered = true
        host.hide()
        if (urls.length > 0)
            RoomScreenSupport.rememberPickerFolder(dialog.currentFolder)
        picker.finished(urls)
    }

    Window {
        id: host
        objectName: "filePickerWindow"
        transientParent: picker.Window.window
        modality: Qt.WindowModal
        title: Qt.application.displayName
        color: AppPalette.windowBackground
        // Room for the names, sizes and dates side by side, within the screen.
        width: Math.min(720, Screen.desktopAvailableWidth - 40)
        height: Math.min(560, Screen.desktopAvailableHeight - 40)
        minimumWidth: 480
        minimumHeight: 360
        onClosing: dialog.reject()
        Item { id: probe; anchors.fill: parent }
    }
    // The dialog's controls in the appearance's colours, as in the room window.
    ControlsPalette { target: host }

    FileDialog {
        id: dialog
        parentWindow: host
        fileMode: FileDialog.OpenFiles
        onAccepted: picker.answer(dialog.selectedFiles)
        onRejected: picker.answer([])
    }
}
