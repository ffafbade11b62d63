import QtQuick
import QtQuick.Controls
import QtTest
import Tandemleaf.Kit
import Tandemleaf.App
import Tandemleaf.Support

TestCase {
    id: testCase
    name: "StartScreen"
    when: windowShown

    // A room store in a known state that records what the screen asks of it.
    component FakeRoom: QtObject {
        property int state: 1 // 0 failed, 1 idle, 2 hosting, 3 joining, 4 joined
        property string failureMessage: ""
        property bool isStandby: false
        property var verifying: null
        property bool hasHotspotCredentials: false
        property string hotspotSsid: ""
        property string hotspotPassword: ""
        property bool hasInvite: false
        property string inviteAddress: ""
        property string mode: "wifi"
        property var calls: []
        property bool standbyFails: false
        signal hotspotCredentialsChanged()

        function record(call) { calls = calls.concat([call]) }
        function ensureStandbyHosting(m) {
            record("standby " + m)
            if (standbyFails) { state = 0; failureMessage = "No network. Connect this Mac to Wi-Fi or Ethernet."; return }
            if (state === 0 || state === 1) { state = 2; isStandby = true; mode = m }
        }
        function goLive() { record("goLive"); if (isStandby && state === 2) isStandby = false }
        function openRoom(m, standby) { record("open " + m + " " + standby); state = 2; isStandby = standby; mode = m }
        function openWithHotspot() { record("openWithHotspot") }
    }

    component FakeScanner: QtObject {
        property var phones: []
        property int bluetooth: 0
        property int scans: 0
        function startScanning() { scans++ }
        function stopScanning() { scans-- }
    }

    Component { id: roomComponent; FakeRoom {} }
    Component { id: scannerComponent; FakeScanner {} }
    Component {
        id: screenComponent
        RoomStartView { width: 440; height: 740 }
    }

    property var room
    property var scanner
    property var screen

    function initTestCase() {
        testCase.Window.window.width = 460
        testCase.Window.window.height = 780
    }

    // The screen goes before the room and the scanner it observes, as in the application.
    function cleanup() {
        if (screen)
            screen.destroy()
        screen = null
        wait(0)
    }

    function make(props) {
        room = createTemporaryObject(roomComponent, testCase, props || {})
        scanner = createTemporaryObject(scannerComponent, testCase)
        screen = createTemporaryObject(screenComponent, testCase.parent, { room: room, nearby: scanner })
        verify(screen)
        return screen
    }
    function child(name) { return findChild(screen, name) }

    function test_standbyRequestedOnShowAndScannerFollowsTheScreen() {
        make()
        compare(room.calls, ["standby wifi"])
        compare(scanner.scans, 1)
        verify(!child("failureBanner").visible)
        screen.destroy()
        wait(0)
        compare(scanner.scans, 0)
    }

    function test_openRoom_data() {
        return [
            { tag: "standby goes live", props: { state: 1 }, mode: "wifi", expect: ["standby wifi", "goLive"] },
            { tag: "standby of another mode opens a new room", props: { state: 1 }, mode: "wifi",
              setMode: "hotspot", expect: ["standby wifi", "open wifi false"] },
            { tag: "while joining opens a new room", props: { state: 3 }, mode: "wifi",
              expect: ["standby wifi", "open wifi false"] },
            { tag: "hotspot mode without sharing", props: { state: 1 }, mode: "hotspot",
              expect: ["standby hotspot", "openWithHotspot"] }
        ]
    }
    function test_openRoom(data) {
        room = createTemporaryObject(roomComponent, testCase, data.props)
        scanner = createTemporaryObject(scannerComponent, testCase)
        screen = createTemporaryObject(screenComponent, testCase.parent, { room: room, nearby: scanner, mode: data.mode })
        if (data.setMode)
            room.mode = data.setMode
        mouseClick(child("openRoomButton"))
        compare(room.calls, data.expect)
    }

    function test_openRoomShortcutOnlyWhileUncovered() {
        make()
        screen.forceActiveFocus()
        screen.covered = true
        keyClick(Qt.Key_O, Qt.ControlModifier)
        compare(room.calls, ["standby wifi"])
        screen.covered = false
        keyClick(Qt.Key_O, Qt.ControlModifier)
        compare(room.calls, ["standby wifi", "goLive"])
    }

    function test_joinButtonAndErrors() {
        make()
        const field = child("joinField")
        const button = child("joinButton")
        verify(!button.enabled)
        screen.address = "   "
        verify(!button.enabled)
        // Return in a blank field still submits, and says why nothing happened.
        screen.submitJoin()
        compare(child("joinError").visible, true)
        compare(screen.joinError, "That doesn’t look like an address. Try 192.168.1.24:9898")
        screen.address = "host:99999"
        verify(button.enabled)
        mouseClick(button)
        verify(child("joinError").visible)
        // Editing keeps the error; the next valid submit clears it (joins reach the real store: the
        // join field's test on the store).
        screen.address = " 192.168.1.24 \n"
        verify(child("joinError").visible)
        mouseClick(button)
        verify(!child("joinError").visible)
    }

    // Clicking a tab or a button of the screen leaves the keyboard with the join field.
    function test_clicksLeaveTypingInTheJoinField_data() {
        return [
            { tag: "Nearby tab", name: "nearbyTab" },
            { tag: "QR Code tab", name: "qrTab" },
            { tag: "Join", name: "joinButton" },
            { tag: "Open Room", name: "openRoomButton" },
            { tag: "settings", name: "settingsButton" },
            { tag: "Try Again", name: "tryAgainButton", failed: true }
        ]
    }
    function test_clicksLeaveTypingInTheJoinField(data) {
        make(data.failed ? { standbyFails: true } : {})
        if (data.failed) {
            screen.showCode = true
            tryVerify(() => child("tryAgainButton").visible && child("qrPane").opacity === 1)
        }
        mouseClick(child("joinField"))
        for (const c of "10.0.0.")
            keyClick(c)
        mouseClick(child(data.name))
        keyClick("5")
        if (SupportNavigator.page !== "")
            SupportNavigator.goBack()
        compare(screen.address, "10.0.0.5")
    }

    // Push buttons stand out from their card, and a disabled one looks disabled, in both appearances.
    function test_pushButtonsShowTheirState() {
        for (const look of ["light", "dark"]) {
            Appearance.applyAppearance(look)
            make()
            const join = child("joinButton")
            verify(!join.enabled)
            const off = { label: join.contentItem.color, opacity: join.background.opacity }
            screen.address = "host"
            verify(join.enabled)
            verify(!Qt.colorEqual(join.contentItem.color, off.label) || join.background.opacity !== off.opacity, look)
            verify(!Qt.colorEqual(join.background.color, AppPalette.surfaceColor), look)
            verify(join.background.border.width > 0, look)
            cleanup()
        }
        Appearance.applyAppearance("system")
    }

    // The code card is white in both appearances; what it shows keeps the light colours.
    function test_codeCardKeepsTheLightColours() {
        Appearance.applyAppearance("dark")
        make({ standbyFails: true })
        screen.showCode = true
        tryVerify(() => child("noCodeView").visible)
        compare(String(child("noCodeText").color), String(AppPalette.color(AppPalette.SecondaryLabel, false)))
        const retry = child("tryAgainButton")
        compare(String(retry.contentItem.color), String(AppPalette.color(AppPalette.Ink, false)))
        Appearance.applyAppearance("system")
    }

    function test_failureBannerIsCarriedUntilTryAgain() {
        make({ state: 0, failureMessage: "The room stopped: address in use" })
        // The failure that sent us here stays on the banner above the new standby room.
        compare(room.calls, ["standby wifi"])
        compare(room.state, 2)
        verify(child("failureBanner").visible)
        compare(child("failureBanner").message, "The room stopped: address in use")
        // A later failure does not replace the carried text.
        room.state = 0
        room.failureMessage = "No network. Connect this Mac to Wi-Fi or Ethernet."
        compare(child("failureBanner").message, "The room stopped: address in use")
        // Try Again clears it; from then on the banner follows the room.
        screen.showCode = true
        room.isStandby = false
        tryVerify(() => child("noCodeView").visible)
        mouseClick(child("tryAgainButton"))
        compare(room.calls, ["standby wifi", "standby wifi"])
        verify(!child("failureBanner").visible)
    }

    function test_failureWhileShown() {
        room = createTemporaryObject(roomComponent, testCase, { standbyFails: true })
        screen = createTemporaryObject(screenComponent, testCase.parent, { room: room })
        compare(child("failureBanner").message, "No network. Connect this Mac to Wi-Fi or Ethernet.")
        room.standbyFails = false
        screen.retryStandby()
        verify(!child("failureBanner").visible)
    }

    function test_nearbyHeadlineAndHint_data() {
        const open = "On your phone, open Tandemleaf › More › Connect to Mac."
        return [
            { tag: "starting", status: 0, phones: [], headline: "Bluetooth is needed", hint: open },
            { tag: "on", status: 1, phones: [], headline: "Looking for phones…", hint: open },
            { tag: "on with phones", status: 1, phones: [{ name: "Pixel" }], headline: "Click a phone to connect",
              hint: "Then accept on the phone." },
            { tag: "off with phones", status: 2, phones: [{ name: "Pixel" }], headline: "Click a phone to connect",
              hint: "Turn on Bluetooth on this Mac to find nearby phones." },
            { tag: "unauthorized", status: 3, phones: [], headline: "Bluetooth is needed",
              hint: "Allow Bluetooth access in your desktop’s settings." },
            { tag: "unsupported", status: 4, phones: [], headline: "Bluetooth is needed",
              hint: "This Mac doesn’t support Bluetooth LE — use the code." }
        ]
    }
    function test_nearbyHeadlineAndHint(data) {
        make()
        scanner.bluetooth = data.status
        scanner.phones = data.phones
        compare(child("nearbyHeadline").text, data.headline)
        compare(child("nearbyHint").text, data.hint)
        const badge = findChild(child("nearbyTab"), "tabBadge")
        compare(badge.visible, data.phones.length > 0)
    }

    function test_statusRow_data() {
        return [
            { tag: "standby", props: { state: 2, isStandby: true }, text: "Ready for phones", green: true },
            { tag: "verifying on standby", props: { state: 2, isStandby: true, verifying: "Pixel 8" },
              text: "Connecting \u2068Pixel 8\u2069…", green: true },
            { tag: "failed", props: { state: 0, isStandby: false }, text: "Getting ready…", green: false },
            { tag: "failed standby room", props: { state: 0, isStandby: true }, text: "Getting ready…", green: false },
            { tag: "joining", props: { state: 3, isStandby: false }, text: "Getting ready…", green: false }
        ]
    }
    function test_statusRow(data) {
        make()
        for (const key in data.props)
            room[key] = data.props[key]
        compare(child("statusText").text, data.text)
        compare(Qt.colorEqual(child("statusDot").tint, data.green ? AppPalette.green : AppPalette.orange), true)
    }

    function test_reachLabel() {
        make()
        compare(child("reachLabel").label, "Wi-Fi")
        screen.pairing = Qt.createQmlObject("import QtQuick; QtObject { property int bluetooth: 1 }", testCase)
        compare(child("reachLabel").label, "Wi-Fi + Bluetooth")
        screen.pairing.bluetooth = 0
        compare(child("reachLabel").label, "Wi-Fi")
    }

    function test_hotspotFieldsPrefill() {
        make({ hasHotspotCredentials: true, hotspotSsid: "Desk", hotspotPassword: "secret123" })
        compare(screen.hotspotName, "Desk")
        compare(screen.hotspotPassword, "secret123")
        // Saved details arriving later fill untouched fields.
        cleanup()
        make()
        compare(screen.hotspotName, "")
        room.hotspotSsid = "Late"
        room.hotspotPassword = "latepass1"
        room.hasHotspotCredentials = true
        room.hotspotCredentialsChanged()
        compare(screen.hotspotName, "Late")
        compare(screen.hotspotPassword, "latepass1")
    }
}
