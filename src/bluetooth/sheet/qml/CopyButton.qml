import QtQuick
import QtQuick.Controls
import Tandemleaf.Kit
import Tandemleaf.Pairing
import "SheetColors.js" as SheetColors

// A small capsule that copies `value` and confirms with "Copied" for 1.5 s.
AbstractButton {
    id: root

    property string value
    // Names the value in the tooltip ("Network", "Password").
    property string label
    property bool copied: false

    readonly property color tone: copied ? AppPalette.green : AppPalette.brandColor

    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    leftPadding: 9
    rightPadding: 9
    topPadding: 5
    bottomPadding: 5

    contentItem: Row {
        spacing: 4
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: root.copied ? "checkmark" : "doc.on.doc"
            size: 11
            color: root.tone
        }
        PlainText {
            objectName: "caption"
            anchors.verticalCenter: parent.verticalCenter
            text: root.copied ? "Copied" : "Copy"
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: root.tone
        }
    }

    background: Rectangle {
        radius: height / 2
        color: SheetColors.fade(root.tone, 0.1)
    }

    FocusRing { shapeRadius: root.height / 2 }

    PlainToolTip {
        visible: root.hovered
        text: "Copy " + root.label.toLowerCase()
    }

    // Every press schedules its own reset; a later press does not put off an earlier one.
    Component {
        id: resetLater
        Timer {
            interval: 1500
            running: true
            onTriggered: {
                root.copied = false
                destroy()
            }
        }
    }

    onClicked: {
        PairingSheetSupport.copyText(root.value)
        root.copied = true
        resetLater.createObject(root)
    }

    Accessible.name: "Copy " + root.label.toLowerCase()
}
