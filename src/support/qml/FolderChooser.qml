// The received-files folder chooser: a panel over the window that lists folders, can make a new
// one, and confirms with "Choose". Any replacement offers the same members: currentFolder,
// selectedFolder, open(), visible, accepted(), closed().
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit
import Tandemleaf.Support

Dialog {
    id: chooser

    // The folder whose subfolders are listed; the panel starts in it.
    property url currentFolder
    // Set when the user presses "Choose": the picked subfolder, else the listed folder.
    property url selectedFolder
    // The picked subfolder's path, empty for none. Held by its path, not its row: the listing
    // changes under the user (a folder appears before it, or goes away).
    property string picked
    readonly property bool hasPick: picked !== ""

    readonly property alias folders: folders
    readonly property alias list: list
    readonly property alias nameField: nameField

    objectName: "folderChooser"
    title: "Choose where received files are saved"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 32, 520) : 400
    height: parent ? Math.min(parent.height - 64, 560) : 480
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 0

    // Lists `folder` (a URL); the keys go to the list again, also after naming a new folder.
    function openFolder(folder) {
        currentFolder = folder
        picked = ""
        naming = false
        error = ""
        list.forceActiveFocus()
    }
    function openPath(path) {
        openFolder(SupportDesktop.fileUrl(path))
    }
    function choose() {
        const pickedUrl = SupportDesktop.fileUrl(picked)
        if (hasPick && !SupportDesktop.isFolder(pickedUrl)) {
            // Gone before the listing caught up: nothing the user picked is left to choose.
            picked = ""
            return
        }
        // The folder listed went away too: there is nothing to choose until the user goes elsewhere.
        if (!hasPick && !SupportDesktop.isFolder(currentFolder))
            return
        selectedFolder = hasPick ? pickedUrl : currentFolder
        accept()
    }

    function pickedRow() {
        return hasPick ? folders.indexOf(picked) : -1
    }
    function pickRow(row) {
        if (row < 0 || row >= folders.count)
            return
        picked = folders.pathAt(row)
        list.positionViewAtIndex(row, ListView.Contain)
    }
    // Arrow keys: the next or previous folder; from no pick, the first or the last.
    function movePick(step) {
        const row = pickedRow()
        pickRow(row < 0 ? (step > 0 ? 0 : folders.count - 1) : Math.max(0, Math.min(folders.count - 1, row + step)))
    }
    function enterPicked() {
        if (hasPick)
            openPath(picked)
    }
    function goUp() {
        if (folders.parentPath !== "")
            openPath(folders.parentPath)
    }
    // A picked folder that left the listing is no longer picked.
    function dropVanishedPick() {
        if (hasPick && !folders.loading && pickedRow() < 0)
            picked = ""
    }

    property bool naming: false
    property string error: ""

    function startNewFolder() {
        error = ""
        naming = true
        nameField.text = "New Folder"
        nameField.selectAll()
        nameField.forceActiveFocus()
    }
    function createFolder() {
        const result = SupportDesktop.createFolder(currentFolder, nameField.text)
        if (result.error) {
            error = result.error
            return
        }
        // The new folder is the one the user wants: go into it, so "Choose" takes it.
        openFolder(result.url)
    }

    // Listed from the local path itself: a URL made from it would read '#' or '?' in a name as
    // the start of a fragment or query.
    SubfolderModel {
        id: folders
        path: SupportDesktop.localPath(chooser.currentFolder)
        onCountChanged: chooser.dropVanishedPick()
        onLoadingChanged: chooser.dropVanishedPick()
    }

    header: ColumnLayout {
        spacing: 8
        PlainText {
            Layout.fillWidth: true
            Layout.topMargin: 14
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: chooser.title
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 16
            Layout.bottomMargin: 6
            spacing: 6
            ToolButton {
                objectName: "upButton"
                enabled: folders.parentPath !== ""
                focusPolicy: Qt.NoFocus
                onClicked: chooser.goUp()
                contentItem: Symbol { name: "arrow.up"; size: 13; color: AppPalette.brandColor; opacity: parent.enabled ? 1 : 0.4 }
                PlainToolTip { visible: parent.hovered; text: "Enclosing Folder" }
            }
            FolderImage {
                implicitWidth: 20
                implicitHeight: 20
                path: SupportDesktop.localPath(chooser.currentFolder)
            }
            PlainText {
                objectName: "currentPath"
                Layout.fillWidth: true
                text: SupportDesktop.localPath(chooser.currentFolder)
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.pixelSize: 12
                color: AppPalette.secondary
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.alpha(AppPalette.primary, 0.1) }
    }

    contentItem: ColumnLayout {
        spacing: 0
        ListView {
            id: list
            objectName: "folderList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: folders
            boundsBehavior: Flickable.StopAtBounds
            // The list takes the keys first: arrows move the pick, Return goes into the picked
            // folder, Backspace or Alt+Up goes up.
            focus: true
            activeFocusOnTab: true
            keyNavigationEnabled: false
            Keys.onUpPressed: event => {
                if (event.modifiers & Qt.AltModifier)
                    chooser.goUp()
                else
                    chooser.movePick(-1)
            }
            Keys.onDownPressed: chooser.movePick(1)
            Keys.onReturnPressed: chooser.enterPicked()
            Keys.onEnterPressed: chooser.enterPicked()
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Backspace) {
                    chooser.goUp()
                    event.accepted = true
                }
            }
            ScrollBar.vertical: ScrollBar {}
            delegate: ItemDelegate {
                id: row
                required property int index
                required property string fileName
                required property string filePath
                objectName: "folder-" + fileName
                width: list.width
                highlighted: filePath === chooser.picked
                focusPolicy: Qt.NoFocus
                onClicked: {
                    chooser.picked = filePath
                    list.forceActiveFocus()
                }
                onDoubleClicked: chooser.openPath(filePath)
                // The pick is an accent tint in both appearances (the style's own highlight is
                // white on the light panel and grey on the dark one); the name keeps the text colour.
                background: Rectangle {
                    objectName: "rowBackground"
                    color: row.highlighted ? Qt.alpha(AppPalette.brandColor, AppPalette.dark ? 0.34 : 0.18)
                         : row.down ? Qt.alpha(AppPalette.primary, 0.06) : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 8
                    FolderImage {
                        implicitWidth: 18
                        implicitHeight: 18
                        path: row.filePath
                    }
                    PlainText {
                        objectName: "rowName"
                        Layout.fillWidth: true
                        text: row.fileName
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        font.weight: row.highlighted ? Font.DemiBold : Font.Normal
                        color: AppPalette.primary
                    }
                }
            }
            PlainText {
                objectName: "noFolders"
                anchors.centerIn: parent
                visible: !folders.loading && folders.count === 0
                text: folders.readable ? "No folders inside" : "This folder can’t be read"
                font.pixelSize: 12
                color: AppPalette.tertiary
            }
        }

        // Naming a new folder.
        ColumnLayout {
            visible: chooser.naming
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                TextField {
                    id: nameField
                    objectName: "newFolderName"
                    Layout.fillWidth: true
                    placeholderText: "Folder name"
                    selectByMouse: true
                    onAccepted: chooser.createFolder()
                }
                ChooserButton {
                    objectName: "createButton"
                    text: "Create"
                    enabled: nameField.text.trim() !== ""
                    onClicked: chooser.createFolder()
                }
            }
            PlainText {
                objectName: "newFolderError"
                Layout.fillWidth: true
                visible: chooser.error !== ""
                text: chooser.error
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: AppPalette.red
            }
        }
    }

    footer: Item {
        implicitHeight: buttons.implicitHeight + 24
        Rectangle { width: parent.width; height: 1; color: Qt.alpha(AppPalette.primary, 0.1) }
        RowLayout {
            id: buttons
            anchors.fill: parent
            anchors.margins: 12
            spacing: 8
            ChooserButton {
                objectName: "newFolderButton"
                text: "New Folder"
                onClicked: chooser.startNewFolder()
            }
            Item { Layout.fillWidth: true }
            ChooserButton {
                objectName: "cancelButton"
                text: "Cancel"
                onClicked: chooser.reject()
            }
            ChooserButton {
                objectName: "chooseButton"
                text: "Choose"
                highlighted: true
                palette.dark: AppPalette.brandColor
                palette.brightText: "white"
                onClicked: chooser.choose()
            }
        }
    }

    // Tab reaches it and the ring shows it; Return and Enter press it, as Space does.
    component ChooserButton: Button {
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        FocusRing {}
    }
}
