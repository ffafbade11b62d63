import QtQuick
import Tandemleaf.Kit

// A field caption with an optional hint.
Row {
    property string title
    property string hint
    spacing: 6
    PlainText {
        anchors.verticalCenter: parent.verticalCenter
        text: parent.title
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: AppPalette.primary
    }
    PlainText {
        anchors.verticalCenter: parent.verticalCenter
        visible: parent.hint !== ""
        text: parent.hint
        font.pixelSize: 11
        color: AppPalette.secondary
    }
}
