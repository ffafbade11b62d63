import QtQuick
import Qt5Compat.GraphicalEffects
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

        // The shadow lies beneath the logo, so the logo stays where shader effects do not run
        // (the software scene graph).
        DropShadow {
            anchors.fill: logo
            source: logo
            color: Qt.rgba(0, 0, 0, 0.16)
            radius: 16
            samples: 33
            horizontalOffset: 0
            verticalOffset: 8
            transparentBorder: true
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
