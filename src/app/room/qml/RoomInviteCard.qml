import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit
import Tandemleaf.RoomScreen

// The host's invite: the room's QR code, what to do with it, and the address to copy.
Item {
    id: card

    property var qrImage
    property bool hasInvite
    property string address
    // The room's address is gone: no code to scan and no address to copy until one comes back.
    property bool noNetwork: false
    // Whether the card is meant to be on screen; the spinner only runs then.
    property bool active: true

    implicitHeight: content.implicitHeight + 24

    Shadow {
        anchors.fill: parent
        cornerRadius: 16
        color: Qt.rgba(0, 0, 0, 0.05)
        radius: 10
        verticalOffset: 4
    }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: AppPalette.surfaceColor
        border.width: 1
        border.color: Qt.rgba(AppPalette.primary.r, AppPalette.primary.g, AppPalette.primary.b, 0.07)
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 12
        spacing: 14

        // 106 points for the code, or more where that gives a module fewer than two device pixels.
        Rectangle {
            objectName: "qrBox"
            Layout.preferredWidth: Math.max(106, qr.minimumSide) + 12
            Layout.preferredHeight: Layout.preferredWidth
            Layout.alignment: Qt.AlignVCenter
            radius: 12
            color: "white"
            border.width: 1
            border.color: Qt.rgba(0, 0, 0, 0.06)
            QrImage {
                id: qr
                objectName: "qrImage"
                anchors.fill: parent
                anchors.margins: 6
                image: card.qrImage
                visible: hasImage && !card.noNetwork
            }
            NoCodeView {
                anchors.centerIn: parent
                visible: card.noNetwork
                showRetry: false
                maximumTextWidth: qr.width
            }
            BusyIndicator {
                objectName: "qrProgress"
                anchors.centerIn: parent
                width: 32
                height: 32
                visible: !qr.hasImage && !card.noNetwork
                running: visible && card.active
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 6
            PlainText {
                Layout.fillWidth: true
                text: "Invite a device"
                font.pixelSize: 13
                font.bold: true
                color: AppPalette.inkColor
            }
            PlainText {
                Layout.fillWidth: true
                text: "Scan with Tandemleaf on the phone \u2014 it connects by itself."
                font.pixelSize: 11
                color: AppPalette.secondary
                wrapMode: Text.Wrap
            }
            SelectableText {
                objectName: "inviteAddress"
                Layout.fillWidth: true
                visible: card.hasInvite && card.address.length > 0 && !card.noNetwork
                text: card.address
                font.family: "monospace"
                font.pixelSize: 11
                color: AppPalette.secondary
            }
        }
    }
}
