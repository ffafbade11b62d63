import QtQuick
import QtQuick.Controls
import QtTest
import Tandemleaf.Kit
import Tandemleaf.App

TestCase {
    id: testCase
    name: "Radar"
    when: windowShown

    // The room store as the start screen reads it; an invite code only when given one.
    component FakeRoom: QtObject {
        property int state: 2
        property string failureMessage: ""
        property bool isStandby: true
        property var verifying: null
        property bool hasHotspotCredentials: false
        property string hotspotSsid: ""
        property string hotspotPassword: ""
        property string inviteCode: ""
        property bool hasInvite: inviteCode !== ""
        property string inviteAddress: ""
        property string mode: "wifi"
        signal hotspotCredentialsChanged()
        function ensureStandbyHosting(m) {}
    }

    ScreenHost { id: host; parent: testCase.parent }
    Component { id: roomComponent; FakeRoom {} }
    Component {
        id: screenComponent
        RoomStartView { width: 440; height: 740; machineName: "Desk Mac" }
    }

    readonly property string code: '{"host":"192.168.1.24","port":9898}'
    property var room
    property var scanner
    property var screen

    function initTestCase() {
        testCase.Window.window.width = 460
        testCase.Window.window.height = 780
    }
    function cleanup() {
        if (screen)
            screen.destroy()
        screen = null
        wait(0)
    }

    function make(inviteCode, expiryMs) {
        room = createTemporaryObject(roomComponent, testCase, { inviteCode: inviteCode })
        scanner = harness.newScanner(expiryMs || 60000)
        screen = createTemporaryObject(screenComponent, host, { room: room, nearby: scanner })
        verify(screen)
        return findChild(screen, "nearbyRadar")
    }
    // The bubble of a phone (not the fading copy of one that left).
    function bubble(radar, id) {
        const layer = findChild(radar, "phoneLayer")
        for (let i = 0; i < layer.children.length; ++i) {
            const item = layer.children[i]
            if (item.objectName === "phoneBubble" && item.phoneId === id)
                return item
        }
        return null
    }
    // Every bubble of a phone (the fading copies of those that left have no phone id).
    function bubbles(radar) {
        const layer = findChild(radar, "phoneLayer")
        const found = []
        for (let i = 0; i < layer.children.length; ++i) {
            const item = layer.children[i]
            if (item.objectName === "phoneBubble" && item.phoneId !== "")
                found.push(item)
        }
        return found
    }
    function settled(item) {
        tryCompare(item, "scale", 1, 5000)
        tryVerify(() => Math.abs(item.x + item.width / 2 - item.target.x) < 0.5
                        && Math.abs(item.y + item.height / 2 - item.target.y) < 0.5, 5000)
    }

    function test_bubblesFollowThePhoneList() {
        const radar = make(code)
        compare(findChild(radar, "machineNameLabel").children[0].text, "Desk Mac")
        verify(findChild(radar, "sweepLayer").visible)
        harness.discover("A", "ada")
        harness.discover("B", "  ")
        harness.discover("C", "Cleo")
        const a = bubble(radar, "A")
        compare(findChild(a, "bubbleInitial").text, "A")
        compare(findChild(bubble(radar, "B"), "bubbleInitial").text, "?")
        // Three phones: -135, -15 and 105 degrees around the centre, 0.4 of the side out.
        const side = Math.min(radar.width, radar.height)
        const expected = [[-135, "A"], [-15, "B"], [105, "C"]]
        for (const [deg, id] of expected) {
            const b = bubble(radar, id)
            settled(b)
            const r = deg * Math.PI / 180
            fuzzyCompare(b.x + b.width / 2, radar.width / 2 + 0.4 * side * Math.cos(r), 0.5)
            fuzzyCompare(b.y + b.height / 2, radar.height / 2 + 0.4 * side * Math.sin(r), 0.5)
        }
        // Seven phones: six drawn, and only those have a bubble; the count badge still counts all.
        for (const id of ["D", "E", "F", "G"])
            harness.discover(id, "Phone " + id)
        verify(bubble(radar, "F").visible)
        compare(bubble(radar, "G"), null)
        compare(findChild(findChild(screen, "nearbyTab"), "tabBadge").children[0].text, "7")
        // Bluetooth off: no sweep, and the scanner empties its list.
        harness.setBluetoothOn(false)
        verify(!findChild(radar, "sweepLayer").visible)
        compare(bubble(radar, "A"), null)
    }

    // A crowd of advertisers: the list keeps a few dozen, the radar makes bubbles for the six it
    // draws. One of them going (its device object removed) lets the seventh in at once.
    function test_crowdMakesSixBubbles() {
        const radar = make(code)
        for (let i = 0; i < 100; ++i)
            harness.discover("P" + i, "Phone " + i)
        compare(scanner.phoneCount, 32)
        compare(bubbles(radar).length, 6)
        compare(bubble(radar, "P6"), null)
        harness.lose("P2")
        compare(scanner.phoneCount, 31)
        compare(bubbles(radar).length, 6)
        compare(bubble(radar, "P2"), null)
        verify(bubble(radar, "P6") !== null)
        settled(bubble(radar, "P6"))
        compare(bubble(radar, "P6").target, RadarGeometry.bubbleCenter(5, 31, radar.width, radar.height))
    }

    // Phones that come and go faster than a bubble appears leave no bubble behind, not even a
    // fading copy.
    function test_fleetingPhonesLeaveNothing() {
        const radar = make(code)
        for (let i = 0; i < 40; ++i) {
            harness.discover("Q" + i, "Phone " + i)
            harness.lose("Q" + i)
        }
        compare(scanner.phoneCount, 0)
        const layer = findChild(radar, "phoneLayer")
        tryVerify(() => {
            for (let i = 0; i < layer.children.length; ++i) {
                if (layer.children[i].objectName === "phoneBubble")
                    return false
            }
            return true
        }, 5000)
    }

    function test_inviteStates_data() {
        return [
            { tag: "sending", steps: [], caption: "Inviting…", help: "Ask Ada to connect to this Mac",
              clickable: false, spinner: true, badge: false },
            { tag: "sent", steps: ["answer"], caption: "Accept on phone", help: "Ask Ada to connect to this Mac",
              clickable: false, spinner: false, badge: true },
            { tag: "failed", steps: ["refuse"], caption: "Try again",
              help: "Couldn’t reach this phone. Keep it close and try again.", clickable: true, spinner: false, badge: true }
        ]
    }
    function test_inviteStates(data) {
        const radar = make(code)
        harness.discover("A", "Ada")
        const a = bubble(radar, "A")
        settled(a)
        compare(findChild(a, "bubbleCaption").children[0].text, "Connect")
        compare(a.helpText, "Ask Ada to connect to this Mac")
        verify(a.clickable)
        mouseClick(a)
        compare(harness.connectCalls(), ["A"])
        for (const step of data.steps)
            harness[step]("A")
        tryCompare(a, "caption", data.caption)
        compare(findChild(a, "bubbleCaption").children[0].text, data.caption)
        compare(a.helpText, data.help)
        compare(a.clickable, data.clickable)
        compare(findChild(a, "bubbleSpinner").visible, data.spinner)
        compare(findChild(a, "bubbleBadge").visible, data.badge)
        // A click on a bubble that cannot be clicked sends nothing; a failed one can be tried again.
        mouseClick(a)
        compare(harness.connectCalls().length, data.clickable ? 2 : 1)
        if (data.tag === "sent") {
            const m = harness.message("A")
            compare(m.t, "macinvite")
            compare(m.name, "Desk Mac")
            compare(m.code, code)
        }
    }

    function test_noInviteNoClick() {
        const radar = make("")
        harness.discover("A", "Ada")
        const a = bubble(radar, "A")
        settled(a)
        verify(!a.clickable)
        mouseClick(a)
        compare(harness.connectCalls(), [])
        // The invite arrives: the same bubble can be clicked.
        room.inviteCode = code
        verify(a.clickable)
        mouseClick(a)
        compare(harness.connectCalls(), ["A"])
    }

    // Phones unseen for 1.5 s are dropped; one being invited stays. The bubbles are the list's
    // delegates, so the one that stays is the same bubble, with its invite state.
    function test_bubbleKeepsItsStateWhenOthersGo() {
        const radar = make(code, 1500)
        harness.discover("A", "Ada")
        harness.discover("B", "Bea")
        harness.discover("C", "Cleo")
        const b = bubble(radar, "B")
        radar.connectPhone("B")
        compare(b.caption, "Inviting…")
        tryVerify(() => bubble(radar, "A") === null && bubble(radar, "C") === null, 8000)
        verify(bubble(radar, "B") === b)
        compare(b.caption, "Inviting…")
        // Now alone, it moves to the first place; a newcomer takes the second.
        harness.discover("D", "Dee")
        const d = bubble(radar, "D")
        settled(b)
        settled(d)
        compare(b.target, RadarGeometry.bubbleCenter(0, 2, radar.width, radar.height))
        compare(d.target, RadarGeometry.bubbleCenter(1, 2, radar.width, radar.height))
        compare(b.caption, "Inviting…")
    }

    // With five phones the fourth stands lowest; its caption stays clear of the headline.
    function test_lowestCaptionClearsTheHeadline() {
        const radar = make(code)
        for (const id of ["A", "B", "C", "D", "E"])
            harness.discover(id, "Phone " + id)
        const d = bubble(radar, "D")
        settled(d)
        const caption = findChild(d, "bubbleCaption")
        const headline = findChild(screen, "nearbyHeadline")
        const captionBottom = caption.mapToItem(screen, 0, caption.height).y
        const headlineTop = headline.mapToItem(screen, 0, 0).y
        verify(captionBottom <= headlineTop, captionBottom + " > " + headlineTop)
    }

    // Pictures for review, only when TL_SCREENSHOT_DIR is set: five phones in every invite state.
    function test_screenshots() {
        for (const dark of [false, true]) {
            harness.setDark(dark)
            const radar = make(code)
            harness.discover("A", "Ada’s Pixel")
            harness.discover("B", "bea")
            harness.discover("C", "Cleo Galaxy S24 Ultra")
            harness.discover("D", "Dev phone")
            harness.discover("E", " ")
            screen.invitePhone("B")
            screen.invitePhone("C")
            harness.answer("C")
            screen.invitePhone("D")
            harness.refuse("D")
            tryCompare(bubble(radar, "C"), "caption", "Accept on phone")
            settled(bubble(radar, "E"))
            mouseMove(bubble(radar, "A"), 20, 20)
            wait(400)
            harness.screenshot(findChild(screen, "inviteCard"),
                               dark ? "radar-dark" : "radar-light")
            cleanup()
        }
        harness.setDark(false)
    }
}
