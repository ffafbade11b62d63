import QtQuick
import Tandemleaf.Kit
import "SheetColors.js" as SheetColors

// The activity spinner: twelve fading spokes turning in steps.
Item {
    id: root

    property real size: 16
    property color color: AppPalette.secondary

    implicitWidth: size
    implicitHeight: size

    Item {
        id: wheel
        anchors.fill: parent

        Repeater {
            model: 12
            Rectangle {
                required property int index
                x: (wheel.width - width) / 2
                y: 0
                width: Math.max(1.5, root.size * 0.09)
                height: root.size * 0.28
                radius: width / 2
                color: SheetColors.fade(root.color, 0.25 + 0.75 * (index / 11))
                transform: Rotation {
                    origin.x: width / 2
                    origin.y: wheel.height / 2
                    angle: index * 30
                }
            }
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: root.visible
        }
    }
}
