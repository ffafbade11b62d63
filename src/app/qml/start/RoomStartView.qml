import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit
import Tandemleaf.App

// The start phase: a standby room with its code ready before the user does anything, the
// nearby phones, opening the room and joining another one.
Item {
    id: screen

    required property var room
    property var pairing: null
    property var nearby: null
    // This machine's name in the invites written to nearby phones.
    property string machineName: "This Mac"
    property string mode: "wifi"
    // A page, sheet or dialog lies over the screen: its shortcuts stand down.
    property bool covered: false
    // Answers whether the machine shares its connection as a hotspot, and that hotspot's name.
    property var hotspotInfo: null

    // Screen state, fresh for every start screen.
    property bool showCode: false
    property string address: ""
    property string joinError: ""
    property var carriedNotice: null
    property bool hasAppeared: false
    property bool pulse: false
    property string hotspotName: ""
    property string hotspotPassword: ""
    property bool showPassword: false
    // "Saved" after Save Details, until the next change of either field.
    property bool hotspotSaved: false
    // The user has typed in, saved or forgotten the hotspot details on this screen.
    property bool hotspotTouched: false

    // Follows NetworkManager live.
    readonly property bool sharingOn: hotspotInfo ? hotspotInfo.sharingOn : false
    readonly property string failureText: carriedNotice !== null ? carriedNotice
                                          : (room.state === RoomState.Failed ? room.failureMessage : "")
    readonly property string notAnAddress: "That doesn’t look like an address. Try 192.168.1.24:9898"

    function appear() {
        if (nearby)
            nearby.startScanning()
        pulse = true
        prefillHotspot()
    }

    function prefillHotspot() {
        if (room.hasHotspotCredentials) {
            hotspotName = room.hotspotSsid
            hotspotPassword = room.hotspotPassword
        } else {
            const configured = hotspotInfo ? hotspotInfo.configuredHotspotName() : ""
            hotspotName = configured ? configured : ""
            hotspotPassword = ""
        }
    }

    function startTask() {
        if (!hasAppeared) {
            hasAppeared = true
            if (room.state === RoomState.Failed)
                carriedNotice = room.failureMessage
        } else {
            carriedNotice = null
        }
        room.ensureStandbyHosting(mode)
    }

    function retryStandby() {
        carriedNotice = null
        room.ensureStandbyHosting(mode)
    }

    // A click on a phone: send it the invite, when there is one.
    function invitePhone(phoneId) {
        const code = room.inviteCode
        if (!code || !nearby)
            return
        nearby.invite(phoneId, code, machineName)
    }

    onHotspotNameChanged: hotspotSaved = false
    onHotspotPasswordChanged: hotspotSaved = false

    function saveDetails() {
        hotspotTouched = true
        room.saveHotspotDetails(hotspotInfo.trimmedName(hotspotName), hotspotPassword)
        hotspotSaved = true
    }

    // The store deletes the saved details and rebuilds the invite without them; the name stays.
    function forgetDetails() {
        hotspotTouched = true
        room.forgetHotspotDetails()
        hotspotPassword = ""
        hotspotSaved = false
    }

    function openRoom() {
        if (mode === "hotspot" && !sharingOn)
            room.openWithHotspot()
        else if (room.isStandby && room.mode === mode)
            room.goLive()
        else
            room.openRoom(mode, false)
    }

    function submitJoin() {
        joinError = ""
        if (!JoinParser.join(room, address))
            joinError = notAnAddress
    }

    // Saved details that arrive after the screen was shown (the secret service answers late)
    // replace the prefill, until the user has touched the fields.
    Connections {
        target: screen.room
        ignoreUnknownSignals: true
        function onHotspotCredentialsChanged() {
            if (screen.room.hasHotspotCredentials && !screen.hotspotTouched)
                screen.prefillHotspot()
        }
    }

    Component.onCompleted: {
        appear()
        startTask()
    }
    Component.onDestruction: {
        if (nearby)
            nearby.stopScanning()
    }

    BackgroundGradient {
        anchors.fill: parent
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        ColumnLayout {
            id: column
            width: Math.min(scroll.availableWidth, 820) - 36
            x: (scroll.availableWidth - width) / 2
            spacing: 14

            Item { implicitHeight: 2 } // with the spacing, 16 above the header

            StartHeader {
                Layout.fillWidth: true
            }

            NoticeRow {
                objectName: "failureBanner"
                visible: screen.failureText !== ""
                message: screen.failureText
                Layout.fillWidth: true
            }

            InviteCard {
                id: inviteCard
                objectName: "inviteCard"
                Layout.fillWidth: true
                room: screen.room
                pairing: screen.pairing
                nearby: screen.nearby
                pulse: screen.pulse
                showCode: screen.showCode
                onShowCodeChanged: screen.showCode = showCode
                machineName: screen.machineName
                onRetryStandby: screen.retryStandby()
                onInvitePhone: phoneId => screen.invitePhone(phoneId)
            }

            // Only while this machine's hotspot is on; it slides down from the top and fades in,
            // and its slot in the column (its spacing included) grows with it, so nothing jumps.
            Item {
                id: hotspotSlot
                objectName: "hotspotSlot"
                property real shown: screen.sharingOn ? 1 : 0
                Behavior on shown { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                Layout.fillWidth: true
                Layout.preferredHeight: hotspotLoader.height * shown
                Layout.topMargin: -column.spacing * (1 - shown)
                visible: shown > 0
                opacity: shown
                clip: shown < 1

                Loader {
                    id: hotspotLoader
                    width: parent.width
                    y: -(1 - hotspotSlot.shown) * height / 2
                    active: screen.hotspotInfo !== null
                    sourceComponent: hotspotCard
                }
            }
            Component {
                id: hotspotCard
                HotspotCard {
                    room: screen.room
                    info: screen.hotspotInfo
                    mode: screen.mode
                    name: screen.hotspotName
                    password: screen.hotspotPassword
                    showPassword: screen.showPassword
                    saved: screen.hotspotSaved
                    shortcutsEnabled: !screen.covered && screen.visible && screen.enabled && screen.sharingOn
                    onNameEdited: text => { screen.hotspotTouched = true; screen.hotspotName = text }
                    onPasswordEdited: text => { screen.hotspotTouched = true; screen.hotspotPassword = text }
                    onShowPasswordToggled: screen.showPassword = !screen.showPassword
                    onSaveDetails: screen.saveDetails()
                    onForgetDetails: screen.forgetDetails()
                }
            }

            ActionsCard {
                id: actions
                Layout.fillWidth: true
                joinText: screen.address
                onJoinTextChanged: screen.address = joinText
                joinError: screen.joinError
                openLabel: screen.mode === "hotspot" && !screen.sharingOn ? "Hotspot & Open" : "Open Room"
                onOpenRoom: screen.openRoom()
                onSubmitJoin: screen.submitJoin()
            }

            Item { implicitHeight: 14 } // with the spacing, 28 below
        }
    }

    Shortcut {
        sequence: "Ctrl+O"
        enabled: !screen.covered && screen.visible && screen.enabled
        onActivated: screen.openRoom()
    }
}
