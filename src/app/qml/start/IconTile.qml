import QtQuick
import Tandemleaf.Kit

// A symbol on a soft accent tile, at the start of the action rows.
Rectangle {
    property alias symbol: glyph.name
    implicitWidth: 30
    implicitHeight: 30
    radius: 9
    color: Qt.rgba(AppPalette.brandColor.r, AppPalette.brandColor.g, AppPalette.brandColor.b, 0.11)
    Symbol {
        id: glyph
        anchors.centerIn: parent
        size: 15
        color: AppPalette.brandColor
    }
}
