import QtQuick
import QtQuick.Controls
import Tandemleaf.Kit

// A round header button: a symbol in a colour over a circle of the same colour, faint.
AbstractButton {
    id: button

    property string symbol
    property color tint: AppPalette.brandColor
    property string help

    implicitWidth: 32
    implicitHeight: 32
    hoverEnabled: true
    // A click leaves the keyboard in the message field.
    focusPolicy: Qt.TabFocus
    Accessible.name: help

    background: Rectangle {
        radius: width / 2
        color: Qt.rgba(button.tint.r, button.tint.g, button.tint.b, button.down ? 0.22 : 0.11)
    }
    contentItem: Symbol {
        name: button.symbol
        size: 15
        color: button.tint
    }
    PlainToolTip {
        visible: button.hovered && button.help.length > 0
        text: button.help
    }
}
