import QtQuick
import Tandemleaf.Kit
import "SheetColors.js" as SheetColors

// Numbered step chips joined by short connectors: done steps carry a check mark, the current one
// is highlighted. A `current` at or past the end marks every step done.
Row {
    id: root

    property int current: 0
    property var titles: []

    spacing: 6

    Repeater {
        model: root.titles.length

        Row {
            id: step
            required property int index
            readonly property bool done: index < root.current
            readonly property bool isCurrent: index === root.current

            spacing: root.spacing
            anchors.verticalCenter: parent.verticalCenter

            Rectangle {
                id: chip
                objectName: "chip" + step.index
                anchors.verticalCenter: parent.verticalCenter
                width: content.implicitWidth + 16
                height: content.implicitHeight + 8
                radius: height / 2
                color: step.isCurrent ? SheetColors.fade(AppPalette.brandColor, 0.1) : "transparent"

                Row {
                    id: content
                    anchors.centerIn: parent
                    spacing: 5

                    Rectangle {
                        objectName: "marker"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16
                        height: 16
                        radius: 8
                        color: step.done || step.isCurrent ? AppPalette.brandColor
                                                           : SheetColors.fade(AppPalette.primary, 0.1)
                        Symbol {
                            anchors.centerIn: parent
                            visible: step.done
                            name: "checkmark"
                            size: 8
                            font.weight: Font.Black
                            color: AppPalette.white
                        }
                        PlainText {
                            objectName: "number"
                            anchors.centerIn: parent
                            visible: !step.done
                            text: String(step.index + 1)
                            font.pixelSize: 9
                            font.bold: true
                            color: step.isCurrent ? AppPalette.white : AppPalette.secondary
                        }
                    }
                    PlainText {
                        objectName: "title"
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.titles[step.index]
                        font.pixelSize: 11
                        font.weight: step.isCurrent ? Font.DemiBold : Font.Medium
                        color: step.isCurrent ? AppPalette.primary : AppPalette.secondary
                    }
                }
            }

            Rectangle {
                objectName: "connector"
                anchors.verticalCenter: parent.verticalCenter
                visible: step.index < root.titles.length - 1
                width: 22
                height: 2
                radius: 1
                color: step.index < root.current ? AppPalette.brandColor : SheetColors.fade(AppPalette.primary, 0.12)
            }
        }
    }
}
