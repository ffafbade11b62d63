import QtQuick
import QtQuick.Controls
import Tandemleaf.Kit

// One selectable appearance: preview and title; the whole tile is the button.
AbstractButton {
    id: tile

    required property string option   // "system", "light" or "dark"
    required property string title
    required property bool isSelected

    focusPolicy: Qt.NoFocus
    padding: 0
    Accessible.role: Accessible.Button
    Accessible.name: title + " appearance"
    Accessible.selected: isSelected

    contentItem: Column {
        spacing: 7

        Item {
            width: 92
            height: 60

            Rectangle {
                y: 1
                width: parent.width
                height: parent.height
                radius: 8
                color: Qt.rgba(0, 0, 0, 0.08)
            }
            MiniWindow {
                anchors.fill: parent
                mode: tile.option
            }
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: "transparent"
                border.width: tile.isSelected ? 2.5 : 1
                border.color: tile.isSelected ? AppPalette.brandColor : Qt.alpha(AppPalette.primary, 0.12)
            }
        }

        PlainText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: tile.title
            font.pixelSize: 12
            font.weight: tile.isSelected ? Font.DemiBold : Font.Normal
            color: tile.isSelected ? AppPalette.primary : AppPalette.secondary
        }
    }
}
