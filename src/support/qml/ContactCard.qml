import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit

// One of the two contact cards: symbol, caption and value; the whole card is the button.
AbstractButton {
    id: card
    property string symbol
    property color tint
    property string caption
    property string value
    property string toolTip

    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    padding: 12
    PlainToolTip { visible: card.hovered; text: card.toolTip }

    background: Card { radius: 16 }
    contentItem: ColumnLayout {
        spacing: 8
        Rectangle {
            implicitWidth: 30
            implicitHeight: 30
            radius: 15
            color: Qt.alpha(card.tint, 0.12)
            Symbol { anchors.centerIn: parent; name: card.symbol; size: 15; color: card.tint }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            PlainText {
                objectName: "caption"
                text: card.caption
                font.pixelSize: 11
                color: AppPalette.secondary
            }
            PlainText {
                Layout.fillWidth: true
                text: card.value
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: AppPalette.primary
                maximumLineCount: 1
                elide: Text.ElideRight
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 10
            }
        }
    }
}
