import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit

// A single-line field with a leading symbol, on the text background with a hairline border.
Rectangle {
    id: row
    property string symbol
    property alias placeholder: field.placeholderText
    property alias text: field.text
    property alias field: field
    property bool error: false

    implicitHeight: field.implicitHeight + 18
    radius: 10
    color: AppPalette.textBackground
    border.width: 1
    border.color: error ? AppPalette.red : Qt.alpha(AppPalette.primary, 0.12)

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 11
        anchors.rightMargin: 11
        spacing: 8
        Symbol {
            Layout.preferredWidth: 16
            name: row.symbol
            size: 12
            color: AppPalette.secondary
        }
        TextField {
            id: field
            Layout.fillWidth: true
            background: null
            padding: 0
            font.pixelSize: 13
            color: AppPalette.primary
            placeholderTextColor: AppPalette.tertiary
            selectByMouse: true
        }
    }
}
