// SupportOverlay: the support page laid over the main window's content.
//
// How the window uses it: place one instance as the last child of the window's content, filling it,
//     SupportOverlay { anchors.fill: parent }
// It shows itself while SupportNavigator.page is set ("settings", "contact", "privacy", "terms",
// "zovad") and hides when Back closes the page. While `showing` is true it takes every click below
// it and keeps Tab and Shift+Tab among its own controls; the window should disable the screen
// underneath (enabled: !overlay.showing), so that it neither holds the keyboard nor fires shortcuts. Escape presses Back, wherever the focus is in the page, unless a
// popup or dialog above it is open.
import QtQuick
import Tandemleaf.Kit
import Tandemleaf.Support
import QtQuick.Controls

FocusScope {
    id: overlay

    readonly property bool showing: SupportNavigator.page !== ""

    visible: showing
    onShowingChanged: if (showing) container.forceActiveFocus()

    // Nothing underneath the page may be clicked, hovered or scrolled.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }

    SupportPageContainer {
        id: container
        anchors.fill: parent
        focus: true
        page: SupportNavigator.page
        onBackRequested: SupportNavigator.goBack()
    }

    // Tab and Shift+Tab go round the page's own controls, never to what the page covers.
    TabFence {
        scope: overlay
        active: overlay.showing
    }

    Shortcut {
        sequence: "Escape"
        enabled: overlay.showing
        onActivated: SupportNavigator.goBack()
    }
    // A focused read-only text (a legal document, the version line) keeps shortcuts from firing,
    // but lets the key itself through to here.
    Keys.onEscapePressed: if (overlay.showing) SupportNavigator.goBack()
}
