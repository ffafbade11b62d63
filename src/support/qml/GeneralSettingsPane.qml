// The General pane: the appearance tiles and the received-files folder.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit
import Tandemleaf.Support

Flickable {
    id: pane

    // Makes the folder chooser; see FolderChooser.qml for the members it must have.
    property Component folderChooser: null
    // The chooser on screen, null while none is.
    property var chooser: null
    readonly property alias folderRow: folderRow
    readonly property alias chooserFailedAlert: chooserFailed

    contentWidth: width
    contentHeight: column.implicitHeight + 24
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    function selectAppearance(option) {
        // Stored first, then applied to the whole application.
        AppSettings.appAppearance = option
        Appearance.applyAppearance(option)
    }

    function chooseReceivedFolder() {
        if (chooser)
            return
        const component = folderChooser || Qt.createComponent("FolderChooser.qml", Component.PreferSynchronous)
        const made = component.status === Component.Ready
            ? component.createObject(pane, { currentFolder: folderRow.effectiveUrl }) : null
        if (!made) {
            console.warn("folder chooser:", component.errorString())
            chooserFailed.open()
            return
        }
        made.accepted.connect(() => {
            if (made.selectedFolder && made.selectedFolder.toString() !== "")
                folderRow.choose(made.selectedFolder)
        })
        // Each chooser goes once it is closed, however it was closed.
        made.closed.connect(() => {
            pane.chooser = null
            made.destroy()
        })
        made.open()
        if (!made.visible) {
            made.destroy()
            chooserFailed.open()
            return
        }
        chooser = made
    }

    ReceivedFolderRow { id: folderRow }

    SupportAlert {
        id: chooserFailed
        objectName: "chooserFailedAlert"
        title: "Couldn’t open the folder chooser"
        text: "The folder chooser couldn’t be shown, so received files keep going to the folder shown here."
    }

    ColumnLayout {
        id: column
        x: 20
        y: 10
        width: pane.width - 40
        spacing: 18

        FormSection {
            objectName: "appearanceSection"
            Layout.fillWidth: true
            header: "Appearance"
            footer: "System follows your desktop’s light or dark setting."

            Row {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                spacing: 14
                Repeater {
                    model: [
                        { option: "system", title: "System" },
                        { option: "light", title: "Light" },
                        { option: "dark", title: "Dark" },
                    ]
                    delegate: AppearanceTile {
                        required property var modelData
                        objectName: "tile-" + modelData.option
                        option: modelData.option
                        title: modelData.title
                        isSelected: AppSettings.appAppearance === modelData.option
                        onClicked: pane.selectAppearance(modelData.option)
                    }
                }
            }
        }

        FormSection {
            Layout.fillWidth: true
            header: "Received Files"
            footer: "Files sent to this Mac from your phones are saved here. Changing the folder does not move files you have already received."

            RowLayout {
                Layout.fillWidth: true
                spacing: 12

                FolderImage {
                    objectName: "folderIcon"
                    implicitWidth: 34
                    implicitHeight: 34
                    path: folderRow.effectivePath
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    PlainText {
                        objectName: "folderName"
                        Layout.fillWidth: true
                        text: folderRow.folderName
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                    }
                    PlainText {
                        id: pathText
                        objectName: "folderPath"
                        Layout.fillWidth: true
                        text: folderRow.displayPath
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        font.pixelSize: 11
                        color: AppPalette.secondary
                        HoverHandler { id: pathHover }
                        PlainToolTip { visible: pathHover.hovered; text: folderRow.effectivePath }
                    }
                }

                Item { Layout.minimumWidth: 8 }

                Button {
                    objectName: "changeButton"
                    text: "Change…"
                    focusPolicy: Qt.NoFocus
                    onClicked: pane.chooseReceivedFolder()
                }
            }

            RowLayout {
                objectName: "folderWarning"
                visible: folderRow.chosenFolderUnavailable
                Layout.fillWidth: true
                spacing: 6
                Symbol {
                    Layout.alignment: Qt.AlignTop
                    name: "exclamationmark.triangle.fill"
                    size: 12
                    color: AppPalette.orange
                }
                PlainText {
                    Layout.fillWidth: true
                    text: "The folder you chose isn’t available right now, so files are going to the default folder instead."
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: AppPalette.orange
                }
            }

            RowLayout {
                Layout.fillWidth: true
                LinkButton {
                    objectName: "showButton"
                    text: "Show in File Manager"
                    symbol: "arrow.up.forward.app"
                    onClicked: folderRow.showInFileManager()
                }
                Item { Layout.fillWidth: true }
                LinkButton {
                    objectName: "defaultButton"
                    text: "Use Default Folder"
                    enabled: folderRow.customPath !== ""
                    onClicked: folderRow.useDefaultFolder()
                }
            }
        }
    }
}
