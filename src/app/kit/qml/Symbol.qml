import QtQuick
import Tandemleaf.Kit

// One symbol of the icon font, by name ("qrcode", "gearshape"). `size` is the glyph's height
// in pixels; the colour follows `color` like any text.
Text {
    id: root

    property string name
    property real size: 13

    font.family: Symbols.fontFamily
    font.pixelSize: Math.max(1, Math.round(root.size))
    text: Symbols.glyph(root.name)
    textFormat: Text.PlainText
    color: AppPalette.primary
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
