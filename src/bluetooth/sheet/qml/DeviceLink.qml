import QtQuick
import Tandemleaf.Kit
import "SheetColors.js" as SheetColors

// The picture of a pairing: the phone, the link between the devices and this machine.
Item {
    id: root

    // "waiting", "linking", "connected" or "failed".
    property string linkState: "waiting"
    property color tint: AppPalette.brandColor

    implicitWidth: row.implicitWidth
    implicitHeight: 76

    component Badge: Column {
        id: badge
        property string symbol
        property string caption
        spacing: 6

        Item {
            width: 52
            height: 52
            anchors.horizontalCenter: parent.horizontalCenter

            // Soft shadow under the badge: rings that fade outwards, a little below the circle.
            Repeater {
                model: 4
                Rectangle {
                    required property int index
                    readonly property real spread: 2 + index * 2
                    x: -spread
                    y: 3 - spread
                    width: 52 + 2 * spread
                    height: width
                    radius: width / 2
                    color: SheetColors.fade(root.tint, 0.18 / (index + 2))
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: AppPalette.windowBackground
                border.width: 1
                border.color: SheetColors.fade(root.tint, 0.25)
            }
            Symbol {
                anchors.centerIn: parent
                name: badge.symbol
                size: 22
                color: root.tint
            }
        }
        PlainText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: badge.caption
            font.pixelSize: 10
            font.weight: Font.Medium
            color: AppPalette.secondary
        }
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 14

        Badge {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "iphone"
            caption: "Phone"
        }

        Item {
            id: link
            objectName: "link"
            anchors.verticalCenter: parent.verticalCenter
            width: 120
            height: 30

            Item {
                anchors.fill: parent
                anchors.topMargin: -9
                anchors.bottomMargin: 9

                // Seven dots driven by the clock: all in step while waiting, a wave from the phone
                // towards this machine while linking.
                Row {
                    id: dots
                    objectName: "dots"
                    anchors.fill: parent
                    visible: root.linkState === "waiting" || root.linkState === "linking"

                    property real time: Date.now() / 1000 - 978307200

                    FrameAnimation {
                        running: dots.visible && root.visible
                        onTriggered: dots.time = Date.now() / 1000 - 978307200
                    }

                    Repeater {
                        model: 7
                        Item {
                            required property int index
                            readonly property real x0: root.linkState === "linking" ? 4 * dots.time - 0.7 * index
                                                                                    : 2 * dots.time
                            readonly property real swell: (Math.sin(x0) + 1) * 0.5
                            objectName: "dot" + index
                            width: dots.width / 7
                            height: dots.height
                            Rectangle {
                                anchors.centerIn: parent
                                width: 6 + 2 * parent.swell
                                height: width
                                radius: width / 2
                                color: SheetColors.fade(root.tint, 0.25 + 0.75 * parent.swell)
                            }
                        }
                    }
                }

                Item {
                    objectName: "connectedMark"
                    anchors.fill: parent
                    visible: root.linkState === "connected"
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        height: 3
                        radius: 1.5
                        color: root.tint
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        width: 24
                        height: 24
                        radius: 12
                        color: root.tint
                        Symbol {
                            anchors.centerIn: parent
                            name: "checkmark"
                            size: 11
                            font.bold: true
                            color: AppPalette.white
                        }
                    }
                }

                Item {
                    objectName: "failedMark"
                    anchors.fill: parent
                    visible: root.linkState === "failed"
                    readonly property real bar: (width - 22) / 2
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 0
                        width: parent.bar
                        height: 3
                        radius: 1.5
                        color: SheetColors.fade(root.tint, 0.5)
                    }
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        x: parent.width - width
                        width: parent.bar
                        height: 3
                        radius: 1.5
                        color: SheetColors.fade(root.tint, 0.5)
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        radius: 11
                        color: root.tint
                        Symbol {
                            anchors.centerIn: parent
                            name: "xmark"
                            size: 10
                            font.bold: true
                            color: AppPalette.white
                        }
                    }
                }
            }
        }

        Badge {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "laptopcomputer"
            caption: "This Mac"
        }
    }
}
