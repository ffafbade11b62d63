import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit
import Tandemleaf.RoomScreen
import Tandemleaf.App

// The central card: the Nearby and QR Code tabs, the selected pane, and the status row.
StartCard {
    id: card

    required property var room
    property var pairing: null
    property var nearby: null
    property bool pulse: false
    property bool showCode: false
    property string machineName: "This Mac"

    signal retryStandby()
    signal invitePhone(string phoneId)

    // The scanner's phone list (a model), or a plain list in tests.
    readonly property var phones: nearby && nearby.phones ? nearby.phones : []
    readonly property int phoneCount: nearby && nearby.phoneCount !== undefined ? nearby.phoneCount
                                      : (phones.length !== undefined ? phones.length : 0)
    readonly property int scannerStatus: nearby ? nearby.bluetooth : ScannerBluetooth.Starting
    readonly property bool advertising: pairing !== null && pairing.bluetooth === PairingBluetooth.Advertising

    radius: 20
    fillOpacity: 1
    borderOpacity: 0.06
    shadowOpacity: 0.06
    shadowRadius: 18
    shadowOffset: 8
    implicitHeight: column.implicitHeight

    function headline() {
        if (phoneCount > 0)
            return "Click a phone to connect"
        if (scannerStatus === ScannerBluetooth.On)
            return "Looking for phones…"
        return "Bluetooth is needed"
    }
    function bluetoothHint() {
        switch (scannerStatus) {
        case ScannerBluetooth.Off: return "Turn on Bluetooth on this Mac to find nearby phones."
        case ScannerBluetooth.Unauthorized: return "Allow Bluetooth access in your desktop’s settings."
        case ScannerBluetooth.Unsupported: return "This Mac doesn’t support Bluetooth LE — use the code."
        }
        return phoneCount > 0 ? "Then accept on the phone." : "On your phone, open Tandemleaf › More › Connect to Mac."
    }
    // A standby room that failed (no network) keeps its standby flag; it is not ready for phones.
    readonly property bool ready: room.isStandby && room.state !== RoomState.Failed

    function statusText() {
        if (room.verifying !== undefined && room.verifying !== null)
            return "Connecting \u2068" + room.verifying + "\u2069…" // the name isolated, the line left to right
        if (ready)
            return "Ready for phones"
        return "Getting ready…"
    }

    ColumnLayout {
        id: column
        width: card.width
        spacing: 0

        // Tab bar
        Rectangle {
            id: tabBar
            Layout.fillWidth: true
            Layout.topMargin: 14
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            implicitHeight: tabRow.implicitHeight + 6
            radius: height / 2
            color: Qt.rgba(AppPalette.primary.r, AppPalette.primary.g, AppPalette.primary.b, 0.05)

            Rectangle {
                id: highlight
                y: 3
                width: (tabBar.width - 6) / 2
                height: tabBar.height - 6
                x: 3 + (card.showCode ? width : 0)
                radius: height / 2
                color: AppPalette.surfaceColor
                Shadow {
                    anchors.fill: parent
                    z: -1
                    cornerRadius: height / 2
                    color: Qt.rgba(0, 0, 0, 0.1)
                    radius: 4
                    verticalOffset: 1
                }
                Behavior on x { Spring { response: 0.3; dampingFraction: 0.85; epsilon: 0.25 } }
            }

            Row {
                id: tabRow
                x: 3
                y: 3
                width: tabBar.width - 6
                Repeater {
                    model: [
                        { symbol: "dot.radiowaves.left.and.right", title: "Nearby", code: false },
                        { symbol: "qrcode", title: "QR Code", code: true }
                    ]
                    delegate: AbstractButton {
                        id: tab
                        required property var modelData
                        readonly property bool selected: card.showCode === modelData.code
                        readonly property int badge: modelData.code ? 0 : card.phoneCount
                        objectName: modelData.code ? "qrTab" : "nearbyTab"
                        focusPolicy: Qt.TabFocus
                        width: tabRow.width / 2
                        implicitHeight: tabLabel.implicitHeight + 14
                        onClicked: card.showCode = modelData.code
                        background: null
                        contentItem: Item {
                            Row {
                                id: tabLabel
                                anchors.centerIn: parent
                                spacing: 6
                                Symbol {
                                    name: tab.modelData.symbol
                                    size: 14
                                    color: tab.selected ? AppPalette.inkColor : AppPalette.secondary
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                PlainText {
                                    text: tab.modelData.title
                                    font.pixelSize: 13
                                    font.weight: Font.DemiBold
                                    color: tab.selected ? AppPalette.inkColor : AppPalette.secondary
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Rectangle {
                                    objectName: "tabBadge"
                                    visible: tab.badge >= 1
                                    anchors.verticalCenter: parent.verticalCenter
                                    implicitWidth: badgeText.implicitWidth + 12
                                    implicitHeight: badgeText.implicitHeight + 2
                                    radius: height / 2
                                    color: AppPalette.brandColor
                                    PlainText {
                                        id: badgeText
                                        anchors.centerIn: parent
                                        text: String(tab.badge)
                                        color: AppPalette.white
                                        font.pixelSize: 10
                                        font.weight: Font.Bold
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        // Pane area
        Item {
            Layout.fillWidth: true
            implicitHeight: 320

            // Nearby pane: the phones the scanner sees.
            Item {
                id: nearbyPane
                objectName: "nearbyPane"
                anchors.fill: parent
                opacity: card.showCode ? 0 : 1
                scale: card.showCode ? 0.97 : 1
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 400; easing.type: Easing.OutCubic } }
                Behavior on scale { NumberAnimation { duration: 400; easing.type: Easing.OutCubic } }

                ColumnLayout {
                    anchors.fill: parent
                    spacing: 4
                    NearbyRadar {
                        id: nearbyRadar
                        objectName: "nearbyRadar"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 250
                        Layout.bottomMargin: nearbyRadar.captionHeight
                        phones: card.nearby ? card.nearby.phones : null
                        phoneCount: card.phoneCount
                        active: card.scannerStatus === ScannerBluetooth.On
                        canInvite: !!card.room.inviteCode
                        machineName: card.machineName
                        onConnectPhone: phoneId => card.invitePhone(phoneId)
                    }
                    PlainText {
                        objectName: "nearbyHeadline"
                        Layout.alignment: Qt.AlignHCenter
                        text: card.headline()
                        color: AppPalette.inkColor
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }
                    PlainText {
                        objectName: "nearbyHint"
                        Layout.fillWidth: true
                        Layout.leftMargin: 24
                        Layout.rightMargin: 24
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: card.bluetoothHint()
                        color: AppPalette.secondary
                        font.pixelSize: 12
                    }
                    Item { Layout.fillHeight: true }
                }
            }

            // QR pane: the code in its viewfinder, the caption and the address.
            Item {
                id: qrPane
                objectName: "qrPane"
                anchors.fill: parent
                opacity: card.showCode ? 1 : 0
                scale: card.showCode ? 1 : 0.97
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 400; easing.type: Easing.OutCubic } }
                Behavior on scale { NumberAnimation { duration: 400; easing.type: Easing.OutCubic } }

                // 180 points for the code, or more where that gives a module fewer than two device pixels.
                Rectangle {
                    id: codeCard
                    width: Math.max(180, qrImage.minimumSide) + 20
                    height: width
                    y: 22
                    anchors.horizontalCenter: parent.horizontalCenter
                    radius: 16
                    color: "white"
                    border.width: 1
                    border.color: Qt.rgba(0, 0, 0, 0.06)

                    QrImage {
                        id: qrImage
                        objectName: "qrImage"
                        anchors.fill: parent
                        anchors.margins: 10
                        image: card.room.inviteQR
                        // A code for an address this computer no longer has would send phones nowhere.
                        visible: card.room.isStandby && hasImage && !card.room.addressLost
                    }
                    NoCodeView {
                        anchors.centerIn: parent
                        visible: !qrImage.visible && (card.room.state === RoomState.Failed || card.room.addressLost)
                        onRetry: card.retryStandby()
                    }
                    BusyIndicator {
                        anchors.centerIn: parent
                        visible: !qrImage.visible && card.room.state !== RoomState.Failed && !card.room.addressLost
                        running: visible
                        width: 32
                        height: 32
                    }
                    ViewfinderCorners {
                        x: -9
                        y: -9
                        width: codeCard.width + 18
                        height: codeCard.height + 18
                    }
                }

                Column {
                    anchors.top: codeCard.bottom
                    anchors.topMargin: 14
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 6
                    PlainText {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Scan with Tandemleaf on your phone"
                        color: AppPalette.inkColor
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }
                    SelectableText {
                        objectName: "inviteAddress"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: card.room.isStandby && !!card.room.inviteAddress && !card.room.addressLost
                        text: card.room.inviteAddress || ""
                        color: AppPalette.secondary
                        font.family: "monospace"
                        font.pixelSize: 11
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 14
            implicitHeight: 1
            color: AppPalette.separator
        }

        // Status row
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 8

            Item {
                id: dot
                readonly property color tint: card.ready ? AppPalette.green : AppPalette.orange
                objectName: "statusDot"
                implicitWidth: 12
                implicitHeight: 12
                Rectangle {
                    id: halo
                    objectName: "statusHalo"
                    anchors.centerIn: parent
                    width: 12
                    height: 12
                    radius: 6
                    color: Qt.rgba(dot.tint.r, dot.tint.g, dot.tint.b, 0.35)
                    // How far the pulse has come, on its ease-out curve.
                    property real eased: 0
                    scale: 0.7 + 0.65 * eased
                    opacity: 1 - eased
                }
                // The pulse moves in steps of equal size, timed on the ease-out curve of 1.4 s,
                // rather than as a running animation, which would make the window draw every
                // frame for as long as the screen is up. A step moves the halo's edge by under a
                // third of a pixel and fades it by under 3 % of its colour.
                Timer {
                    id: pulseClock
                    readonly property int steps: 14
                    property real startedAt: 0
                    onTriggered: dot.pulseStep()
                }
                function pulseStep() {
                    if (!card.pulse) {
                        pulseClock.stop()
                        halo.eased = 0
                        return
                    }
                    const t = ((Date.now() - pulseClock.startedAt) % 1400) / 1400
                    halo.eased = 1 - (1 - t) * (1 - t)
                    const next = (Math.floor(halo.eased * pulseClock.steps) + 1) / pulseClock.steps
                    const nextT = next >= 1 ? 1 : 1 - Math.sqrt(1 - next)
                    pulseClock.interval = Math.max(10, Math.ceil((nextT - t) * 1400))
                    pulseClock.restart()
                }
                Connections {
                    target: card
                    function onPulseChanged() {
                        pulseClock.startedAt = Date.now()
                        dot.pulseStep()
                    }
                }
                Component.onCompleted: {
                    pulseClock.startedAt = Date.now()
                    pulseStep()
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 7
                    height: 7
                    radius: 3.5
                    color: dot.tint
                }
            }
            PlainText {
                objectName: "statusText"
                text: card.statusText()
                color: AppPalette.inkColor
                font.pixelSize: 12
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
            Row {
                id: reach
                objectName: "reachLabel"
                spacing: 4
                readonly property string label: card.advertising ? "Wi-Fi + Bluetooth" : "Wi-Fi"
                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: card.advertising ? "dot.radiowaves.left.and.right" : "wifi"
                    size: 12
                    color: AppPalette.secondary
                }
                PlainText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: reach.label
                    color: AppPalette.secondary
                    font.pixelSize: 11
                    font.weight: Font.Medium
                }
                HoverHandler { id: reachHover }
                PlainToolTip {
                    visible: reachHover.hovered
                    text: card.advertising ? "Phones can connect even without a shared Wi-Fi network."
                                           : "Turn on Bluetooth so phones off this Wi-Fi can connect too."
                }
            }
        }
    }
}
