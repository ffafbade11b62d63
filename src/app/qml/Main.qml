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
    // The room store and the pairing service the window owns (null in tests of the shell alone),
    // and the hotspot reader.
    property var room: null
    property var pairing: null
    property var hotspotInfo: null
    property var scanners: null
    readonly property alias rootView: rootView

    // The root view's size; the in-window menu bar comes on top of it.
    readonly property real menuBarHeight: menuBar ? menuBar.height : 0

    title: "Tandemleaf: Velmoray"
    width: 440
    height: 780 + menuBarHeight
    minimumWidth: 420
    minimumHeight: 660 + menuBarHeight
    color: AppPalette.windowBackground

    // The Controls' colours: the appearance's palette, kept by the window for every control in it.
    ControlsPalette { target: window }

    menuBar: SupportMenuBar {
        onQuitRequested: window.close()
    }

    // Closing the window, by the window manager or by Quit, closes the pairing sheet as closing it
    // from outside does: a phone waiting for approval is told no. The application then quits.
    onClosing: controller.pairingSheetShown = false

    RootView {
        id: rootView
        anchors.fill: parent
        controller: window.controller
        room: window.room
        pairing: window.pairing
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
