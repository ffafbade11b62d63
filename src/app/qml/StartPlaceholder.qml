import QtQuick
import Tandemleaf.Kit

// The start phase until its screen is built.
Item {
    BackgroundGradient {
        anchors.fill: parent
    }
    Column {
        anchors.centerIn: parent
        spacing: 14
        AppLogo {
            width: 56
            height: 56
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            PlainText { text: "Tandem"; color: AppPalette.inkColor; font.pixelSize: 20; font.weight: Font.Bold }
            PlainText { text: "leaf"; color: AppPalette.brandColor; font.pixelSize: 20; font.weight: Font.Bold }
        }
    }
}
