import QtQuick
import QtQuick.Controls
import Tandemleaf.Kit
import Tandemleaf.App

// One nearby phone on the radar: its initial on a disc, its name and the state of the invite
// written to it. Clicking asks for the invite; it cannot be clicked without an invite to send,
// nor while one is being sent or waits for the phone.
Item {
    id: bubble
    objectName: "phoneBubble"

    property string phoneId
    // Comes from the air: shown only as plain text.
    property string name
    // "none", "sending", "sent" or "failed".
    property string inviteState: "none"
    property string inviteMessage
    property bool canInvite: false

    signal tapped()

    readonly property bool clickable: canInvite && (inviteState === "none" || inviteState === "failed")
    // Hover is tracked also while the bubble cannot be clicked.
    readonly property bool hovering: hover.hovered
    readonly property string initial: RadarGeometry.initial(name)
    readonly property string helpText: inviteState === "failed" ? inviteMessage
                                                                : "Ask " + name + " to connect to this Mac"
    readonly property string caption: {
        switch (inviteState) {
        case "sending": return "Inviting…"
        case "sent": return "Accept on phone"
        case "failed": return "Try again"
        }
        return "Connect"
    }

    implicitWidth: stack.implicitWidth
    implicitHeight: stack.implicitHeight
    width: implicitWidth
    height: implicitHeight

    function tint(opacity) {
        return Qt.rgba(AppPalette.brandColor.r, AppPalette.brandColor.g, AppPalette.brandColor.b, opacity)
    }

    HoverHandler {
        id: hover
    }

    AbstractButton {
        id: button
        objectName: "bubbleButton"
        anchors.fill: parent
        enabled: bubble.clickable
        hoverEnabled: false
        focusPolicy: Qt.NoFocus
        background: null
        onClicked: bubble.tapped()
        Accessible.name: bubble.helpText

        contentItem: Column {
            id: stack
            spacing: 5

            // The disc, its badge and its shadow, grown a little under the pointer.
            Item {
                id: discHolder
                anchors.horizontalCenter: parent.horizontalCenter
                width: 40
                height: 40
                scale: bubble.hovering ? 1.08 : 1.0
                Behavior on scale { Spring { response: 0.3; dampingFraction: 0.6 } }

                Shadow {
                    anchors.fill: parent
                    cornerRadius: width / 2
                    color: Qt.rgba(0, 0, 0, 0.28)
                    radius: 8
                    verticalOffset: 4
                }
                // The badge sticks out of the disc and casts its own shadow: the glyph's circle.
                Shadow {
                    visible: badge.visible
                    width: 14
                    height: 14
                    x: badge.x + (badge.width - width) / 2
                    y: badge.y + (badge.height - height) / 2
                    cornerRadius: width / 2
                    color: Qt.rgba(0, 0, 0, 0.28)
                    radius: 8
                    verticalOffset: 4
                }
                Item {
                    id: disc
                    anchors.fill: parent

                    // Diagonal gradient, stops where the corner-to-corner line meets the circle.
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        rotation: -45
                        gradient: Gradient {
                            GradientStop { position: 0; color: Qt.rgba(0.9971, 0.5819, 0.3793, 1) }
                            GradientStop { position: 1; color: Qt.rgba(0.9829, 0.3981, 0.5207, 1) }
                        }
                    }
                    PlainText {
                        objectName: "bubbleInitial"
                        anchors.centerIn: parent
                        text: bubble.initial
                        color: AppPalette.white
                        font.pixelSize: 15
                        font.weight: Font.Bold
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        visible: bubble.inviteState === "sending"
                        color: Qt.rgba(0, 0, 0, 0.35)
                        BusyIndicator {
                            objectName: "bubbleSpinner"
                            anchors.centerIn: parent
                            width: 20
                            height: 20
                            padding: 0
                            running: parent.visible
                            palette.dark: AppPalette.white
                        }
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: "transparent"
                        border.width: 2.5
                        border.color: AppPalette.white
                    }
                    // The badge: white mark on green once sent, on orange after a failure.
                    Item {
                        id: badge
                        objectName: "bubbleBadge"
                        readonly property string glyph: bubble.inviteState === "sent" ? "checkmark.circle.fill"
                                                        : bubble.inviteState === "failed" ? "exclamationmark.circle.fill" : ""
                        visible: glyph !== ""
                        width: 17
                        height: 17
                        x: parent.width - width + 3
                        y: parent.height - height + 3
                        Rectangle {
                            anchors.centerIn: parent
                            width: 11
                            height: 11
                            radius: 5.5
                            color: AppPalette.white
                        }
                        Symbol {
                            anchors.centerIn: parent
                            name: parent.glyph
                            size: 17
                            color: bubble.inviteState === "sent" ? AppPalette.green : AppPalette.orange
                        }
                    }
                }
            }

            PlainText {
                objectName: "bubbleName"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, 84)
                text: bubble.name
                color: AppPalette.inkColor
                font.pixelSize: 11
                font.weight: Font.DemiBold
                maximumLineCount: 1
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
            }

            Rectangle {
                objectName: "bubbleCaption"
                readonly property bool plain: bubble.inviteState === "none"
                anchors.horizontalCenter: parent.horizontalCenter
                width: captionText.implicitWidth + 14
                height: captionText.implicitHeight + 4
                radius: height / 2
                color: plain ? bubble.tint(bubble.hovering ? 1.0 : 0.9) : bubble.tint(0.12)
                PlainText {
                    id: captionText
                    anchors.centerIn: parent
                    text: bubble.caption
                    color: parent.plain ? AppPalette.white : AppPalette.brandColor
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    maximumLineCount: 1
                }
            }
        }
    }

    PlainToolTip {
        visible: bubble.hovering && bubble.helpText !== ""
        text: bubble.helpText
    }
}
