import QtQuick
import QtQuick.Layouts
import Tandemleaf.Kit

// A field error: symbol and text in red.
RowLayout {
    property alias text: label.text
    spacing: 4
    Symbol { name: "exclamationmark.circle.fill"; size: 12; color: AppPalette.red }
    PlainText { id: label; Layout.fillWidth: true; wrapMode: Text.Wrap; font.pixelSize: 11; color: AppPalette.red }
}
