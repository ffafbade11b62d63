import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit
import Tandemleaf.RoomScreen

// A file message: sender line (incoming), symbol, name and caption, and the progress bar while
// it moves. A click anywhere in its 300-point frame reveals a completed file.
Item {
    id: file

    property bool outgoing
    property var senderName
    property string fileName
    property real size
    property real transferred
    property string fileState
    property var localPath

    signal revealRequested(string state, var localPath)

    readonly property real frameWidth: Math.min(300, width)
    readonly property bool showsSender: !outgoing && typeof senderName === "string" && senderName.length > 0
    readonly property real progress: RoomScreenSupport.progressValue(fileState, transferred, size)
    readonly property color mainColor: outgoing ? AppPalette.white : AppPalette.inkColor

    implicitHeight: card.height

    Rectangle {
        id: card
        objectName: "fileCard"
        x: file.outgoing ? file.width - width : 0
        width: Math.min(file.frameWidth, column.implicitWidth + 24)
        height: column.implicitHeight + 18
        radius: 14
        color: file.outgoing ? AppPalette.brandColor : AppPalette.textBackground

        ColumnLayout {
            id: column
            x: 12
            y: 9
            width: card.width - 24
            spacing: 6

            PlainText {
                objectName: "senderLine"
                visible: file.showsSender
                Layout.fillWidth: true
                Layout.maximumWidth: file.frameWidth - 24
                text: file.showsSender ? file.senderName : ""
                // Marks stacked on a letter of a peer's name stay on this line, as in the lines below.
                clip: true
                // The leading edge, as the file under it, whatever the name's script.
                horizontalAlignment: Text.AlignLeft
                font.pixelSize: 10
                font.weight: Font.DemiBold
                color: AppPalette.secondary
                elide: Text.ElideRight
            }
            RowLayout {
                spacing: 9
                Layout.fillWidth: true
                Symbol {
                    objectName: "fileSymbol"
                    readonly property string symbolName: RoomScreenSupport.fileSymbolName(file.fileName)
                    name: symbolName
                    size: 20
                    color: file.outgoing ? AppPalette.white : AppPalette.brandColor
                }
                ColumnLayout {
                    spacing: 1
                    Layout.fillWidth: true
                    Layout.maximumWidth: file.frameWidth - 24 - 29
                    PlainText {
                        objectName: "fileName"
                        Layout.fillWidth: true
                        text: file.fileName
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: file.mainColor
                        maximumLineCount: 1
                        elide: Text.ElideMiddle
                        clip: true
                    }
                    PlainText {
                        objectName: "fileCaption"
                        Layout.fillWidth: true
                        text: RoomScreenSupport.fileCaption(file.outgoing, file.senderName, file.size, file.fileState)
                        font.pixelSize: 10
                        color: file.outgoing ? Qt.rgba(1, 1, 1, 0.8) : AppPalette.secondary
                        elide: Text.ElideRight
                        clip: true
                    }
                }
            }
            ProgressBar {
                id: bar
                objectName: "fileProgress"
                visible: file.progress >= 0
                Layout.fillWidth: true
                from: 0
                to: 1
                value: Math.max(0, file.progress)
                background: Rectangle {
                    implicitHeight: 4
                    implicitWidth: 120
                    radius: 2
                    color: file.outgoing ? Qt.rgba(1, 1, 1, 0.3)
                                         : Qt.rgba(AppPalette.secondary.r, AppPalette.secondary.g,
                                                   AppPalette.secondary.b, 0.25)
                }
                contentItem: Item {
                    implicitHeight: 4
                    Rectangle {
                        width: bar.visualPosition * parent.width
                        height: parent.height
                        radius: 2
                        color: file.outgoing ? AppPalette.white : AppPalette.brandColor
                    }
                }
            }
        }
    }

    // The whole 300-point frame takes clicks, the empty part beside a narrow card included.
    MouseArea {
        objectName: "fileClickArea"
        x: file.outgoing ? file.width - file.frameWidth : 0
        width: file.frameWidth
        height: card.height
        cursorShape: file.fileState === "completed" && file.localPath ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: file.revealRequested(file.fileState, file.localPath)
    }
}
