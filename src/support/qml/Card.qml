import QtQuick
import Tandemleaf.Kit

// The card background of the support pages: surface colour, hairline border, soft shadow.
Item {
    id: card
    property real radius: 16
    property color fill: AppPalette.surfaceColor
    property real shadowOpacity: 0.04

    Shadow {
        anchors.fill: parent
        cornerRadius: card.radius
        color: Qt.rgba(0, 0, 0, card.shadowOpacity)
        radius: 8
        verticalOffset: 3
    }
    Rectangle {
        anchors.fill: parent
        radius: card.radius
        color: card.fill
        border.width: 1
        border.color: Qt.alpha(AppPalette.primary, 0.07)
    }
}
