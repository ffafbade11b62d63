import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Tandemleaf.Kit
import Tandemleaf.RoomScreen

// The file importer: any files, several at once. Reports `finished` once, with the chosen file
// URLs, or with none when cancelled. It opens in the folder of the last pick, else in the home
// folder.
//
// The desktop's own chooser is used where the desktop offers one; otherwise we draw one in a
// window of its own over the room window (the room window is too narrow for its columns), shown
// only then.
Item {
    id: picker

    signal finished(var urls)

    property bool answered: false
    readonly property alias hostWindow: host
    readonly property alias chooser: drawn

    function open() {
        drawn.currentFolder = RoomScreenSupport.pickerFolder()
        desktop.open(picker.Window.window, drawn.currentFolder)
    }
    function showDrawn() {
        if (answered)
            return
        host.show()
        host.requestActivate()
        drawn.forceActiveFocus()
    }
    function answer(urls, folder) {
        if (answered)
            return
        answered = true
        desktop.close()
        if (host.visible) {
            host.hide()
            // The keyboard goes back to the room.
            if (picker.Window.window)
                picker.Window.window.requestActivate()
        }
        if (urls.length > 0)
            RoomScreenSupport.rememberPickerFolder(folder)
        picker.finished(urls)
    }
    // The folder of a file URL.
    function folderOf(url) {
        const text = String(url)
        return text.substring(0, text.lastIndexOf("/"))
    }

    DesktopFileChooser {
        id: desktop
        onChosen: urls => picker.answer(urls, picker.folderOf(urls[0]))
        onCancelled: picker.answer([], "")
        onUnavailable: picker.showDrawn()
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
        onClosing: picker.answer([], "")

        DrawnFileChooser {
            id: drawn
            anchors.fill: parent
            focus: true
            onAccepted: urls => picker.answer(urls, drawn.currentFolder)
            onRejected: picker.answer([], "")
        }
    }
    // The window's controls in the appearance's colours, as in the room window.
    ControlsPalette { target: host }
}
