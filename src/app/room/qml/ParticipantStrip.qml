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
