import QtQuick
import Tandemleaf.Kit
import Tandemleaf.App

// The phones around this machine as a radar: fixed rings, rings sweeping out while scanning,
// this machine as a puck with its name, and up to six phones on a circle around it. It owns no
// data: the bubbles are delegates of the first six rows of the scanner's phone list (only the
// drawn phones get one), and clicks go out as connectPhone.
Item {
    id: radar

    // The scanner's phone list model (roles phoneId, name, inviteState, inviteMessage).
    property var phones: null
    // Every phone in the list, also those beyond the six drawn.
    property int phoneCount: 0
    // Scanning is on: the rings sweep.
    property bool active: false
    // There is an invite to send: bubbles can be clicked.
    property bool canInvite: false
    property string machineName: "This Mac"

    signal connectPhone(string phoneId)

    readonly property real side: Math.min(width, height)
    // A caption's height: the lowest bubbles stand so low that their caption reaches below
    // the radar by up to that much, so whatever lies under the radar keeps this room free.
    readonly property real captionHeight: Math.ceil(captionMetrics.height) + 4
    readonly property real centerX: width * 0.5
    readonly property real centerY: height * 0.5
    // Seconds since 2001-01-01, read once per frame while sweeping.
    property real sweepTime: RadarGeometry.now()

    FontMetrics {
        id: captionMetrics
        font.pixelSize: 10
        font.weight: Font.DemiBold
    }

    function mix(a, b, f) {
        return Qt.rgba(a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, 1)
    }
    function tint(opacity) {
        return Qt.rgba(AppPalette.brandColor.r, AppPalette.brandColor.g, AppPalette.brandColor.b, opacity)
    }

    // The radar's spring: bubbles move, arrive and leave with it.
    component RadarSpring: Spring { response: 0.45; dampingFraction: 0.7 }

    // Fixed rings
    Repeater {
        model: [0.42, 0.72, 1.0]
        delegate: Rectangle {
            required property real modelData
            width: radar.side * modelData
            height: width
            x: radar.centerX - width / 2
            y: radar.centerY - height / 2
            radius: width / 2
            color: "transparent"
            border.width: 1
            border.color: radar.tint(0.12)
        }
    }

    // Sweeping rings, only while scanning; each frame places them from the clock alone.
    Item {
        id: sweepLayer
        objectName: "sweepLayer"
        anchors.fill: parent
        visible: radar.active

        FrameAnimation {
            running: radar.active && radar.visible
            onTriggered: radar.sweepTime = RadarGeometry.now()
        }
        Repeater {
            model: 3
            delegate: Rectangle {
                required property int index
                readonly property var ring: RadarGeometry.sweepRing(index, radar.sweepTime)
                width: radar.side * ring.sideFraction
                height: width
                x: radar.centerX - width / 2
                y: radar.centerY - height / 2
                radius: width / 2
                color: radar.tint(ring.fillOpacity)
                border.width: 1.5
                border.color: radar.tint(ring.strokeOpacity)
            }
        }
    }

    // The puck: this machine, with its halo and shadow.
    Item {
        id: puck
        width: 54
        height: 54
        x: radar.centerX - width / 2
        y: radar.centerY - height / 2

        Shadow {
            anchors.fill: parent
            cornerRadius: width / 2
            color: Qt.rgba(0, 0, 0, 0.25)
            radius: 10
            verticalOffset: 4
        }
        // A diagonal gradient: a vertical one turned a quarter-turn back, with stops where the
        // corner-to-corner line crosses the circle.
        Rectangle {
            id: disc
            anchors.fill: parent
            radius: width / 2
            rotation: -45
            gradient: Gradient {
                GradientStop { position: 0; color: radar.mix(AppPalette.brandColor, Qt.rgba(0.36, 0.28, 0.95, 1), 0.1464) }
                GradientStop { position: 1; color: radar.mix(AppPalette.brandColor, Qt.rgba(0.36, 0.28, 0.95, 1), 0.8536) }
            }
        }
        Symbol {
            anchors.centerIn: parent
            name: "laptopcomputer"
            size: 24
            color: AppPalette.white
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -5
            radius: width / 2
            color: "transparent"
            border.width: 3
            border.color: radar.tint(0.18)
        }
    }

    // This machine's name, on a faint capsule below the puck.
    Rectangle {
        id: nameLabel
        objectName: "machineNameLabel"
        width: nameText.implicitWidth + 16
        height: nameText.implicitHeight + 6
        x: radar.centerX - width / 2
        y: radar.centerY + 46 - height / 2
        radius: height / 2
        color: Qt.rgba(AppPalette.primary.r, AppPalette.primary.g, AppPalette.primary.b, 0.06)
        PlainText {
            id: nameText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, radar.width - 16)
            text: radar.machineName
            color: AppPalette.inkColor
            font.pixelSize: 11
            font.weight: Font.DemiBold
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }

    // The phones: one bubble for each of the first six rows of the scanner's list.
    Item {
        id: phoneLayer
        objectName: "phoneLayer"
        anchors.fill: parent

        Repeater {
            id: bubbles
            model: FirstRowsModel {
                source: radar.phones
                limit: RadarGeometry.maxBubbles
            }
            delegate: PhoneBubble {
                required property int index
                required property var model
                readonly property point target: RadarGeometry.bubbleCenter(index, radar.phoneCount,
                                                                            radar.width, radar.height)
                property bool arrived: false

                phoneId: model.phoneId
                name: model.name
                inviteState: model.inviteState
                inviteMessage: model.inviteMessage || ""
                canInvite: radar.canInvite
                onTapped: radar.connectPhone(phoneId)

                x: target.x - width / 2
                y: target.y - height / 2
                scale: arrived ? 1 : 0.00001
                opacity: arrived ? 1 : 0
                Behavior on x { RadarSpring { epsilon: 0.25 } }
                Behavior on y { RadarSpring { epsilon: 0.25 } }
                Behavior on scale { RadarSpring {} }
                Behavior on opacity { RadarSpring {} }

                Component.onCompleted: arrived = true
            }
        }
    }

    // A phone that goes leaves a copy of its bubble that shrinks and fades where it stood.
    Connections {
        target: bubbles.model
        function onRowsAboutToBeRemoved(parent, first, last) {
            for (let row = first; row <= last; ++row) {
                const bubble = bubbles.itemAt(row)
                if (bubble)
                    radar.leave(bubble)
            }
        }
    }

    function leave(bubble) {
        // A bubble that had not begun to show leaves nothing to fade (its copy would never change, so
        // never go).
        if (bubble.opacity <= 0.001 || Math.abs(bubble.scale) <= 0.01)
            return
        const ghost = ghostComponent.createObject(phoneLayer, {
            x: bubble.x, y: bubble.y, scale: bubble.scale, opacity: bubble.opacity, name: bubble.name,
            inviteState: bubble.inviteState, inviteMessage: bubble.inviteMessage, canInvite: false
        })
        if (ghost)
            ghost.go()
    }

    Component {
        id: ghostComponent
        PhoneBubble {
            id: ghost
            enabled: false
            function go() {
                scale = 0.00001
                opacity = 0
            }
            Behavior on scale { RadarSpring {} }
            Behavior on opacity { RadarSpring {} }
            // Gone once both have settled.
            onOpacityChanged: if (opacity <= 0.001 && Math.abs(scale) <= 0.01) ghost.destroy()
            onScaleChanged: if (opacity <= 0.001 && Math.abs(scale) <= 0.01) ghost.destroy()
        }
    }
}
