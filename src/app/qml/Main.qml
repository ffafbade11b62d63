import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Tandemleaf.Kit
import Tandemleaf.Support
import Tandemleaf.Pairing
import Tandemleaf.App

ApplicationWindow {
    id: window
    objectName: "main"

    required property RootController controller
    // The room store, the pairing service and the invite image's feed the window owns (null in
    // tests of the shell alone), and the hotspot reader.
    property var room: null
    property var pairing: null
    property var inviteFeed: null
    property var hotspotInfo: null
    property var scanners: null
    readonly property alias rootView: rootView

    title: "Tandemleaf: Velmoray"
    width: 440
    height: 780
    minimumWidth: 420
    minimumHeight: 660
    color: AppPalette.windowBackground

    // The Controls follow the appearance through the window's palette, which every control,
    // menu and popup of the window inherits.
    palette {
        window: AppPalette.windowBackground
        windowText: AppPalette.inkColor
        base: AppPalette.textBackground
        alternateBase: AppPalette.surfaceColor
        text: AppPalette.inkColor
        placeholderText: AppPalette.tertiary
        button: AppPalette.controlBackground
        buttonText: AppPalette.inkColor
        highlight: AppPalette.brandColor
        highlightedText: AppPalette.white
        link: AppPalette.brandColor
        toolTipBase: AppPalette.surfaceColor
        toolTipText: AppPalette.inkColor
        light: AppPalette.dark ? "#5a5a5a" : "#ffffff"
        midlight: AppPalette.dark ? "#464646" : "#e3e3e3"
        mid: AppPalette.dark ? "#3c3c3c" : "#a0a0a0"
        dark: AppPalette.dark ? "#1e1e1e" : "#a0a0a0"
    }

    menuBar: SupportMenuBar {}

    RootView {
        id: rootView
        anchors.fill: parent
        controller: window.controller
        room: window.room
        pairing: window.pairing
        inviteFeed: window.inviteFeed
        hotspotInfo: window.hotspotInfo
        scanners: window.scanners
        pairingSheet: window.pairing ? sheetComponent : null
    }

    Component {
        id: sheetComponent
        PhonePairingSheet {
            pairing: window.pairing
        }
    }

    Component.onCompleted: {
        x = Screen.virtualX + Math.max(0, (Screen.width - width) / 2)
        y = Screen.virtualY + Math.max(0, (Screen.height - height) / 2)
        visible = true
    }
}
