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

    // A wheel moves the row as a drag does, a turn either way or with Shift taken as a sideways one,
    // within the row's ends. The list's own sideways flick is not used: it can stop a pixel short of
    // the end and stay flicking there, deaf to further turns.
    function scrollBy(pixels) {
        const first = originX - leftMargin
        const last = Math.max(first, originX + contentWidth + rightMargin - width)
        contentX = Math.max(first, Math.min(last, contentX + pixels))
    }
    function scrollByWheel(event) {
        const pixel = Math.abs(event.pixelDelta.x) >= Math.abs(event.pixelDelta.y) ? event.pixelDelta.x
                                                                                  : event.pixelDelta.y
        // One notch of a wheel is 120 units of angle: about a third of a chip.
        const angle = Math.abs(event.angleDelta.x) >= Math.abs(event.angleDelta.y) ? event.angleDelta.x
                                                                                  : event.angleDelta.y
        scrollBy(-(pixel !== 0 ? pixel : angle / 120 * 40))
    }
    WheelHandler {
        objectName: "stripWheel"
        target: null
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        onWheel: event => strip.scrollByWheel(event)
    }
    // A purely sideways turn, which the handler above does not take.
    WheelHandler {
        objectName: "stripSidewaysWheel"
        target: null
        orientation: Qt.Horizontal
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        onWheel: event => {
            if (event.angleDelta.y === 0 && event.pixelDelta.y === 0)
                strip.scrollByWheel(event)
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
