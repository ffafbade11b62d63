import QtQuick
import Tandemleaf.Kit

// The keyboard's mark on a button: a ring in the accent colour just outside its shape, clear of any fill, so it
// shows on filled and quiet buttons alike and in both appearances. Declare it inside the button; it shows while
// the button has the focus from the keyboard (Tab), never after a click.
Rectangle {
    id: ring

    // The button it marks: the item it is declared in.
    readonly property Item control: parent
    // The corner radius of the button's own shape.
    property real shapeRadius: 6

    readonly property real gap: 2

    objectName: "focusRing"
    x: -(border.width + gap)
    y: -(border.width + gap)
    width: control ? control.width + 2 * (border.width + gap) : 0
    height: control ? control.height + 2 * (border.width + gap) : 0
    z: 10
    radius: shapeRadius + border.width + gap
    color: "transparent"
    border.width: 2
    border.color: AppPalette.brandColor
    visible: control !== null && control.visualFocus === true
}
