import QtQuick
import QtQuick.Controls
import Tandemleaf.Kit

// A tooltip whose text is never read as markup. Use it as a child of the item it explains.
ToolTip {
    id: tip
    delay: 600
    contentItem: Text {
        text: tip.text
        font: tip.font
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: AppPalette.inkColor
    }
    background: Rectangle {
        color: AppPalette.surfaceColor
        border.color: AppPalette.separator
        radius: 4
    }
}
