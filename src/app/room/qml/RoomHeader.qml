import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Tandemleaf.Kit

// The room badge, the title and status line, the host's invite toggle and the leave button.
Item {
    id: header

    property bool isHost
    property bool othersPresent
    property string statusText
    property bool showInvite

    signal toggleInvite()
    signal askToLeave()

    implicitHeight: row.implicitHeight + 22

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 10
        spacing: 12

        // The badge: a circle with a diagonal gradient from the accent colour to indigo.
        Item {
            objectName: "roomBadge"
            implicitWidth: 38
            implicitHeight: 38
            Shape {
                anchors.fill: parent
                antialiasing: true
                ShapePath {
                    strokeWidth: -1
                    fillGradient: LinearGradient {
                        x1: 0; y1: 0; x2: 38; y2: 38
                        GradientStop { position: 0; color: AppPalette.brandColor }
                        GradientStop { position: 1; color: Qt.rgba(0.36, 0.28, 0.95, 1) }
                    }
                    PathAngleArc { centerX: 19; centerY: 19; radiusX: 19; radiusY: 19; startAngle: 0; sweepAngle: 360 }
                }
            }
            Symbol {
                anchors.centerIn: parent
                name: "person.3.fill"
                size: 18
                color: AppPalette.white
            }
        }

        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Layout.minimumWidth: 8
            PlainText {
                objectName: "roomTitle"
                Layout.fillWidth: true
                text: header.isHost ? "Your sharing room" : "Sharing room"
                font.pixelSize: 15
                font.bold: true
                color: AppPalette.inkColor
                elide: Text.ElideRight
            }
            RowLayout {
                spacing: 5
                Rectangle {
                    objectName: "statusDot"
                    implicitWidth: 6
                    implicitHeight: 6
                    radius: 3
                    color: header.othersPresent ? AppPalette.green : AppPalette.orange
                }
                PlainText {
                    objectName: "statusText"
                    Layout.fillWidth: true
                    text: header.statusText
                    font.pixelSize: 11
                    color: AppPalette.secondary
                    elide: Text.ElideRight
                }
            }
        }

        HeaderButton {
            objectName: "inviteToggle"
            visible: header.isHost
            symbol: header.showInvite ? "xmark" : "qrcode"
            tint: AppPalette.brandColor
            help: header.showInvite ? "Hide the invite code" : "Invite a device"
            onClicked: header.toggleInvite()
        }
        HeaderButton {
            objectName: "leaveButton"
            symbol: "rectangle.portrait.and.arrow.right"
            tint: AppPalette.red
            help: header.isHost ? "Close Room" : "Leave Room"
            onClicked: header.askToLeave()
        }
    }
}
