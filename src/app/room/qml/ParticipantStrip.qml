import QtQuick
import Tandemleaf.Kit

// One chip per participant, in the store's order, in a row that scrolls sideways.
ListView {
    id: strip

    property var participants
    property string localParticipantId

    orientation: ListView.Horizontal
    implicitHeight: 32
    spacing: 8
    leftMargin: 16
    rightMargin: 16
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    model: participants

    // A wheel moves the row as a drag does. The list follows a sideways turn by itself; a vertical
    // turn, with or without Shift, is taken here as a sideways one, within the row's ends.
    function scrollBy(pixels) {
        const first = originX - leftMargin
        const last = Math.max(first, originX + contentWidth + rightMargin - width)
        contentX = Math.max(first, Math.min(last, contentX + pixels))
    }
    WheelHandler {
        objectName: "stripWheel"
        target: null
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        onWheel: event => {
            const pixel = Math.abs(event.pixelDelta.x) >= Math.abs(event.pixelDelta.y) ? event.pixelDelta.x
                                                                                      : event.pixelDelta.y
            // One notch of a wheel is 120 units of angle: about a third of a chip.
            const angle = Math.abs(event.angleDelta.x) >= Math.abs(event.angleDelta.y) ? event.angleDelta.x
                                                                                      : event.angleDelta.y
            strip.scrollBy(-(pixel !== 0 ? pixel : angle / 120 * 40))
        }
    }

    delegate: ParticipantChip {
        required property string participantId
        required property string name
        required property string platform
        required property bool isHost
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        displayName: name
        platformName: platform
        host: isHost
        own: participantId === strip.localParticipantId
    }
}
