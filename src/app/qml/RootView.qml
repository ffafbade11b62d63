import QtQuick
import QtQuick.Controls
import Tandemleaf.Kit
import Tandemleaf.Support
import Tandemleaf.RoomScreen
import Tandemleaf.App

// The window's content: the screen of the current phase, the support page over it, and the
// pairing sheet over everything while a pairing is under way.
Item {
    id: root

    required property RootController controller
    // The room store and the pairing service the window owns, and the hotspot reader; without a
    // room the start phase shows a placeholder.
    property var room: null
    property var pairing: null
    property var hotspotInfo: null
    // Makes each start screen's own nearby-phone scanner.
    property var scanners: null
    readonly property bool covered: supportShowing || sheetShowing

    // The screens of the start and room phases, and the pairing sheet's content; each is made
    // afresh whenever it starts being shown.
    property Component startScreen: room ? roomStartComponent : placeholderComponent
    property Component roomScreen: RoomView { room: root.room }
    property Component pairingSheet: null

    readonly property int phase: controller.phase
    readonly property alias supportShowing: overlay.showing
    readonly property alias sheetShowing: sheet.visible

    Component {
        id: placeholderComponent
        StartPlaceholder {}
    }
    Component {
        id: roomStartComponent
        RoomStartView {
            id: startView
            room: root.room
            nearby: root.scanners ? root.scanners.create(startView) : null
            machineName: root.scanners ? root.scanners.machineName() : "This Mac"
            pairing: root.pairing
            mode: "wifi"
            covered: root.covered
            hotspotInfo: root.hotspotInfo
        }
    }

    // One layer per phase; the screens cross-fade in 0.35 s and a screen exists only while
    // its layer is visible. Every entry into a phase makes its screen afresh, also when the
    // previous one is still fading out. Under a page the screen takes no keys and holds no
    // place in the focus chain; it gets the keyboard back when the page goes.
    component PhaseLayer: Item {
        id: layer
        required property int forPhase
        property alias sourceComponent: loader.sourceComponent
        readonly property alias item: loader.item
        readonly property bool current: root.phase === forPhase
        readonly property bool active: current && !root.supportShowing
        anchors.fill: parent
        opacity: current ? 1 : 0
        visible: opacity > 0
        enabled: active
        Behavior on opacity {
            NumberAnimation { duration: 350; easing.type: Easing.InOutQuad }
        }
        onCurrentChanged: {
            if (current && loader.item) {
                loader.active = false
                loader.active = Qt.binding(() => layer.visible)
            }
        }
        Loader {
            id: loader
            anchors.fill: parent
            active: layer.visible
            focus: layer.active
        }
    }

    PhaseLayer {
        objectName: "splashLayer"
        forPhase: RootController.Splash
        sourceComponent: SplashView {}
    }
    PhaseLayer {
        objectName: "startLayer"
        forPhase: RootController.Start
        sourceComponent: root.startScreen
    }
    PhaseLayer {
        objectName: "roomLayer"
        forPhase: RootController.Room
        sourceComponent: root.roomScreen
    }

    // The support page slides in from the trailing edge and fades, over any phase.
    SupportOverlay {
        id: overlay
        objectName: "supportOverlay"
        z: 1
        width: root.width
        height: root.height
        x: showing ? 0 : (root.LayoutMirroring.enabled ? -root.width : root.width)
        opacity: showing ? 1 : 0
        visible: showing || slide.running || fade.running
        Behavior on x {
            NumberAnimation { id: slide; duration: 250; easing.type: Easing.InOutQuad }
        }
        Behavior on opacity {
            NumberAnimation { id: fade; duration: 250; easing.type: Easing.InOutQuad }
        }
    }

    // Up exactly while the pairing is not idle; closing it from outside the sheet's own
    // buttons (Escape) dismisses the pairing.
    Popup {
        id: sheet
        objectName: "pairingSheet"
        parent: Overlay.overlay
        modal: true
        focus: true
        // The sheet binds Escape to its own cancel action; without content, Escape closes it.
        closePolicy: root.pairingSheet ? Popup.NoAutoClose : Popup.CloseOnEscape
        anchors.centerIn: parent
        width: Math.min(440, root.width)
        padding: 0
        background: null
        contentItem: Loader {
            sourceComponent: root.pairingSheet
            active: sheet.visible
        }
        onClosed: root.controller.pairingSheetShown = false
    }

    Connections {
        target: root.controller
        function onPairingSheetShownChanged() { root.syncSheet() }
    }

    function syncSheet() {
        if (controller.pairingSheetShown && !sheet.visible)
            sheet.open()
        else if (!controller.pairingSheetShown && sheet.visible)
            sheet.close()
    }

    // The splash wait and the pairing start when the first frame is actually on screen.
    Connections {
        id: firstFrame
        target: root.Window.window
        function onFrameSwapped() {
            firstFrame.enabled = false
            Qt.callLater(root.controller.appeared)
        }
    }

    Component.onCompleted: syncSheet()
}
