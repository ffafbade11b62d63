import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit

// What the conversation shows before its first entry.
Item {
    id: empty

    property bool isHost
    property bool othersPresent
    property bool showInviteButton

    signal showInviteCode()

    implicitHeight: column.implicitHeight + 50

    ColumnLayout {
        id: column
        y: 50
        width: parent.width
        spacing: 10

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 120
            implicitHeight: 120
            radius: 60
            color: Qt.rgba(AppPalette.brandColor.r, AppPalette.brandColor.g, AppPalette.brandColor.b, 0.06)
            Rectangle {
                anchors.centerIn: parent
                width: 84
                height: 84
                radius: 42
                color: Qt.rgba(AppPalette.brandColor.r, AppPalette.brandColor.g, AppPalette.brandColor.b, 0.10)
                Symbol {
                    objectName: "emptySymbol"
                    anchors.centerIn: parent
                    name: empty.othersPresent ? "bubble.left.and.bubble.right.fill" : "person.2.wave.2.fill"
                    size: 32
                    color: AppPalette.brandColor
                }
            }
        }
        PlainText {
            objectName: "emptyTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: empty.othersPresent ? "Say hello" : "Waiting for devices to join"
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: AppPalette.inkColor
        }
        PlainText {
            objectName: "emptySubtitle"
            Layout.fillWidth: true
            Layout.leftMargin: 30
            Layout.rightMargin: 30
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: empty.othersPresent ? "Send a message or drop in files \u2014 everyone here gets them."
                                      : empty.isHost ? "Invite a phone to start chatting and swapping files."
                                                     : "Messages and files shared in this room appear here."
            font.pixelSize: 12
            color: AppPalette.secondary
        }
        AbstractButton {
            id: showCode
            objectName: "showInviteCodeButton"
            focusPolicy: Qt.TabFocus
            visible: empty.showInviteButton
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            implicitWidth: label.implicitWidth + 28
            implicitHeight: label.implicitHeight + 14
            background: Rectangle {
                radius: height / 2
                color: AppPalette.brandColor
                opacity: showCode.down ? 0.85 : 1
            }
            contentItem: Item {
                Row {
                    id: label
                    anchors.centerIn: parent
                    spacing: 5
                    Symbol {
                        name: "qrcode"
                        size: 14
                        color: AppPalette.white
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    PlainText {
                        text: "Show invite code"
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: AppPalette.white
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
            onClicked: empty.showInviteCode()
        }
    }
}
