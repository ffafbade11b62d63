import QtQuick
import QtQuick.Controls
import QtTest
import Tandemleaf.App
import Tandemleaf.Kit
import Tandemleaf.Support

TestCase {
    id: testCase
    name: "Window"

    property var window: null
    property var controller: null

    Component {
        id: mainComponent
        Main {}
    }

    function open(splashMs) {
        controller = harness.newController(splashMs)
        window = createTemporaryObject(mainComponent, null, { controller: controller })
        verify(window)
        window.requestActivate()
        tryVerify(() => window.visible && window.active, 5000)
        return window
    }

    function phaseLayer(name) { return findChild(window.rootView, name) }

    function cleanup() {
        if (SupportNavigator.page !== "")
            SupportNavigator.goBack()
        window = null
    }

    function test_windowGeometryAndTitle() {
        open(60000)
        compare(window.objectName, "main")
        compare(window.title, "Tandemleaf: Velmoray")
        // The menu bar is the window's; the root view gets the whole default and minimum size.
        compare(window.width, 440)
        compare(window.rootView.width, 440)
        compare(window.rootView.height, 780)
        compare(window.height, 780 + window.menuBar.height)
        compare(window.minimumWidth, 420)
        compare(window.minimumHeight, 660 + window.menuBar.height)
        compare(window.maximumWidth >= 16777215, true)
        window.height = window.minimumHeight
        tryCompare(window.rootView, "height", 660)
        // The pairing gets the room once the first frame is on screen.
        tryCompare(harness, "attachCount", 1, 5000)
    }

    function test_splashThenStartAndTheSplashIsGone() {
        open(300)
        verify(phaseLayer("splashLayer").item)
        compare(phaseLayer("startLayer").item, null)
        tryVerify(() => phaseLayer("startLayer").item !== null, 5000)
        // The splash fades out and is then released.
        tryVerify(() => phaseLayer("splashLayer").item === null, 5000)
        compare(controller.phase, RootController.Start)
    }

    function test_roomLayerComesWithTheLiveFlag() {
        open(100)
        tryCompare(controller, "phase", RootController.Start, 5000)
        harness.setLive(controller, true)
        tryCompare(controller, "phase", RootController.Room, 5000)
        tryVerify(() => phaseLayer("roomLayer").item !== null && phaseLayer("startLayer").item === null, 5000)
        harness.setLive(controller, false)
        tryCompare(controller, "phase", RootController.Start, 5000)
    }

    // A return to a phase within the cross-fade makes its screen afresh, in both directions.
    function test_quickReturnMakesNewScreens() {
        open(50)
        tryCompare(controller, "phase", RootController.Start, 5000)
        tryVerify(() => phaseLayer("startLayer").item !== null, 5000)
        const firstStart = phaseLayer("startLayer").item
        harness.setLive(controller, true)
        tryCompare(controller, "phase", RootController.Room, 5000)
        tryVerify(() => phaseLayer("roomLayer").item !== null, 5000)
        const firstRoom = phaseLayer("roomLayer").item
        harness.setLive(controller, false)
        tryCompare(controller, "phase", RootController.Start, 5000)
        const secondStart = phaseLayer("startLayer").item
        verify(secondStart !== null && secondStart !== firstStart, "the old start screen came back")
        harness.setLive(controller, true)
        tryCompare(controller, "phase", RootController.Room, 5000)
        const secondRoom = phaseLayer("roomLayer").item
        verify(secondRoom !== null && secondRoom !== firstRoom, "the old room screen came back")
        tryVerify(() => phaseLayer("startLayer").item === null, 5000)
    }

    // The window's Controls keep the appearance's disabled colours: a disabled control looks it.
    function test_disabledControlsLookDisabled() {
        for (const look of ["light", "dark"]) {
            Appearance.applyAppearance(look)
            open(60000)
            verify(Qt.colorEqual(window.palette.disabled.buttonText, AppPalette.tertiary), look)
            verify(Qt.colorEqual(window.palette.disabled.text, AppPalette.tertiary), look)
            verify(Qt.colorEqual(window.palette.active.buttonText, AppPalette.inkColor), look)
            window.close()
        }
        Appearance.applyAppearance("system")
    }

    // Every screen made after a switch of appearance gets its Controls' colours, not only the first.
    function test_screensMadeAfterASwitchFollowTheAppearance() {
        open(100)
        tryCompare(controller, "phase", RootController.Start, 5000)
        for (const look of ["dark", "light", "dark"]) {
            Appearance.applyAppearance(look)
            for (let i = 0; i < 2; ++i) {
                harness.setLive(controller, true)
                tryVerify(() => phaseLayer("roomLayer").item !== null, 5000)
                const field = findChild(phaseLayer("roomLayer").item, "messageField")
                verify(field)
                const tag = look + " room screen " + (i + 1)
                verify(Qt.colorEqual(field.palette.base, AppPalette.textBackground), tag)
                verify(Qt.colorEqual(field.palette.active.text, AppPalette.inkColor), tag)
                // The field is disabled here (no room): it shows the disabled colour.
                verify(Qt.colorEqual(field.palette.disabled.text, AppPalette.tertiary), tag)
                harness.setLive(controller, false)
                tryVerify(() => phaseLayer("roomLayer").item === null, 5000)
            }
        }
        Appearance.applyAppearance("system")
    }

    function test_pairingSheetComesAndGoesWithThePairing() {
        open(60000)
        const sheet = findChild(window.rootView, "pairingSheet")
        verify(sheet)
        verify(!sheet.visible)
        harness.setPairingIdle(controller, false)
        tryVerify(() => sheet.opened, 5000)
        // The service going idle by itself closes it without a dismiss.
        harness.setPairingIdle(controller, true)
        tryVerify(() => !sheet.visible, 5000)
        compare(harness.dismissCount, 0)
        // Escape closes it from outside the sheet: the pairing is dismissed.
        harness.setPairingIdle(controller, false)
        tryVerify(() => sheet.opened, 5000)
        harness.key(window, Qt.Key_Escape)
        tryVerify(() => !sheet.visible, 5000)
        compare(harness.dismissCount, 1)
        verify(!controller.pairingSheetShown)
    }

    function test_settingsOpenOverTheSplashAndEscapeGoesBack() {
        open(60000)
        compare(controller.phase, RootController.Splash)
        harness.key(window, Qt.Key_Comma, Qt.ControlModifier)
        tryCompare(SupportNavigator, "page", "settings", 5000)
        tryVerify(() => window.rootView.supportShowing, 5000)
        // The splash is still underneath.
        verify(phaseLayer("splashLayer").item)
        harness.key(window, Qt.Key_Escape)
        tryCompare(SupportNavigator, "page", "", 5000)
        compare(controller.phase, RootController.Splash)
    }

    function test_escapeGoesToTheSheetAboveAPage() {
        open(60000)
        harness.key(window, Qt.Key_Comma, Qt.ControlModifier)
        tryCompare(SupportNavigator, "page", "settings", 5000)
        const sheet = findChild(window.rootView, "pairingSheet")
        harness.setPairingIdle(controller, false)
        tryVerify(() => sheet.opened, 5000)
        harness.key(window, Qt.Key_Escape)
        tryVerify(() => !sheet.visible, 5000)
        compare(harness.dismissCount, 1)
        compare(SupportNavigator.page, "settings")
        harness.key(window, Qt.Key_Escape)
        tryCompare(SupportNavigator, "page", "", 5000)
    }

    SignalSpy { id: closingSpy; signalName: "closing" }

    // Quit and Ctrl+Q close the window as the window manager's close does (closing is what quits);
    // under the pairing sheet Ctrl+Q does nothing, and a close request dismisses the sheet's pairing.
    function test_quitClosesTheWindowAndClosingDismissesTheSheet() {
        open(60000)
        window.closing.connect(close => { close.accepted = false }) // keep the test's window
        closingSpy.target = window
        closingSpy.clear()

        const appMenu = window.menuBar.menuAt(0)
        const quit = appMenu.itemAt(appMenu.count - 1)
        compare(quit.objectName, "quitCommand")
        compare(quit.text, "Quit")
        compare(quit.shortcutText, "Ctrl+Q")
        quit.triggered()
        compare(closingSpy.count, 1)
        harness.key(window, Qt.Key_Q, Qt.ControlModifier)
        compare(closingSpy.count, 2)
        compare(harness.dismissCount, 0)

        const sheet = findChild(window.rootView, "pairingSheet")
        harness.setPairingIdle(controller, false)
        tryVerify(() => sheet.opened, 5000)
        harness.key(window, Qt.Key_Q, Qt.ControlModifier)
        wait(50)
        compare(closingSpy.count, 2)
        verify(sheet.visible)
        window.close()
        compare(closingSpy.count, 3)
        compare(harness.dismissCount, 1)
        tryVerify(() => !sheet.visible, 5000)
    }

    function test_settingsOpenOverTheStartScreen() {
        open(50)
        tryCompare(controller, "phase", RootController.Start, 5000)
        harness.key(window, Qt.Key_Comma, Qt.ControlModifier)
        tryCompare(SupportNavigator, "page", "settings", 5000)
        harness.key(window, Qt.Key_Escape)
        tryCompare(SupportNavigator, "page", "", 5000)
    }
}
