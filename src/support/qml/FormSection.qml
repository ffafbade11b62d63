import QtQuick
import QtQuick.Layouts
import Tandemleaf.Kit

// One section of a grouped form: header, the rows on a rounded card, and a footer.
ColumnLayout {
    id: section

    property string header
    property string footer
    default property alias rows: card.data
    property real cardPadding: 12

    spacing: 6

    PlainText {
        visible: section.header !== ""
        Layout.leftMargin: 10
        text: section.header
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: AppPalette.primary
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight + 2 * section.cardPadding
        radius: 10
        color: AppPalette.surfaceColor
        border.width: 1
        border.color: Qt.alpha(AppPalette.primary, 0.07)

        ColumnLayout {
            id: card
            anchors.fill: parent
            anchors.margins: section.cardPadding
            spacing: 10
        }
    }

    PlainText {
        visible: section.footer !== ""
        Layout.fillWidth: true
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        text: section.footer
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: AppPalette.secondary
    }
}
