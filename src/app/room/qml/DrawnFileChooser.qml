import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Tandemleaf.Kit
import Tandemleaf.RoomScreen

// The file chooser we draw ourselves where the desktop has none: any files, several at once. A click
// chooses one file, Ctrl-click adds or removes one, Shift-click takes every file from the last
// clicked one, Ctrl+A all of them; the arrow keys do the same with Shift and Ctrl. Folders are
// opened (double-click or Return), never chosen. Tab goes round the list, the way up, Cancel and Open.
FocusScope {
    id: chooser
    objectName: "drawnFileChooser"

    property url currentFolder
    // How many files are chosen.
    readonly property int chosenCount: choice.count
    // Where a Shift-click or Shift-arrow range starts.
    property int anchorRow: -1

    // The chosen files in the folder's order.
    signal accepted(var urls)
    signal rejected()

    function selectOnly(row) {
        choice.chooseOnly(row)
        anchorRow = row
    }
    function toggle(row) {
        if (!choice.isFile(row))
            return
        choice.toggle(row)
        anchorRow = row
    }
    // The files between the anchor and row, added to the choice or in its place.
    function selectRange(row, add) {
        choice.chooseRange(anchorRow >= 0 ? anchorRow : row, row, add)
    }
    function selectAll() { choice.chooseAll() }
    // The chosen files that are listed, in the folder's order.
    function chosenUrls() { return choice.urls() }
    function clickRow(row, modifiers) {
        if (modifiers & Qt.ShiftModifier)
            selectRange(row, modifiers & Qt.ControlModifier)
        else if (modifiers & Qt.ControlModifier)
            toggle(row)
        else
            selectOnly(row)
        list.currentIndex = row
        list.forceActiveFocus()
        list.keyboardMark = false
    }
    function moveTo(row, modifiers) {
        if (folderModel.count === 0)
            return
        row = Math.max(0, Math.min(folderModel.count - 1, row))
        if (modifiers & Qt.ShiftModifier)
            selectRange(row, false)
        else if (!(modifiers & Qt.ControlModifier))
            selectOnly(row)
        list.currentIndex = row
        list.positionViewAtIndex(row, ListView.Contain)
    }
    function activate(row) {
        if (row < 0 || row >= folderModel.count)
            return
        if (folderModel.isFolder(row))
            currentFolder = folderModel.get(row, "fileUrl")
        else if (choice.has(choice.pathAt(row)))
            accept()
    }
    // The enclosing folder's URL, "" at the root.
    readonly property string parentUrl: {
        const text = String(currentFolder).replace(/\/+$/, "")
        const cut = text.lastIndexOf("/")
        return text.startsWith("file:///") && cut >= 7 ? (cut === 7 ? "file:///" : text.substring(0, cut)) : ""
    }
    function goUp() {
        if (parentUrl !== "")
            currentFolder = parentUrl
    }
    function accept() {
        const urls = chosenUrls()
        if (urls.length > 0)
            accepted(urls)
    }

    onCurrentFolderChanged: {
        choice.clear()
        anchorRow = -1
        list.currentIndex = -1
    }
    // Escape cancels wherever the keyboard is in the chooser.
    Keys.onEscapePressed: rejected()

    FolderListModel {
        id: folderModel
        folder: chooser.currentFolder
        showDirsFirst: true
        showDotAndDotDot: false
        showHidden: false
        sortCaseSensitive: false
    }
    FileChoice {
        id: choice
        model: folderModel
    }

    Rectangle {
        anchors.fill: parent
        color: AppPalette.windowBackground
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The folder shown, and the way up.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 44
            color: AppPalette.barBackground

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 14
                spacing: 8

                AbstractButton {
                    id: upButton
                    objectName: "folderUpButton"
                    implicitWidth: 28
                    implicitHeight: 28
                    focusPolicy: Qt.TabFocus
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    enabled: chooser.parentUrl !== ""
                    opacity: enabled ? 1 : 0.4
                    Accessible.name: "Enclosing folder"
                    background: Rectangle {
                        radius: 14
                        color: Qt.rgba(AppPalette.brandColor.r, AppPalette.brandColor.g, AppPalette.brandColor.b,
                                       upButton.down ? 0.22 : 0.12)
                    }
                    contentItem: Symbol {
                        name: "arrow.up"
                        size: 15
                        color: AppPalette.brandColor
                    }
                    onClicked: chooser.goUp()
                    FocusRing { shapeRadius: 14 }
                }
                Text {
                    objectName: "folderPath"
                    Layout.fillWidth: true
                    text: String(chooser.currentFolder).startsWith("file://")
                          ? decodeURIComponent(String(chooser.currentFolder).substring(7)) : String(chooser.currentFolder)
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: AppPalette.inkColor
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: AppPalette.separator
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: AppPalette.textBackground

            ListView {
                id: list
                objectName: "fileList"
                anchors.fill: parent
                clip: true
                focus: true
                // Tab comes back here from the buttons, so the keys can choose again.
                activeFocusOnTab: true
                currentIndex: -1
                // Shows where the keys act, as the buttons' rings do: from the keyboard, never after a click.
                property bool keyboardMark: true
                readonly property bool marked: activeFocus && keyboardMark
                onActiveFocusChanged: if (activeFocus) keyboardMark = true
                boundsBehavior: Flickable.StopAtBounds
                keyNavigationEnabled: false
                model: folderModel
                ScrollBar.vertical: ScrollBar {}

                delegate: Rectangle {
                    id: row
                    objectName: "fileRow"
                    required property int index
                    required property string fileName
                    required property string filePath
                    required property bool fileIsDir
                    required property var fileSize
                    required property date fileModified
                    readonly property bool selected: !fileIsDir && choice.revision >= 0 && choice.has(filePath)
                    readonly property color textColor: AppPalette.inkColor

                    width: ListView.view.width
                    height: 30
                    // A tint of the accent under ink, which reads in both appearances.
                    color: selected ? Qt.tint(AppPalette.textBackground,
                                              Qt.rgba(AppPalette.brandColor.r, AppPalette.brandColor.g,
                                                      AppPalette.brandColor.b, 0.22))
                                    : "transparent"

                    InsetFocusMark {
                        objectName: "rowFocusMark"
                        visible: row.ListView.isCurrentItem && list.marked
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 16
                        spacing: 8

                        Symbol {
                            name: row.fileIsDir ? "folder" : RoomScreenSupport.fileSymbolName(row.fileName)
                            size: 16
                            color: AppPalette.brandColor
                        }
                        Text {
                            objectName: "rowName"
                            Layout.fillWidth: true
                            text: row.fileName
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font.pixelSize: 13
                            color: row.textColor
                        }
                        Text {
                            Layout.preferredWidth: 80
                            horizontalAlignment: Text.AlignRight
                            text: row.fileIsDir ? "" : RoomScreenSupport.byteCount(row.fileSize)
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: row.textColor
                        }
                        Text {
                            Layout.preferredWidth: 130
                            horizontalAlignment: Text.AlignRight
                            text: row.fileModified.toLocaleString(Qt.locale(), Locale.ShortFormat)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 11
                            color: row.textColor
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: mouse => chooser.clickRow(row.index, mouse.modifiers)
                        onDoubleClicked: chooser.activate(row.index)
                    }
                }

                Keys.onPressed: event => {
                    const ctrl = event.modifiers & Qt.ControlModifier
                    if (event.key === Qt.Key_Down || event.key === Qt.Key_Up) {
                        if ((event.modifiers & Qt.AltModifier) && event.key === Qt.Key_Up)
                            chooser.goUp()
                        else
                            chooser.moveTo(currentIndex + (event.key === Qt.Key_Down ? 1 : -1), event.modifiers)
                    } else if (event.key === Qt.Key_Space && ctrl) {
                        chooser.toggle(currentIndex)
                    } else if (event.key === Qt.Key_A && ctrl) {
                        chooser.selectAll()
                    } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        if (currentIndex >= 0 && folderModel.isFolder(currentIndex))
                            chooser.activate(currentIndex)
                        else
                            chooser.accept()
                    } else if (event.key === Qt.Key_Backspace) {
                        chooser.goUp()
                    } else {
                        return
                    }
                    keyboardMark = true
                    event.accepted = true
                }
            }
            // With no current row (a folder just opened) the list itself carries the mark.
            InsetFocusMark {
                objectName: "listFocusMark"
                visible: list.marked && list.currentIndex < 0
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: AppPalette.separator
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 10

            Text {
                objectName: "choiceCount"
                Layout.fillWidth: true
                text: chooser.chosenCount === 0 ? ""
                      : chooser.chosenCount === 1 ? "1 file chosen"
                      : chooser.chosenCount + " files chosen"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: AppPalette.secondary
            }
            ChooserButton {
                objectName: "cancelButton"
                text: "Cancel"
                onClicked: chooser.rejected()
            }
            ChooserButton {
                objectName: "openButton"
                text: "Open"
                highlighted: true
                enabled: chooser.chosenCount > 0
                onClicked: chooser.accept()
            }
        }
    }

    // Return and Enter press the focused button, as Space does.
    // The keyboard's mark on the list or a row: drawn inside, so the list's edges do not cut it, and clear of the
    // chosen tint.
    component InsetFocusMark: Rectangle {
        anchors.fill: parent
        anchors.margins: 1
        radius: 4
        color: "transparent"
        border.width: 2
        border.color: AppPalette.brandColor
    }
    component ChooserButton: PushButton {
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
    }
}
