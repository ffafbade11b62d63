import QtQuick
import QtQuick.Controls
import QtTest
import Tandemleaf.Kit
import Tandemleaf.App

// The hotspot details card on the start screen, over the real room store; the hotspot is
// NetworkManager's, from its fake, with a saved hotspot profile named "Desk Hotspot".
TestCase {
    id: testCase
    name: "HotspotCard"
    when: windowShown

    ScreenHost { id: host; parent: testCase.parent }
    Component {
        id: screenComponent
        RoomStartView { width: 440; height: 1380; machineName: "Desk Mac" }
    }

    property var room
    property var screen

    function initTestCase() {
        testCase.Window.window.width = 460
        testCase.Window.window.height = 1400
        verify(harness.startNetworkManager())
    }
    function init() {
        harness.setJoinedHotspot(false)
        harness.setHotspot(true)
    }
    function cleanup() {
        if (screen)
            screen.destroy()
        screen = null
        if (room)
            room.destroy()
        room = null
        wait(0)
    }

    // A start screen over a store whose saved details are `ssid` and `password` ("" for none), once
    // the card is in.
    function make(ssid, password, waitForCard) {
        room = harness.newStore(ssid || "", password || "")
        screen = createTemporaryObject(screenComponent, host,
                                       { room: room, hotspotInfo: harness.newHotspotInfo() })
        verify(screen)
        if (waitForCard !== false)
            tryCompare(child("hotspotSlot"), "opacity", 1, 10000)
    }
    function child(name) { return findChild(screen, name) }
    function shown(name) { const c = child(name); return c !== null && c.visible }
    function typeText(text) {
        for (const c of text)
            keyClick(c)
    }
    function inviteHotspot() {
        const invite = JSON.parse(room.inviteCode)
        return invite.hotspot ? invite.hotspot.ssid + "/" + invite.hotspot.pass : ""
    }

    function test_cardFollowsTheHotspot() {
        harness.setHotspot(false)
        make("", "", false)
        tryCompare(child("hotspotSlot"), "visible", false, 10000)
        harness.setHotspot(true)
        tryCompare(child("hotspotSlot"), "visible", true, 10000)
        tryCompare(child("hotspotSlot"), "opacity", 1)
        harness.setHotspot(false)
        tryCompare(child("hotspotSlot"), "visible", false, 10000)
    }

    function test_fields_data() {
        const name32 = "n".repeat(32)
        return [
            { tag: "both empty, nothing saved", name: "", password: "", problem: "", save: false, saved: false, forget: false },
            { tag: "no name, short password: the name comes first", name: "", password: "short",
              problem: "Enter the hotspot name.", save: false, saved: false, forget: false },
            { tag: "33-character name", name: name32 + "n", password: "password1",
              problem: "The hotspot name can be at most 32 characters.", save: false, saved: false, forget: false },
            { tag: "32-character name, 8-character password", name: name32, password: "12345678",
              problem: "", save: true, saved: false, forget: false },
            { tag: "63-character password", name: "Desk", password: "p".repeat(63),
              problem: "", save: true, saved: false, forget: false },
            { tag: "7-character password", name: "Desk", password: "1234567",
              problem: "The password must be at least 8 characters.", save: false, saved: false, forget: false },
            { tag: "64-character password", name: "Desk", password: "p".repeat(64),
              problem: "The password can be at most 63 characters.", save: false, saved: false, forget: false },
            { tag: "saved details match, spaces around the name", name: "  Desk Hotspot ", password: "password1",
              ssid: "Desk Hotspot", pass: "password1", problem: "", save: false, saved: true, forget: true },
            { tag: "saved details differ", name: "Desk Hotspot", password: "password2",
              ssid: "Desk Hotspot", pass: "password1", problem: "", save: true, saved: false, forget: true },
            { tag: "saved details, fields invalid", name: "Desk Hotspot", password: "",
              ssid: "Desk Hotspot", pass: "password1", problem: "The password must be at least 8 characters.",
              save: false, saved: false, forget: true }
        ]
    }
    function test_fields(data) {
        make(data.ssid, data.pass)
        screen.hotspotName = data.name
        screen.hotspotPassword = data.password
        compare(shown("problemText"), data.problem !== "")
        if (data.problem !== "")
            compare(child("problemText").text, data.problem)
        compare(child("saveDetailsButton").enabled, data.save)
        compare(shown("savedLabel"), data.saved)
        compare(shown("forgetButton"), data.forget)
    }

    function test_saveWithCtrlReturnThenEdit() {
        make()
        // The field starts with the name set in the network settings; type over it.
        mouseClick(child("hotspotNameField"))
        keyClick(Qt.Key_A, Qt.ControlModifier)
        typeText(" Desk Hotspot ")
        mouseClick(child("hotspotPasswordField"))
        typeText("password1")
        compare(child("hotspotPasswordField").echoMode, TextInput.Password)
        mouseClick(child("eyeButton"))
        compare(child("hotspotPasswordField").echoMode, TextInput.Normal)
        compare(child("eyeButton").helpText, "Hide password")
        verify(child("saveDetailsButton").enabled)
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        compare(harness.saves(), 1)
        // Saved trimmed; the field keeps its spaces; the invite now carries the details.
        compare(room.hotspotSsid, "Desk Hotspot")
        compare(child("hotspotNameField").text, " Desk Hotspot ")
        compare(inviteHotspot(), "Desk Hotspot/password1")
        tryVerify(() => shown("savedLabel"))
        verify(!shown("notStoredText"))
        verify(!child("saveDetailsButton").enabled)
        verify(shown("forgetButton"))
        // One more character: not saved any more; taking it back matches the saved details again.
        typeText("x")
        verify(!shown("savedLabel"))
        verify(child("saveDetailsButton").enabled)
        keyClick(Qt.Key_Backspace)
        verify(!screen.hotspotSaved)
        verify(shown("savedLabel"))
        verify(!child("saveDetailsButton").enabled)
    }

    // "Saved" stands for a password the keyring holds: never before it answers, never when it refused.
    // A refused password still serves this run (the invite carries it), and the card says it will be lost.
    function test_savedOnlyOnceTheKeyringTookIt() {
        make()
        harness.setKeyringRefuses(true)
        screen.hotspotName = "Desk Hotspot"
        screen.hotspotPassword = "password1"
        mouseClick(child("saveDetailsButton"))
        compare(harness.saves(), 1)
        verify(!shown("savedLabel"))
        tryVerify(() => shown("notStoredText"))
        compare(child("notStoredText").text, "Your keyring didn’t take the password, so it will be forgotten when you quit.")
        verify(!shown("savedLabel"))
        compare(inviteHotspot(), "Desk Hotspot/password1")
        verify(shown("forgetButton"))
        // An edit hides the warning with the match; taking it back shows the warning, not "Saved".
        screen.hotspotPassword = "password12"
        verify(!shown("notStoredText"))
        screen.hotspotPassword = "password1"
        verify(shown("notStoredText"))
        verify(!shown("savedLabel"))
        // The same details can be saved again; once the keyring takes them, "Saved" shows.
        verify(child("saveDetailsButton").enabled)
        harness.setKeyringRefuses(false)
        mouseClick(child("saveDetailsButton"))
        compare(harness.saves(), 2)
        verify(!shown("savedLabel"))
        tryVerify(() => shown("savedLabel"))
        verify(!shown("notStoredText"))
        verify(!child("saveDetailsButton").enabled)
    }

    // Saving invalid details deletes the saved ones, so the shortcut must do nothing then.
    function test_ctrlReturnInertWhileInvalid() {
        make("Desk Hotspot", "password1")
        mouseClick(child("hotspotPasswordField"))
        keyClick(Qt.Key_Backspace)
        compare(screen.hotspotPassword, "password")
        keyClick(Qt.Key_Backspace)
        compare(child("problemText").text, "The password must be at least 8 characters.")
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        keyClick(Qt.Key_Enter, Qt.ControlModifier)
        compare(harness.saves(), 0)
        compare(harness.clears(), 0)
        verify(room.hasHotspotCredentials)
        // Valid again but the card gone with the hotspot: still nothing.
        typeText("12")
        harness.setHotspot(false)
        tryCompare(child("hotspotSlot"), "visible", false, 10000)
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        compare(harness.saves(), 0)
    }

    function test_forget() {
        make("Desk Hotspot", "password1")
        compare(screen.hotspotName, "Desk Hotspot")
        tryVerify(() => room.hasInvite && inviteHotspot() === "Desk Hotspot/password1", 5000)
        mouseClick(child("forgetButton"))
        compare(harness.clears(), 1)
        verify(!room.hasHotspotCredentials)
        tryVerify(() => room.hasInvite && inviteHotspot() === "", 5000)
        compare(screen.hotspotName, "Desk Hotspot")
        compare(screen.hotspotPassword, "")
        verify(!shown("forgetButton"))
        verify(!shown("savedLabel"))
        compare(child("problemText").text, "The password must be at least 8 characters.")
        verify(shown("problemText"))
    }

    // Saved details that the secret service answers after the screen is up replace the configured
    // name, unless the user has edited the fields by then.
    function test_lateSavedDetails_data() {
        return [
            { tag: "untouched fields", edit: "", name: "Saved Net", password: "password1" },
            { tag: "edited first", edit: "x", name: "Desk Hotspotx", password: "" }
        ]
    }
    function test_lateSavedDetails(data) {
        room = harness.newStore("Saved Net", "password1", true)
        screen = createTemporaryObject(screenComponent, host, { room: room, hotspotInfo: harness.newHotspotInfo() })
        tryCompare(child("hotspotSlot"), "opacity", 1, 10000)
        compare(screen.hotspotName, "Desk Hotspot")
        compare(screen.hotspotPassword, "")
        if (data.edit !== "") {
            mouseClick(child("hotspotNameField"))
            keyClick(Qt.Key_End)
            typeText(data.edit)
        }
        harness.answerHotspot()
        verify(room.hasHotspotCredentials)
        compare(screen.hotspotName, data.name)
        compare(screen.hotspotPassword, data.password)
        if (data.edit === "") {
            verify(!shown("problemText"))
            verify(shown("savedLabel"))
        }
    }

    function test_guidance() {
        make()
        // Prefilled with the name set in the network settings: the set-up steps.
        compare(screen.hotspotName, "Desk Hotspot")
        verify(shown("setupSteps"))
        compare(child("setupHeading").text, "To create or change the hotspot:")
        // Linux steps: the buttons open the desktop's Wi-Fi settings, and the texts say so.
        compare(child("introText").text, "Enter the name and password this Mac’s hotspot already uses — the ones set in Wi-Fi settings. The code will carry them, so the phone joins by itself.")
        compare(child("setupStepsText").text, "1. Open Wi-Fi settings.\n2. Choose “Turn On Wi-Fi Hotspot…” from its menu.\n3. Set the same name and password as above.")
        compare(child("openSharingButton").text, "Open Wi-Fi Settings…")
        mouseClick(child("openSharingButton"))
        compare(harness.settingsOpened(), 1)
        screen.hotspotName = " Desk Hotspot  "
        verify(!shown("mismatchWarning"))
        screen.hotspotName = "Other"
        screen.hotspotPassword = "password1"
        screen.saveDetails()
        verify(screen.hotspotSaved)
        verify(shown("mismatchWarning"))
        compare(child("mismatchText").text, "This Mac’s hotspot is named “Desk Hotspot”, not “Other”. Phones can only join if the name and password here match it exactly.")
        compare(child("renameButton").text, "Rename in Wi-Fi Settings…")
        mouseClick(child("renameButton"))
        compare(harness.settingsOpened(), 2)
        compare(child("useConfiguredButton").text, "Use “Desk Hotspot”")
        mouseClick(child("useConfiguredButton"))
        compare(screen.hotspotName, "Desk Hotspot")
        verify(!screen.hotspotSaved)
        verify(!shown("mismatchWarning"))
        verify(shown("setupSteps"))
    }

    function test_onAPhonesHotspotOnlyTheNote() {
        harness.setJoinedHotspot(true)
        make("Desk Hotspot", "password1")
        verify(shown("joinedNote"))
        for (const name of ["hotspotNameField", "saveDetailsButton", "forgetButton", "setupSteps", "mismatchWarning"])
            verify(!shown(name), name)
    }

    // Every screen made after a switch shows the appearance's Controls, not only the first.
    function test_controlsFollowTheAppearance() {
        for (const dark of [true, false, true]) {
            harness.setDark(dark)
            for (let i = 0; i < 2; ++i) {
                make("Desk Hotspot", "password1")
                const tag = (dark ? "dark" : "light") + " screen " + (i + 1)
                verify(Qt.colorEqual(child("hotspotNameField").palette.base, AppPalette.textBackground), tag)
                verify(Qt.colorEqual(child("hotspotNameField").palette.text, AppPalette.inkColor), tag)
                // Saved details match the fields: the default button is disabled, in the appearance's colours.
                verify(!child("saveDetailsButton").enabled, tag)
                compare(String(child("saveDetailsButton").contentItem.color), String(AppPalette.tertiary), tag)
                cleanup()
            }
        }
        harness.setDark(false)
    }

    // Pictures for review, only when TL_SCREENSHOT_DIR is set: a name that differs from the
    // configured one, with a short password; and saved details.
    function test_screenshots() {
        for (const dark of [false, true]) {
            harness.setDark(dark)
            make()
            screen.hotspotName = "Studio"
            screen.hotspotPassword = "short"
            harness.screenshot(child("hotspotCard"), dark ? "card-mismatch-dark" : "card-mismatch-light")
            cleanup()
            make("Desk Hotspot", "password1")
            harness.screenshot(child("hotspotCard"), dark ? "card-saved-dark" : "card-saved-light")
            cleanup()
            make()
            harness.setKeyringRefuses(true)
            screen.hotspotPassword = "password1"
            screen.saveDetails()
            tryVerify(() => shown("notStoredText"))
            harness.screenshot(child("hotspotCard"), dark ? "card-refused-dark" : "card-refused-light")
            cleanup()
        }
        harness.setDark(false)
    }
}
