import QtQuick
import QtQuick.Controls
import Tandemleaf.Kit

// A borderless button drawn like a link: accent text, optional leading symbol.
AbstractButton {
    id: button
    property string symbol

    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    opacity: enabled ? 1 : 0.4

    contentItem: Row {
        spacing: 4
        Symbol {
            visible: button.symbol !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: button.symbol
            size: 12
            color: AppPalette.brandColor
        }
        PlainText {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            font.pixelSize: 12
            font.underline: button.hovered
            color: AppPalette.brandColor
        }
    }
}
