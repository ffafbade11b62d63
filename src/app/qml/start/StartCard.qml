import QtQuick
import Tandemleaf.Kit

// The chrome of a start-screen card: rounded fill, a thin inner border and a soft shadow.
Item {
    id: card

    property real radius: 14
    property real fillOpacity: 0.94
    property real borderOpacity: 0.07
    property real shadowOpacity: 0.04
    property real shadowRadius: 10
    property real shadowOffset: 4
    default property alias content: holder.data
    property alias contentItem: holder

    Shadow {
        anchors.fill: fill
        cornerRadius: card.radius
        color: Qt.rgba(0, 0, 0, card.shadowOpacity)
        radius: card.shadowRadius
        verticalOffset: card.shadowOffset
    }
    Rectangle {
        id: fill
        anchors.fill: parent
        radius: card.radius
        color: Qt.rgba(AppPalette.surfaceColor.r, AppPalette.surfaceColor.g, AppPalette.surfaceColor.b,
                       card.fillOpacity)
        border.width: 1
        border.color: Qt.rgba(AppPalette.primary.r, AppPalette.primary.g, AppPalette.primary.b,
                              card.borderOpacity * AppPalette.primary.a)
    }
    Item {
        id: holder
        anchors.fill: parent
    }
}
