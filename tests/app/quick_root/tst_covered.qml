import QtQuick
import QtQuick.Controls
import QtTest
import Tandemleaf.App
import Tandemleaf.Kit
import Tandemleaf.Support
import Tandemleaf.RoomScreen

// While a page, the pairing sheet or a dialog lies over a screen, the keyboard stays with the
// top-most of them: Tab and Shift+Tab go round inside it, and nothing typed reaches the screen
// underneath (the room's message field, its "+" button, the start screen's join field).
TestCase {
    id: testCase
    name: "CoveredScreen"

    // One stand-in for the store, as the start screen and the room screen see it; what reaches it
    // is recorded.
    component FakeRoom: QtObject {
        property int state: 2
        property string failureMessage: ""
        property bool isStandby: true
        property var verifying: null
        property bool hasHotspotCredentials: false
        property string hotspotSsid: ""
        property string hotspotPassword: ""
        property bool hasInvite: false
        property string inviteAddress: ""
        property string mode: "wifi"
        property bool isHost: true
        property bool roomIsLive: true
        property int otherCount: 1
        property ListModel participants: ListModel {}
        property ListModel messages: ListModel {}
        property var calls: []
        signal hotspotCredentialsChanged()

        function record(call) { calls = calls.concat([call]) }
        function ensureStandbyHosting(m) {}
        function goLive() { record("goLive") }
        function openRoom(m, standby) { record("openRoom") }
        function openWithHotspot() { record("openWithHotspot") }
        function join(target) { record("join") }
        function sendText(text) { record("sendText " + text) }
        function sendFiles(paths) { record("sendFiles") }
        function refreshInvite() {}
        function leave() { record("leave") }
    }
    component FakeScanner: QtObject {
        property var phones: []
        property int bluetooth: 0
        function startScanning() {}
        function stopScanning() {}
    }
    component FakeScanners: QtObject {
        function create(parent) { return scannerComponent.createObject(parent) }
        function machineName() { return "Desk" }
    }
    component FakePairing: QtObject {
        property string phase: "idle"
        property string phone: "Pixel 8"
        property string code: "123456"
        property var calls: []
        function accept() { calls = calls.concat(["accept"]) }
        function reject() { calls = calls.concat(["reject"]) }
        function dismiss() { calls = calls.concat(["dismiss"]) }
    }

    Component { id: roomComponent; FakeRoom {} }
    Component { id: scannerComponent; FakeScanner {} }
    Component { id: scannersComponent; FakeScanners {} }
    Component { id: pairingComponent; FakePairing {} }
    Component { id: mainComponent; Main {} }
    // The room screen with an importer that only records being opened.
    Component {
        id: roomScreenComponent
        RoomView {
            room: testCase.room
            filePicker: Component {
                Item {
                    signal finished(var urls)
                    function open() { testCase.room.record("picker") }
                }
            }
        }
    }

    property var window: null
    property var controller: null
    property var room: null
    property var pairing: null

    function cleanup() {
        while (SupportNavigator.page !== "")
            SupportNavigator.goBack()
        if (window)
            window.destroy()
        window = null
        wait(0)
    }

    function phaseLayer(name) { return findChild(window.rootView, name) }
    function screen() {
        return phaseLayer(controller.phase === RootController.Room ? "roomLayer" : "startLayer").item
    }

    // The window on the start screen or the room screen, the screen's own field holding the keyboard.
    function openOn(phase) {
        room = createTemporaryObject(roomComponent, testCase)
        pairing = createTemporaryObject(pairingComponent, testCase)
        controller = harness.newController(30)
        window = mainComponent.createObject(null, {
            controller: controller, room: room, pairing: pairing,
            scanners: createTemporaryObject(scannersComponent, testCase)
        })
        verify(window)
        window.rootView.roomScreen = roomScreenComponent
        window.requestActivate()
        tryVerify(() => window.visible && window.active, 5000)
        tryCompare(controller, "phase", RootController.Start, 5000)
        if (phase === "room") {
            harness.setLive(controller, true)
            tryCompare(controller, "phase", RootController.Room, 5000)
        }
        tryVerify(() => screen() !== null, 5000)
        const field = findChild(screen(), phase === "room" ? "messageField" : "joinField")
        verify(field && field.enabled)
        field.forceActiveFocus()
        verify(field.activeFocus)
        return field
    }

    function isInside(item, ancestor) {
        for (let i = item; i; i = i.parent)
            if (i === ancestor)
                return true
        return false
    }

    // Nothing of what was typed reached the screen underneath.
    function verifyScreenUntouched(phase, tag) {
        compare(room.calls, [], tag)
        if (phase === "room") {
            compare(screen().draft, "", tag)
            compare(findChild(screen(), "messageField").text, "", tag)
            verify(!screen().isPickingFiles, tag)
        } else {
            compare(findChild(screen(), "joinField").text, "", tag)
            compare(screen().address, "", tag)
        }
    }

    // Many Tabs or Shift+Tabs, each leaving the keyboard inside `top`, then some typing and Return.
    function tabAroundAndType(top, forward, tag) {
        const key = forward ? Qt.Key_Tab : Qt.Key_Backtab
        const modifiers = forward ? Qt.NoModifier : Qt.ShiftModifier
        for (let i = 0; i < 25; ++i) {
            harness.key(window, key, modifiers)
            const focus = window.activeFocusItem
            verify(focus && isInside(focus, top), tag + ": after " + (i + 1) + " keys the focus is on " + focus)
        }
        for (const k of [Qt.Key_H, Qt.Key_I, Qt.Key_Return, Qt.Key_Space, Qt.Key_Return])
            harness.key(window, k)
    }

    function test_pageKeepsTheKeyboard_data() {
        const rows = []
        for (const phase of ["start", "room"])
            for (const page of ["contact", "zovad", "settings"])
                for (const forward of [true, false])
                    rows.push({ tag: phase + " " + page + (forward ? " Tab" : " Shift+Tab"),
                                phase: phase, page: page, forward: forward })
        return rows
    }
    function test_pageKeepsTheKeyboard(data) {
        openOn(data.phase)
        if (data.page === "settings")
            harness.key(window, Qt.Key_Comma, Qt.ControlModifier)
        else
            SupportNavigator.open(data.page)
        tryVerify(() => window.rootView.supportShowing, 5000)
        const page = findChild(window.rootView, "supportOverlay")
        verify(page)
        tryVerify(() => window.activeFocusItem && isInside(window.activeFocusItem, page), 5000)
        tabAroundAndType(page, data.forward, data.tag)
        verifyScreenUntouched(data.phase, data.tag)
        // The page is still up, and closing it gives the screen its keyboard back.
        compare(SupportNavigator.page, data.page)
        while (SupportNavigator.page !== "")
            harness.key(window, Qt.Key_Escape)
        tryVerify(() => !window.rootView.supportShowing, 5000)
        const field = findChild(screen(), data.phase === "room" ? "messageField" : "joinField")
        tryVerify(() => field.activeFocus, 5000)
        harness.key(window, Qt.Key_A)
        compare(field.text, "a")
    }

    // A screen that comes up while a page is shown (the room goes live under Settings) does not
    // take the keyboard from the page.
    function test_screenMadeUnderAPageStaysBehindIt() {
        openOn("start")
        harness.key(window, Qt.Key_Comma, Qt.ControlModifier)
        tryVerify(() => window.rootView.supportShowing, 5000)
        const page = findChild(window.rootView, "supportOverlay")
        harness.setLive(controller, true)
        tryCompare(controller, "phase", RootController.Room, 5000)
        tryVerify(() => screen() !== null, 5000)
        wait(400)
        verify(isInside(window.activeFocusItem, page), "focus on " + window.activeFocusItem)
        tabAroundAndType(page, true, "room under settings")
        verifyScreenUntouched("room", "room under settings")
    }

    function test_sheetKeepsTheKeyboard_data() {
        return [
            { tag: "start", phase: "start" },
            { tag: "room", phase: "room" },
            { tag: "room under a page", phase: "room", page: "contact" },
        ]
    }
    function test_sheetKeepsTheKeyboard(data) {
        openOn(data.phase)
        if (data.page) {
            SupportNavigator.open(data.page)
            tryVerify(() => window.rootView.supportShowing, 5000)
        }
        pairing.phase = "awaitingApproval"
        harness.setPairingIdle(controller, false)
        const sheet = findChild(window.rootView, "pairingSheet")
        tryVerify(() => sheet.opened, 5000)
        for (const forward of [true, false])
            tabAroundAndType(sheet.contentItem, forward, data.tag)
        verifyScreenUntouched(data.phase, data.tag)
    }

    function test_dialogKeepsTheKeyboard() {
        openOn("room")
        screen().askToLeave()
        const dialog = findChild(screen(), "leaveDialog")
        tryVerify(() => dialog.opened, 5000)
        for (const forward of [true, false]) {
            const key = forward ? Qt.Key_Tab : Qt.Key_Backtab
            for (let i = 0; i < 25; ++i) {
                harness.key(window, key, forward ? Qt.NoModifier : Qt.ShiftModifier)
                verify(isInside(window.activeFocusItem, dialog.contentItem.parent),
                       "focus on " + window.activeFocusItem)
            }
            harness.key(window, Qt.Key_H)
            harness.key(window, Qt.Key_I)
        }
        verifyScreenUntouched("room", "leave dialog")
    }
}
