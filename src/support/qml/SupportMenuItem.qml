import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit

// A menu item that shows its keyboard shortcut at the trailing edge.
MenuItem {
    id: item
    property string shortcutText
    property string symbol

    contentItem: RowLayout {
        spacing: 8
        Symbol {
            visible: item.symbol !== ""
            name: item.symbol
            size: 13
            color: item.palette.windowText
            Layout.preferredWidth: 16
        }
        Text {
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: item.text
            color: item.highlighted ? item.palette.highlightedText : item.palette.windowText
            font: item.font
            elide: Text.ElideRight
        }
        Text {
            visible: item.shortcutText !== ""
            textFormat: Text.PlainText
            text: item.shortcutText
            color: item.highlighted ? item.palette.highlightedText : item.palette.windowText
            opacity: 0.6
            font: item.font
        }
    }
}
