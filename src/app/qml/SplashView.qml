import QtQuick
import Tandemleaf.Kit

// The first phase: the logo on the background, then the wordmark fading in.
Item {
    id: splash

    property bool showWordmark: false

    BackgroundGradient {
        anchors.fill: parent
    }

    Item {
        id: logoFrame
        objectName: "splashLogo"
        width: 124
        height: 124
        anchors.centerIn: parent

        Shadow {
            anchors.fill: logo
            anchors.margins: logo.artInset
            cornerRadius: logo.artRadius
            color: Qt.rgba(0, 0, 0, 0.16)
            radius: 16
            verticalOffset: 8
        }
        AppLogo {
            id: logo
            anchors.fill: parent
        }

        // Top edge 146 below the logo's top, centred on it, on one line at its natural width.
        Row {
            id: wordmark
            objectName: "splashWordmark"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 146
            opacity: splash.showWordmark ? 1 : 0
            Behavior on opacity {
                NumberAnimation { duration: 450; easing.type: Easing.OutQuad }
            }

            PlainText {
                text: "Tandem"
                color: AppPalette.inkColor
                font.pixelSize: 30
                font.weight: Font.Bold
            }
            PlainText {
                text: "leaf"
                color: AppPalette.brandColor
                font.pixelSize: 30
                font.weight: Font.Bold
            }
            PlainText {
                text: ": Velmoray"
                color: Qt.rgba(AppPalette.inkColor.r, AppPalette.inkColor.g, AppPalette.inkColor.b, 0.55)
                font.pixelSize: 30
                font.weight: Font.Medium
            }
        }
    }

    // Not stopped when the view goes; a view that is gone shows nothing.
    Timer {
        interval: 150
        running: true
        onTriggered: splash.showWordmark = true
    }
}
