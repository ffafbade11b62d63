import QtQuick
import QtQuick.Controls
import QtTest
import Tandemleaf.Kit
import Tandemleaf.Pairing
import "../../../common/qml/FocusMark.js" as FocusMark

Item {
    id: root
    width: 440
    height: 780

    BackgroundGradient { anchors.fill: parent }

    // Presents the sheet as the root view does: modal, while the pairing is not idle.
    Popup {
        id: presenter
        modal: true
        closePolicy: Popup.NoAutoClose
        anchors.centerIn: Overlay.overlay
        width: Math.min(440, root.width)
        padding: 0
        visible: sheet.phase !== "idle"
        contentItem: PhonePairingSheet {
            id: sheet
            pairing: harness.service
        }
    }

    TestCase {
        name: "PairingSheet"
        when: windowShown

        function init() {
            root.width = 440
            harness.reset()
            tryCompare(presenter, "visible", false)
        }

        function item(name) {
            return findChild(sheet, name)
        }
        function shown(name) {
            const found = item(name)
            return found !== null && found.visible
        }
        function buttonTitles() {
            const row = item("buttonRow")
            const titles = []
            if (!row.visible)
                return titles
            for (let i = 0; i < row.children.length; ++i) {
                const child = row.children[i]
                if (child.objectName.indexOf("button:") === 0 && child.visible)
                    titles.push(child.text)
            }
            return titles
        }
        function button(title) {
            const row = item("buttonRow")
            for (let i = 0; i < row.children.length; ++i) {
                const child = row.children[i]
                if (child.objectName === "button:" + title && child.visible)
                    return child
            }
            fail("no button " + title)
        }
        // Opened, laid out for the phase and done growing to its content. Until the layouts are arranged the
        // sheet's natural height is the last phase's, and the buttons of a new phase all sit at the row's left
        // edge, the last one on top.
        function waitForSheet() {
            tryCompare(presenter, "opened", true)
            waitForItemPolished(item("bodyColumn"))
            waitForItemPolished(item("buttonRow"))
            tryVerify(function() { return sheet.naturalHeight > 0 && sheet.height === sheet.naturalHeight }, 3000)
            tryVerify(function() {
                const titles = buttonTitles()
                for (let i = 1; i < titles.length; ++i) {
                    const left = button(titles[i - 1])
                    if (left.width <= 0 || left.x + left.width > button(titles[i]).x)
                        return false
                }
                return true
            }, 3000)
        }
        function drive(phase, phone) {
            switch (phase) {
            case "awaitingApproval": return harness.awaitApproval(phone)
            case "joiningHotspot": return harness.joinHotspot(phone, "Pixel’s Hotspot", "s3cret-pass")
            case "manualJoin": return harness.joinByHand(phone, "Pixel’s Hotspot", "s3cret-pass")
            case "waitingForPhone": return harness.waitForPhone(phone)
            case "connected": return harness.connectPhone(phone)
            case "failed": return harness.fail(phone)
            }
        }

        function test_phases_data() {
            return [
                { tag: "awaitingApproval", phase: "awaitingApproval", phone: "Pixel 8",
                  title: "Allow Pixel 8 to connect?",
                  subtitle: "Only allow it if the phone shows the same code.",
                  buttons: ["Don’t Allow", "Allow"], steps: 0, link: "waiting",
                  parts: ["codeDisplay", "approvalHint"] },
                { tag: "joiningHotspot", phase: "joiningHotspot", phone: "Pixel 8",
                  title: "Connecting to Pixel 8",
                  subtitle: "Joining the phone’s hotspot automatically. This can take up to 30 seconds.",
                  buttons: ["Cancel"], steps: 1, link: "linking", parts: ["hotspotCard", "joiningHint"] },
                { tag: "manualJoin", phase: "manualJoin", phone: "Pixel 8",
                  title: "Join Pixel 8’s hotspot",
                  subtitle: "Pick this network in the Wi-Fi menu. Tandemleaf carries on by itself once the Mac is on it.",
                  buttons: ["Cancel", "Open Wi-Fi Settings"], steps: 1, link: "linking",
                  parts: ["credentialsBox"] },
                { tag: "waitingForPhone", phase: "waitingForPhone", phone: "Pixel 8", title: "Almost there",
                  subtitle: "Securing the connection with Pixel 8. If the phone asks to join a Wi-Fi network, accept it there.",
                  buttons: ["Cancel"], steps: 2, link: "linking", parts: [] },
                { tag: "connected", phase: "connected", phone: "Pixel 8", title: "Connected to Pixel 8",
                  subtitle: "You can zovad files in the room now.", buttons: [], steps: 3, link: "connected",
                  parts: [] },
                { tag: "failed", phase: "failed", phone: "Pixel 8", title: "Couldn’t connect Pixel 8",
                  subtitle: "Pixel 8 cancelled the connection.", buttons: ["Close"], steps: -1, link: "failed",
                  parts: [] },
                // "Location" anywhere in the message, even inside the phone's name, offers the settings.
                { tag: "failed, Location in the name", phase: "failed", phone: "Location Tracker",
                  title: "Couldn’t connect Location Tracker",
                  subtitle: "Location Tracker cancelled the connection.",
                  buttons: ["Location Settings", "Close"], steps: -1, link: "failed", parts: [] },
                { tag: "failed, lower-case location", phase: "failed", phone: "location tracker",
                  title: "Couldn’t connect location tracker",
                  subtitle: "location tracker cancelled the connection.",
                  buttons: ["Close"], steps: -1, link: "failed", parts: [] },
                // A phone's name is text, never markup.
                { tag: "markup in the name", phase: "awaitingApproval", phone: "<b>Pixel</b>",
                  title: "Allow <b>Pixel</b> to connect?",
                  subtitle: "Only allow it if the phone shows the same code.",
                  buttons: ["Don’t Allow", "Allow"], steps: 0, link: "waiting",
                  parts: ["codeDisplay", "approvalHint"] },
            ]
        }

        function test_phases(data) {
            drive(data.phase, data.phone)
            compare(sheet.phase, data.phase)
            tryCompare(presenter, "opened", true)

            const title = item("sheetTitle")
            compare(title.text, data.title)
            compare(title.textFormat, Text.PlainText)
            compare(item("sheetSubtitle").text, data.subtitle)
            compare(item("sheetSubtitle").textFormat, Text.PlainText)
            compare(buttonTitles(), data.buttons)

            compare(item("deviceLink").linkState, data.link)
            compare(shown("steps"), data.steps >= 0)
            if (data.steps >= 0)
                compare(item("steps").current, data.steps)

            for (const part of ["codeDisplay", "hotspotCard", "credentialsBox", "approvalHint", "joiningHint"])
                compare(shown(part), data.parts.indexOf(part) >= 0, part)
        }

        // The hints speak of what this desktop does, with the symbols at their sizes.
        function test_hints_data() {
            return [
                { tag: "approval", phase: "awaitingApproval", hint: "approvalHint", symbol: "wifi",
                  text: "If you’re not on the same Wi-Fi, this Mac joins the phone’s private hotspot for the session. Your usual Wi-Fi comes back afterwards." },
                { tag: "joining", phase: "joiningHotspot", hint: "joiningHint", symbol: "location.fill",
                  text: "If the system asks for permission to change network settings, allow it." },
            ]
        }
        function test_hints(data) {
            drive(data.phase, "Pixel 8")
            tryCompare(presenter, "opened", true)
            const hint = item(data.hint)
            compare(findChild(hint, "hintText").text, data.text)
            compare(findChild(hint, "hintSymbol").name, data.symbol)
            compare(findChild(hint, "hintSymbol").size, 11)
        }

        function test_codeMatchesThePhone() {
            const expected = harness.awaitApproval("Pixel 8")
            verify(/^[0-9]{3} [0-9]{3}$/.test(expected), expected)
            tryCompare(presenter, "opened", true)
            compare(item("code").text, expected)
            // Selecting the code puts the focus in it; Return still allows.
            waitForSheet()
            mouseDoubleClickSequence(item("code"))
            verify(item("code").activeFocus)
            keyClick(Qt.Key_Return)
            compare(sheet.phase, "waitingForPhone")
        }

        function test_hotspotDetails() {
            harness.joinHotspot("Pixel 8", "<i>Hotspot</i>", "s3cret-pass")
            tryCompare(presenter, "opened", true)
            compare(item("cardSsid").text, "<i>Hotspot</i>")
            compare(item("cardSsid").textFormat, Text.PlainText)

            harness.reset()
            harness.joinByHand("Pixel 8", "Pixel’s Hotspot", "s3cret-pass")
            tryCompare(presenter, "opened", true)
            compare(findChild(item("networkRow"), "value").text, "Pixel’s Hotspot")
            compare(findChild(item("passwordRow"), "value").text, "s3cret-pass")
            // Nothing reaches the clipboard until the user asks.
            compare(harness.clipboardText(), "")
            // Return has no action here, not even from selected text; Escape cancels.
            waitForSheet()
            mouseDoubleClickSequence(findChild(item("passwordRow"), "value"))
            keyClick(Qt.Key_Return)
            compare(sheet.phase, "manualJoin")
            keyClick(Qt.Key_Escape)
            compare(sheet.phase, "idle")
        }

        // An open hotspot: the box says that no password is needed and offers nothing to copy; at either width
        // the note is whole inside the box, and the next secured hotspot shows its password again.
        function test_openHotspotNeedsNoPassword_data() {
            return [ { tag: "sheet width", width: 440 }, { tag: "narrow window", width: 320 } ]
        }
        function test_openHotspotNeedsNoPassword(data) {
            root.width = data.width
            harness.joinByHand("Pixel 8", "Pixel’s Hotspot", "")
            waitForSheet()
            const row = item("passwordRow")
            verify(!findChild(row, "value").visible)
            verify(!findChild(row, "copy").visible)
            verify(findChild(row, "note").visible)
            verifyWhole(findChild(row, "note"), "None needed: the hotspot is open", item("credentialsBox"))
            verify(findChild(item("networkRow"), "copy").visible)

            harness.reset()
            tryCompare(presenter, "visible", false)
            harness.joinByHand("Pixel 8", "Pixel’s Hotspot", "s3cret-pass")
            waitForSheet()
            verify(!findChild(row, "note").visible)
            verify(findChild(row, "copy").visible)
            verifyWhole(findChild(row, "value"), "s3cret-pass", item("credentialsBox"))
        }

        // Keys act only where the phase has the action; the phone hears only of a decision.
        function test_keys_data() {
            return [
                { tag: "Return allows", phase: "awaitingApproval", key: Qt.Key_Return,
                  after: "waitingForPhone", replies: ["accept"] },
                { tag: "Enter allows", phase: "awaitingApproval", key: Qt.Key_Enter,
                  after: "waitingForPhone", replies: ["accept"] },
                { tag: "Escape declines", phase: "awaitingApproval", key: Qt.Key_Escape,
                  after: "idle", replies: ["reject"] },
                { tag: "Escape cancels the join", phase: "joiningHotspot", key: Qt.Key_Escape,
                  after: "idle", replies: [] },
                { tag: "Escape cancels the manual join", phase: "manualJoin", key: Qt.Key_Escape,
                  after: "idle", replies: [] },
                { tag: "Escape cancels the wait", phase: "waitingForPhone", key: Qt.Key_Escape,
                  after: "idle", replies: [] },
                { tag: "Return closes a failure", phase: "failed", key: Qt.Key_Return,
                  after: "idle", replies: [] },
                { tag: "Return does not open Wi-Fi settings", phase: "manualJoin", key: Qt.Key_Return,
                  after: "manualJoin", replies: [] },
                { tag: "Return while waiting", phase: "waitingForPhone", key: Qt.Key_Return,
                  after: "waitingForPhone", replies: [] },
                { tag: "Escape on a failure", phase: "failed", key: Qt.Key_Escape, after: "failed", replies: [] },
                { tag: "Escape when connected", phase: "connected", key: Qt.Key_Escape,
                  after: "connected", replies: [] },
                { tag: "Return when connected", phase: "connected", key: Qt.Key_Return,
                  after: "connected", replies: [] },
            ]
        }

        function test_keys(data) {
            drive(data.phase, "Pixel 8")
            tryCompare(presenter, "opened", true)
            harness.phoneReplies()
            keyClick(data.key)
            compare(sheet.phase, data.after)
            compare(harness.phoneReplies(), data.replies)
            compare(harness.panels, [])
            if (data.after === "idle")
                tryCompare(presenter, "visible", false)
        }

        function test_buttons_data() {
            return [
                { tag: "Allow", phase: "awaitingApproval", phone: "Pixel 8", button: "Allow",
                  after: "waitingForPhone", replies: ["accept"], panels: [] },
                { tag: "Don’t Allow", phase: "awaitingApproval", phone: "Pixel 8", button: "Don’t Allow",
                  after: "idle", replies: ["reject"], panels: [] },
                { tag: "Cancel", phase: "waitingForPhone", phone: "Pixel 8", button: "Cancel",
                  after: "idle", replies: [], panels: [] },
                { tag: "Open Wi-Fi Settings", phase: "manualJoin", phone: "Pixel 8",
                  button: "Open Wi-Fi Settings", after: "manualJoin", replies: [], panels: ["wifi"] },
                { tag: "Location Settings", phase: "failed", phone: "Location Tracker",
                  button: "Location Settings", after: "failed", replies: [], panels: ["wifi"] },
                { tag: "Close", phase: "failed", phone: "Pixel 8", button: "Close",
                  after: "idle", replies: [], panels: [] },
            ]
        }

        function test_buttons(data) {
            drive(data.phase, data.phone)
            waitForSheet()
            harness.phoneReplies()
            mouseClick(button(data.button))
            compare(sheet.phase, data.after)
            compare(harness.phoneReplies(), data.replies)
            compare(harness.panels, data.panels)
        }

        function test_copyButtons_data() {
            return [
                { tag: "network", row: "networkRow", value: "Pixel’s Hotspot", tip: "Copy network" },
                { tag: "password", row: "passwordRow", value: "s3cret-pass", tip: "Copy password" },
            ]
        }

        function test_copyButtons(data) {
            harness.joinByHand("Pixel 8", "Pixel’s Hotspot", "s3cret-pass")
            waitForSheet()
            const copy = findChild(item(data.row), "copy")
            compare(copy.Accessible.name, data.tip)
            compare(findChild(copy, "caption").text, "Copy")
            mouseClick(copy)
            compare(harness.clipboardText(), data.value)
            compare(findChild(copy, "caption").text, "Copied")
            tryCompare(findChild(copy, "caption"), "text", "Copy", 5000)
            compare(sheet.phase, "manualJoin")
        }

        function test_narrowWindowAndLongName() {
            const name = "A phone with a very long name that goes on and on past the width of any sheet"
            root.width = 320
            harness.awaitApproval(name)
            tryCompare(presenter, "opened", true)
            compare(sheet.width, 320)
            const title = item("sheetTitle")
            compare(title.text, "Allow " + name + " to connect?")
            verify(title.lineCount > 1)
            verify(!title.truncated)
            verify(title.width <= sheet.width)
        }

        // Tab marks every button it reaches where the eye can see it, the filled one included, in light and dark.
        function test_focusMarks_data() {
            return [ { tag: "light", appearance: "light" }, { tag: "dark", appearance: "dark" } ]
        }
        function test_focusMarks(data) {
            Appearance.applyAppearance(data.appearance)
            drive("manualJoin", "Pixel 8")
            waitForSheet()
            const buttons = [findChild(item("networkRow"), "copy"), findChild(item("passwordRow"), "copy"),
                             button("Cancel"), button("Open Wi-Fi Settings")]
            const marked = new Set()
            for (let i = 0; i < 10 && marked.size < buttons.length; ++i) {
                const before = grabImage(root)
                keyClick(Qt.Key_Tab)
                const focused = buttons.indexOf(buttons.find(b => b.activeFocus))
                if (focused < 0)
                    continue
                const changed = FocusMark.changedAround(root, buttons[focused], before, grabImage(root))
                verify(changed >= buttons[focused].width, "button " + focused + ": " + changed + " pixels changed")
                marked.add(focused)
            }
            compare(marked.size, buttons.length)
            Appearance.applyAppearance("light")
        }

        // The longest network name 802.11 allows and a 64-digit key are shown whole, inside the sheet, going on
        // over lines where the width is short: someone types them from here.
        readonly property string longSsid: "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123WM"
        readonly property string hexKey: "0123456789abcdefFEDCBA9876543210".repeat(2)
        function verifyWhole(text, value, box) {
            compare(text.text, value)
            verify(!text.truncated, value + " is cut")
            verify(text.contentWidth <= text.width + 0.5, value + " is " + text.contentWidth + " wide in " + text.width)
            verify(text.contentHeight <= text.height + 0.5, value + " is " + text.contentHeight + " high in " + text.height)
            const place = text.mapToItem(box, 0, 0)
            verify(place.x >= 0 && place.x + text.width <= box.width, value + " leaves its box across")
            verify(place.y >= 0 && place.y + text.height <= box.height, value + " leaves its box down")
        }
        function test_longHotspotDetailsAreShownWhole_data() {
            return [ { tag: "sheet width", width: 440 }, { tag: "narrow window", width: 320 } ]
        }
        function test_longHotspotDetailsAreShownWhole(data) {
            root.width = data.width
            harness.joinHotspot("Pixel 8", longSsid, hexKey)
            waitForSheet()
            verifyWhole(item("cardSsid"), longSsid, item("hotspotCard"))

            harness.reset()
            tryCompare(presenter, "visible", false)
            harness.joinByHand("Pixel 8", longSsid, hexKey)
            waitForSheet()
            verifyWhole(findChild(item("networkRow"), "value"), longSsid, item("credentialsBox"))
            verifyWhole(findChild(item("passwordRow"), "value"), hexKey, item("credentialsBox"))
        }

        // Pictures of every phase in both appearances, only when asked for (TL_SCREENSHOT_DIR).
        function test_screenshots() {
            if (harness.screenshotDir === "")
                skip("no TL_SCREENSHOT_DIR")
            steps.visible = false
            link.visible = false
            const phases = ["awaitingApproval", "joiningHotspot", "manualJoin", "waitingForPhone",
                            "connected", "failed"]
            for (const appearance of ["light", "dark"]) {
                Appearance.applyAppearance(appearance)
                for (const phase of phases) {
                    harness.reset()
                    tryCompare(presenter, "visible", false)
                    drive(phase, phase === "failed" ? "Location Tracker" : "Pixel 8")
                    waitForSheet()
                    wait(300)
                    grabImage(root).save(harness.screenshotDir + "/" + phase + "-" + appearance + ".png")
                }
                harness.reset()
                tryCompare(presenter, "visible", false)
                harness.joinByHand("Pixel 8", "Pixel’s Hotspot", "")
                waitForSheet()
                wait(300)
                grabImage(root).save(harness.screenshotDir + "/manualJoin-open-" + appearance + ".png")
                for (const phase of ["joiningHotspot", "manualJoin"]) {
                    harness.reset()
                    tryCompare(presenter, "visible", false)
                    if (phase === "joiningHotspot")
                        harness.joinHotspot("Pixel 8", longSsid, hexKey)
                    else
                        harness.joinByHand("Pixel 8", longSsid, hexKey)
                    waitForSheet()
                    wait(300)
                    grabImage(root).save(harness.screenshotDir + "/" + phase + "-long-" + appearance + ".png")
                }
            }
            Appearance.applyAppearance("light")
            steps.visible = true
            link.visible = true
        }
    }

    StepTracker {
        id: steps
        titles: ["Approve", "Join Wi-Fi", "Connect"]
    }

    TestCase {
        name: "StepTracker"
        when: windowShown

        function markers() {
            const found = []
            for (let i = 0; i < steps.titles.length; ++i) {
                const chip = findChild(steps, "chip" + i)
                found.push(findChild(chip, "number").visible ? findChild(chip, "number").text : "✓")
            }
            return found
        }
        function test_marks_data() {
            return [
                { tag: "first", current: 0, marks: ["1", "2", "3"], highlighted: 0 },
                { tag: "last", current: 2, marks: ["✓", "✓", "3"], highlighted: 2 },
                { tag: "past the end", current: 3, marks: ["✓", "✓", "✓"], highlighted: -1 },
            ]
        }

        function test_marks(data) {
            steps.titles = ["Approve", "Join Wi-Fi", "Connect"]
            steps.current = data.current
            compare(markers(), data.marks)
            for (let i = 0; i < 3; ++i) {
                const chip = findChild(steps, "chip" + i)
                compare(chip.color.a > 0, i === data.highlighted, "chip " + i)
                const connector = findChild(chip.parent, "connector")
                compare(connector.visible, i < 2)
                // A connector is solid exactly when the step before it is done.
                if (i < 2)
                    compare(connector.color.a === 1, i < data.current, "connector " + i)
            }
        }

        function test_shortLists() {
            steps.current = 0
            steps.titles = ["Approve"]
            verify(findChild(steps, "chip0") !== null)
            verify(!findChild(findChild(steps, "chip0").parent, "connector").visible)
            steps.titles = []
            compare(findChild(steps, "chip0"), null)
            tryCompare(steps, "implicitWidth", 0)
        }
    }

    DeviceLink {
        id: link
        y: 600
    }

    TestCase {
        name: "DeviceLink"
        when: windowShown

        function dotOpacities() {
            const found = []
            for (let i = 0; i < 7; ++i)
                found.push(findChild(link, "dot" + i).children[0].color.a)
            return found
        }

        function test_dots() {
            link.linkState = "waiting"
            const together = dotOpacities()
            for (const a of together)
                fuzzyCompare(a, together[0], 0.0001)

            link.linkState = "linking"
            const wave = dotOpacities()
            let distinct = 0
            for (let i = 1; i < 7; ++i) {
                if (Math.abs(wave[i] - wave[i - 1]) > 0.001)
                    ++distinct
            }
            verify(distinct >= 5, JSON.stringify(wave))
        }

        function test_marks() {
            link.linkState = "connected"
            verify(findChild(link, "connectedMark").visible)
            verify(!findChild(link, "dots").visible)
            link.linkState = "failed"
            verify(findChild(link, "failedMark").visible)
            verify(!findChild(link, "connectedMark").visible)
        }
    }
}
