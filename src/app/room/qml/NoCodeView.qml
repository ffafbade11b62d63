import QtQuick
import Tandemleaf.Kit

// What a code's white card shows when there is no network to put in a code: the start screen's with
// "Try Again", the room screen's without (its address check runs on its own). The card is white in both
// appearances, so what it shows keeps the light colours.
Column {
    id: view
    objectName: "noCodeView"

    // Narrower cards wrap the line.
    property real maximumTextWidth: 180
    property bool showRetry: true

    signal retry()

    spacing: 6

    Symbol {
        anchors.horizontalCenter: parent.horizontalCenter
        name: "wifi.exclamationmark"
        size: 26
        color: AppPalette.color(AppPalette.Orange, false)
    }
    PlainText {
        id: line
        objectName: "noCodeText"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, view.maximumTextWidth)
        text: "No code without a network"
        color: AppPalette.color(AppPalette.SecondaryLabel, false)
        font.pixelSize: 11
        font.weight: Font.Medium
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
    PushButton {
        objectName: "tryAgainButton"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: view.showRetry
        dark: false
        text: "Try Again"
        font.pixelSize: 11
        onClicked: view.retry()
    }
}
