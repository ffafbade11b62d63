import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit

// A topic of the contact form; the selected one is drawn in the accent colour.
AbstractButton {
    id: chip
    property string topic
    property string symbol
    property bool selected: false

    focusPolicy: Qt.NoFocus
    leftPadding: 11
    rightPadding: 11
    topPadding: 8
    bottomPadding: 8

    readonly property color contentColor: selected ? "white" : Qt.alpha(AppPalette.inkColor, 0.85)

    background: Rectangle {
        radius: 10
        color: chip.selected ? AppPalette.brandColor : Qt.alpha(AppPalette.primary, 0.05)
        Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }
    }
    contentItem: RowLayout {
        spacing: 7
        Symbol { name: chip.symbol; size: 12; color: chip.contentColor }
        PlainText {
            text: chip.topic
            font.pixelSize: 12
            font.weight: Font.DemiBold
            maximumLineCount: 1
            elide: Text.ElideRight
            Layout.fillWidth: true
            color: chip.contentColor
        }
    }
}
