import QtQuick
import QtQuick.Controls
import QtCore
import QtTest
import Tandemleaf.Kit
import Tandemleaf.RoomScreen
import "../../common/qml/FocusMark.js" as FocusMark

Item {
    id: testRoot
    width: 440
    height: 780

    Component {
        id: viewComponent
        RoomView {
            width: 440
            height: 780
            localParticipantId: "LOCAL"
        }
    }

    // A picker that answers at once with whatever the test put in `pickerAnswer`.
    property var pickerAnswer: []
    property int pickerOpened: 0
    Component {
        id: fakePicker
        Item {
            id: fp
            signal finished(var urls)
            function open() {
                testRoot.pickerOpened++
                Qt.callLater(() => fp.finished(testRoot.pickerAnswer))
            }
        }
    }

    // The real importer, and one that answers only when the test says.
    Component {
        id: realPicker
        FilePicker {}
    }
    property var heldPicker: null
    Component {
        id: heldPickerComponent
        Item {
            id: hp
            signal finished(var urls)
            function open() { testRoot.heldPicker = hp }
        }
    }

    TestCase {
        id: tc
        name: "RoomView"
        when: windowShown

        function makeRoom(state) {
            const room = harness.newRoom()
            room.isHost = state.isHost
            room.roomIsLive = state.live !== undefined ? state.live : true
            const me = { participantId: "LOCAL", name: "Desk", platform: "macos", isHost: state.isHost, joinedAtMillis: 1 }
            if (state.isHost)
                room.participants.append(me)
            else
                room.participants.append({ participantId: "HOST", name: "Big Mac", platform: "macos", isHost: true, joinedAtMillis: 0 })
            if (!state.isHost)
                room.participants.append(me)
            for (let i = 0; i < (state.phones || 0); ++i)
                room.participants.append({ participantId: "P" + i, name: "Phone " + i, platform: "android", isHost: false, joinedAtMillis: 2 + i })
            room.otherCount = room.participants.count - 1
            return room
        }

        function makeView(room, extra) {
            const props = Object.assign({ room: room }, extra || {})
            const view = createTemporaryObject(viewComponent, testRoot, props)
            verify(view)
            waitForRendering(view)
            return view
        }

        function message(values) {
            return Object.assign({ messageId: Math.random().toString(), isOutgoing: false,
                                   timestamp: new Date(2026, 0, 1, 9, 41), kind: "text", text: "",
                                   fileName: "", size: 0, transferred: 0, fileState: "" }, values)
        }

        function chipNamed(view, label) {
            const strip = findChild(view, "conversation") // ensure the view is built
            return findAll(view, o => o.objectName === "chipName" && o.text === label)[0]
        }

        // Every item below `root` (visual children and plain children) that `pred` accepts.
        function findAll(root, pred) {
            const out = []
            const seen = new Set()
            function walk(o) {
                if (!o || seen.has(o))
                    return
                seen.add(o)
                if (pred(o))
                    out.push(o)
                if (o.children)
                    for (let i = 0; i < o.children.length; ++i) walk(o.children[i])
                if (o.data)
                    for (let i = 0; i < o.data.length; ++i) walk(o.data[i])
                if (o.contentItem) walk(o.contentItem)
                if (o.background) walk(o.background)
            }
            walk(root)
            return out
        }

        function test_headerStates_data() {
            return [
                { tag: "host alone", isHost: true, phones: 0, title: "Your sharing room",
                  status: "Waiting for devices\u2026", dot: AppPalette.orange, toggle: true, showCode: true,
                  leaveHelp: "Close Room", emptyTitle: "Waiting for devices to join",
                  emptySubtitle: "Invite a phone to start chatting and swapping files.", placeholder: "Waiting for devices\u2026" },
                { tag: "host with a phone", isHost: true, phones: 1, title: "Your sharing room",
                  status: "2 devices connected", dot: AppPalette.green, toggle: true, showCode: false,
                  leaveHelp: "Close Room", emptyTitle: "Say hello",
                  emptySubtitle: "Send a message or drop in files \u2014 everyone here gets them.", placeholder: "Message" },
                { tag: "guest", isHost: false, phones: 0, title: "Sharing room",
                  status: "2 devices connected", dot: AppPalette.green, toggle: false, showCode: false,
                  leaveHelp: "Leave Room", emptyTitle: "Say hello",
                  emptySubtitle: "Send a message or drop in files \u2014 everyone here gets them.", placeholder: "Message" },
                { tag: "not live", isHost: true, phones: 1, live: false, title: "Your sharing room",
                  status: "Not in a room", dot: AppPalette.green, toggle: true, showCode: false,
                  leaveHelp: "Close Room", emptyTitle: "Say hello",
                  emptySubtitle: "Send a message or drop in files \u2014 everyone here gets them.", placeholder: "Message" },
            ]
        }
        function test_headerStates(data) {
            const room = makeRoom(data)
            const view = makeView(room)
            compare(findChild(view, "roomTitle").text, data.title)
            compare(findChild(view, "statusText").text, data.status)
            compare(Qt.colorEqual(findChild(view, "statusDot").color, data.dot), true)
            compare(findChild(view, "inviteToggle").visible, data.toggle)
            compare(findChild(view, "inviteToggle").symbol, "qrcode")
            compare(findChild(view, "leaveButton").help, data.leaveHelp)
            compare(findChild(view, "showInviteCodeButton").visible, data.showCode)
            compare(findChild(view, "emptyTitle").text, data.emptyTitle)
            compare(findChild(view, "emptySubtitle").text, data.emptySubtitle)
            compare(findChild(view, "messageField").placeholderText, data.placeholder)

            // This machine's chip reads "You", on the accent colour, with its name as help text.
            const you = chipNamed(view, "You")
            verify(you)
            const youChip = you.parent.parent
            compare(youChip.displayName, "Desk")
            compare(Qt.colorEqual(findChild(youChip, "platformIcon").color, AppPalette.brandColor), true)
            compare(findChild(youChip, "hostBadge").visible, data.isHost)
            compare(findChild(youChip, "chipToolTip").text, "Desk")
            if (!data.isHost) {
                const host = chipNamed(view, "Big Mac").parent.parent
                compare(findChild(host, "hostBadge").visible, true)
                compare(Qt.colorEqual(findChild(host, "platformIcon").color, Qt.rgba(0.98, 0.45, 0.45, 1)), true)
            }
            if (data.phones > 0) {
                const phone = chipNamed(view, "Phone 0").parent.parent
                compare(findChild(phone, "hostBadge").visible, false)
                compare(phone.symbolName, "candybarphone")
            }

            // Field and buttons follow the live flag.
            const live = data.live !== false
            compare(findChild(view, "messageField").enabled, live)
            compare(findChild(view, "addFilesButton").enabled, live)
            compare(findChild(view, "sendButton").enabled, false)
        }

        // Each opening of the card refreshes the invite once; closing it refreshes nothing.
        function test_inviteRefreshOnEachOpening() {
            const room = makeRoom({ isHost: true })
            const view = makeView(room)
            const toggle = findChild(view, "inviteToggle")
            const card = findChild(view, "inviteCard")
            compare(room.refreshCount, 0)
            compare(view.inviteCardShown, false)

            mouseClick(toggle)
            compare(room.refreshCount, 1)
            compare(view.inviteCardShown, true)
            compare(toggle.symbol, "xmark")
            compare(toggle.help, "Hide the invite code")
            // No QR image yet: the spinner; no invite: no address line.
            tryCompare(findChild(card, "qrProgress"), "visible", true)
            compare(findChild(card, "inviteAddress").visible, false)
            room.setQR(true)
            room.hasInvite = true
            room.inviteAddress = "192.168.1.20:9898"
            compare(findChild(card, "qrProgress").visible, false)
            compare(findChild(card, "qrImage").visible, true)
            compare(findChild(card, "qrImage").hasImage, true)
            compare(findChild(card, "inviteAddress").visible, true)
            compare(findChild(card, "inviteAddress").text, "192.168.1.20:9898")

            mouseClick(toggle)
            compare(room.refreshCount, 1)
            compare(view.inviteCardShown, false)
            mouseClick(toggle)
            compare(room.refreshCount, 2)

            // "Show invite code" opens it too, and goes away while the card shows.
            mouseClick(toggle)
            tryCompare(findChild(view, "showInviteCodeButton"), "visible", true)
            mouseClick(findChild(view, "showInviteCodeButton"))
            compare(room.refreshCount, 3)
            compare(view.inviteCardShown, true)
            compare(findChild(view, "showInviteCodeButton").visible, false)

            // Losing the host role hides the card.
            room.isHost = false
            compare(view.inviteCardShown, false)
            tryCompare(findChild(view, "inviteSlot"), "visible", false)
        }

        function test_leaveConfirmation_data() {
            return [
                { tag: "host", isHost: true, title: "Close Room",
                  message: "Everyone will be disconnected and the room will stop accepting new devices." },
                { tag: "guest", isHost: false, title: "Leave Room",
                  message: "You will stop sharing with this room. The others will carry on without you." },
            ]
        }
        function test_leaveConfirmation(data) {
            const room = makeRoom({ isHost: data.isHost })
            const view = makeView(room)
            const dialog = findChild(view, "leaveDialog")

            mouseClick(findChild(view, "leaveButton"))
            tryCompare(dialog, "opened", true)
            compare(findChild(dialog, "leaveDialogTitle").text, data.title)
            compare(findChild(dialog, "leaveDialogMessage").text, data.message)
            const destructive = findAll(dialog.footer, o => o.objectName === "leaveButton")[0]
            const cancel = findAll(dialog.footer, o => o.objectName === "cancelButton")[0]
            compare(destructive.text, data.title)

            mouseClick(cancel)
            tryCompare(dialog, "visible", false)
            compare(room.leaveCount, 0)
            compare(view.confirmLeave, false)

            // Escape closes it without leaving.
            mouseClick(findChild(view, "leaveButton"))
            tryCompare(dialog, "opened", true)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            compare(room.leaveCount, 0)

            mouseClick(findChild(view, "leaveButton"))
            tryCompare(dialog, "opened", true)
            destructive.clicked()
            destructive.clicked()
            compare(room.leaveCount, 1)
            tryCompare(dialog, "visible", false)
        }

        // Tab goes round the dialog's buttons with a mark the eye can see on each, in both appearances, and
        // Return presses the one marked.
        function test_leaveDialogKeyboard_data() {
            return [ { tag: "light", appearance: "light" }, { tag: "dark", appearance: "dark" } ]
        }
        function test_leaveDialogKeyboard(data) {
            Appearance.applyAppearance(data.appearance)
            const room = makeRoom({ isHost: true })
            const view = makeView(room)
            const dialog = findChild(view, "leaveDialog")
            mouseClick(findChild(view, "leaveButton"))
            tryCompare(dialog, "opened", true)
            const buttons = [findAll(dialog.footer, o => o.objectName === "cancelButton")[0],
                             findAll(dialog.footer, o => o.objectName === "leaveButton")[0]]
            const marked = new Set()
            for (let i = 0; i < 3; ++i) {
                const before = grabImage(testRoot)
                keyClick(Qt.Key_Tab)
                const focused = buttons.find(b => b.activeFocus)
                verify(focused !== undefined, "Tab left the dialog's buttons")
                const changed = FocusMark.changedAround(testRoot, focused, before, grabImage(testRoot))
                verify(changed >= focused.width, focused.text + ": " + changed + " pixels changed")
                marked.add(focused.text)
            }
            compare(marked.size, 2)

            while (!buttons[0].activeFocus)
                keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Return)
            tryCompare(dialog, "visible", false)
            compare(room.leaveCount, 0)

            mouseClick(findChild(view, "leaveButton"))
            tryCompare(dialog, "opened", true)
            keyClick(Qt.Key_Tab)
            while (!buttons[1].activeFocus)
                keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Return)
            compare(room.leaveCount, 1)
            Appearance.applyAppearance("light")
        }

        // An arriving row scrolls into view; opening with rows, and progress inside a row, do not.
        function test_scrollRule() {
            const room = makeRoom({ isHost: true, phones: 1 })
            for (let i = 0; i < 40; ++i)
                room.messages.append(message({ text: "Message " + i, isOutgoing: i % 2 === 0 }))
            room.messages.append(message({ kind: "file", fileName: "a.zip", size: 1000, transferred: 10, fileState: "transferring" }))
            const view = makeView(room)
            const list = findChild(view, "conversation")
            verify(list.contentHeight > list.height)
            compare(list.atYBeginning, true)

            room.messages.change(40, { transferred: 500 })
            wait(400)
            compare(list.atYBeginning, true)

            room.messages.append(message({ text: "newest", isOutgoing: false, senderName: "Ana" }))
            tryCompare(list, "atYEnd", true, 3000)
            wait(400)

            // Progress of a row at the top does not move the view either.
            list.positionViewAtIndex(5, ListView.Beginning)
            wait(100)
            const y = list.contentY
            room.messages.change(40, { transferred: 900, fileState: "completed" })
            wait(400)
            compare(list.contentY, y)
        }

        // The newest row of a burst ends at the bottom edge, whatever the heights of the rows the
        // list had only estimated, whether the burst comes in one turn or over several.
        function test_burstEndsAtTheNewestRow_data() {
            return [ { tag: "one turn", every: 0 }, { tag: "several turns", every: 20 } ]
        }
        function test_burstEndsAtTheNewestRow(data) {
            const room = makeRoom({ isHost: true, phones: 1 })
            const view = makeView(room)
            const list = findChild(view, "conversation")
            const longText = "A longer message that wraps onto several lines inside its bubble. ".repeat(5)
            for (let i = 0; i < 150; ++i) {
                const kind = i % 7 === 3 ? "system" : i % 11 === 5 ? "file" : "text"
                room.messages.append(message({ kind: kind, text: (i % 3 === 0 ? longText : "Row ") + i,
                                               isOutgoing: i % 2 === 0, senderName: "Ana", fileName: "f" + i + ".zip",
                                               size: 10, transferred: 10, fileState: "completed" }))
                if (data.every > 0 && i % data.every === data.every - 1)
                    wait(40)
            }
            // The list may scroll for a moment; it comes to rest at the newest row and stays there.
            tryVerify(() => newestAtBottom(list), 5000, "the newest row is not at the bottom edge")
            wait(600)
            verify(newestAtBottom(list), "the list moved away from the newest row")
        }
        function newestAtBottom(list) {
            if (list.moving)
                return false
            const last = list.itemAtIndex(list.count - 1)
            if (!last || !last.visible)
                return false
            const bottom = last.mapToItem(list, 0, last.height).y
            return Math.abs(bottom - (list.height - list.bottomMargin)) < 1.5
        }

        // A chip shows the whole name on one line (names arrive cut at 120 characters).
        function test_chipShowsTheWholeName() {
            const room = makeRoom({ isHost: true, phones: 0 })
            const name = "Galaxy Tab S9 Ultra of the design studio upstairs"
            room.participants.append({ participantId: "P9", name: name, platform: "android", isHost: false, joinedAtMillis: 9 })
            room.otherCount = 1
            const view = makeView(room)
            const chip = chipNamed(view, name)
            verify(chip)
            verify(!chip.truncated)
            compare(chip.lineCount, 1)
        }

        // The strip scrolls with a wheel: a vertical turn, Shift with the wheel and a sideways turn all
        // bring the last chip into reach, and it stops at its ends.
        function test_stripScrollsWithTheWheel_data() {
            return [
                { tag: "vertical wheel", dx: 0, dy: -120, modifiers: Qt.NoModifier },
                { tag: "shift and wheel", dx: 0, dy: -120, modifiers: Qt.ShiftModifier },
                { tag: "sideways wheel", dx: -120, dy: 0, modifiers: Qt.NoModifier },
                { tag: "slanted turn", dx: -120, dy: -120, modifiers: Qt.NoModifier }
            ]
        }
        function test_stripScrollsWithTheWheel(data) {
            const room = makeRoom({ isHost: true, phones: 0 })
            for (let i = 0; i < 3; ++i)
                room.participants.append({ participantId: "P" + i, name: "Galaxy Tab S9 Ultra number " + i,
                                           platform: "android", isHost: false, joinedAtMillis: 2 + i })
            room.otherCount = 3
            const view = makeView(room)
            const strip = findChild(view, "participantStrip")
            verify(strip.contentWidth > strip.width, "all chips fit")
            const start = strip.contentX
            // Turns the wheel a notch at a time until the row reaches an end; each notch moves it at once,
            // a third of a chip, however the turns are timed.
            function wheelTo(reached, sign) {
                for (let i = 0; i < 50 && !reached(); ++i) {
                    const before = strip.contentX
                    mouseWheel(strip, strip.width / 2, strip.height / 2, sign * data.dx, sign * data.dy,
                               Qt.NoButton, data.modifiers)
                    if (!reached())
                        compare(strip.contentX - before, sign * 40, "notch " + i)
                }
                verify(!strip.moving)
                verify(reached(), "contentX " + strip.contentX)
            }
            wheelTo(() => strip.atXEnd, 1)
            const last = strip.itemAtIndex(strip.count - 1)
            verify(last !== null)
            const right = last.mapToItem(strip, last.width, 0).x
            verify(right <= strip.width && right >= strip.width - 20, "last chip ends at " + right)
            // And back to the start the other way.
            wheelTo(() => strip.atXBeginning, -1)
            compare(strip.contentX, start)
        }

        // Clicking a button leaves the keyboard with the message field: what is typed next is sent.
        function test_typingAfterClickingAButton() {
            const room = makeRoom({ isHost: true, phones: 1 })
            testRoot.pickerAnswer = []
            const view = makeView(room, { filePicker: fakePicker })
            const field = findChild(view, "messageField")
            mouseClick(field)
            typeText("first")
            mouseClick(findChild(view, "sendButton"))
            typeText("third after clicking send")
            keyClick(Qt.Key_Return)
            compare(room.sentTexts, ["first", "third after clicking send"])
            mouseClick(findChild(view, "addFilesButton"))
            tryCompare(view, "isPickingFiles", false)
            typeText("a")
            mouseClick(findChild(view, "inviteToggle"))
            typeText("b")
            mouseClick(findChild(view, "inviteToggle"))
            typeText("c")
            // The leave dialog, cancelled with the mouse, hands the keyboard back to the field.
            mouseClick(findChild(view, "leaveButton"))
            const dialog = findChild(view, "leaveDialog")
            tryCompare(dialog, "opened", true)
            mouseClick(findAll(dialog.footer, o => o.objectName === "cancelButton")[0])
            tryCompare(dialog, "visible", false)
            typeText("d")
            compare(view.draft, "abcd")
            verify(field.activeFocus)
        }
        function typeText(text) {
            for (const c of text)
                keyClick(c)
        }

        // A notice about a long name wraps, centred, and loses none of its words.
        function test_longNoticeWraps() {
            const room = makeRoom({ isHost: true, phones: 1 })
            const name = "Ana’s very long phone name, which the room cuts only at one hundred and twenty chars"
            room.messages.append(message({ kind: "system", text: name + " joined the room" }))
            const view = makeView(room)
            const label = findAll(view, o => o.objectName === "noticeText")[0]
            verify(label)
            verify(label.lineCount > 1, "one line")
            verify(!label.truncated, "cut")
            compare(label.effectiveHorizontalAlignment, Text.AlignHCenter)
            verify(label.width <= findChild(view, "conversation").rowWidth)
        }

        // A text a peer may send (up to 8 MiB) is shown cut with an ellipsis; the entry keeps it whole.
        function test_veryLongTextIsShownCut() {
            const room = makeRoom({ isHost: true, phones: 1 })
            const body = "0123456789 abcdefghij ".repeat(381300) // 8388600 characters
            room.messages.append(message({ text: body, senderName: "Ana" }))
            room.messages.append(message({ text: "after it" }))
            const view = makeView(room)
            const shown = findAll(view, o => o.objectName === "bodyText" && o.text.startsWith("0123"))[0]
            verify(shown)
            const limit = RoomScreenSupport.shownTextLimit
            verify(limit >= 4000 && limit <= 100000, "limit " + limit)
            compare(shown.text.length, limit + 1)
            compare(shown.text, body.substring(0, limit) + "\u2026")
            compare(room.messages.count, 2)
        }

        // A bubble is as wide as its longest laid-out line (with 12 on each side), never wider than 300.
        function test_bubbleFitsItsLongestLine_data() {
            const words = "A longer message that wraps onto several lines inside its bubble. ".repeat(4)
            return [
                { tag: "one line", text: "hello", longest: "hello" },
                { tag: "two short lines", text: "ab\ncd", longest: "ab" },
                { tag: "five short lines", text: "one\ntwo\nthree\nfour\nfive", longest: "three" },
                { tag: "twenty short lines", text: Array.from({ length: 20 }, (_, i) => "line " + i).join("\n"),
                  longest: "line 10" },
                { tag: "a short line under a long one", text: "Good morning, everyone!\nhi", longest: "Good morning, everyone!" },
                { tag: "right-to-left lines", text: "\u05e9\u05dc\u05d5\u05dd\n\u05dc\u05da", longest: "\u05e9\u05dc\u05d5\u05dd" },
                { tag: "wrapped paragraph", text: words, longest: "" }
            ]
        }
        function test_bubbleFitsItsLongestLine(data) {
            const room = makeRoom({ isHost: true, phones: 1 })
            room.messages.append(message({ text: data.text, senderName: "Ana" }))
            const view = makeView(room)
            const body = findAll(view, o => o.objectName === "bodyText")[0]
            const bubble = findAll(view, o => o.objectName === "bubble")[0]
            verify(body && bubble)
            verify(bubble.width <= 300, "width " + bubble.width)
            if (data.longest === "") {
                verify(body.lineCount > 1)
                verify(bubble.width > 250, "width " + bubble.width)
            } else {
                metrics.font = body.font
                metrics.text = data.longest
                verify(Math.abs(bubble.width - (metrics.advanceWidth + 24)) <= 2,
                       "width " + bubble.width + ", line " + metrics.advanceWidth)
            }
            // Every line lies inside the bubble, whichever edge the text starts at.
            const left = body.mapToItem(bubble, 0, 0).x
                         + (body.effectiveHorizontalAlignment === Text.AlignRight ? body.width - body.contentWidth : 0)
            verify(left >= 11 && left + body.contentWidth <= bubble.width - 11, "left " + left)
        }
        TextMetrics { id: metrics }

        // A right-to-left sender name starts at the same edge as the bubble under it.
        function test_senderLineAtTheLeadingEdge() {
            const room = makeRoom({ isHost: true, phones: 1 })
            const name = "\u05d3\u05e0\u05d4 \u05db\u05d4\u05df"
            room.messages.append(message({ text: "hello", senderName: name }))
            room.messages.append(message({ kind: "file", fileName: "a.pdf", senderName: name, size: 10, fileState: "completed" }))
            const view = makeView(room)
            const senders = findAll(view, o => o.objectName === "senderLine")
            compare(senders.length, 2)
            for (const sender of senders) {
                verify(sender.visible)
                compare(sender.effectiveHorizontalAlignment, Text.AlignLeft)
            }
        }

        // Stacked combining marks from a peer, in a text, a name or a file name, paint only inside
        // their own row: everything else in the conversation looks as it does without them.
        function test_stackedMarksStayInTheirRow_data() {
            const stack = n => "\u0301".repeat(n)
            return [
                { tag: "text", marks: { text: "o" + stack(150), senderName: "Ana" },
                  plain: { text: "o", senderName: "Ana" } },
                { tag: "sender line", marks: { text: "hi", senderName: "Z" + stack(119) },
                  plain: { text: "hi", senderName: "Z" } },
                { tag: "notice", marks: { kind: "system", text: "Z" + stack(119) + " joined the room" },
                  plain: { kind: "system", text: "Z joined the room" } },
                { tag: "file", marks: { kind: "file", senderName: "Z" + stack(119), fileName: "o" + stack(150) + ".txt",
                                        size: 10, fileState: "completed" },
                  plain: { kind: "file", senderName: "Z", fileName: "o.txt", size: 10, fileState: "completed" } },
            ]
        }
        function test_stackedMarksStayInTheirRow(data) {
            // The conversation, and the last row as drawn in either picture.
            let area = null
            let except = null
            for (const name of ["plain", "marks"]) {
                const room = makeRoom({ isHost: true, phones: 1 })
                room.messages.append(message({ kind: "system", text: "Ana joined the room" }))
                room.messages.append(message({ text: "Morning!", senderName: "Ana" }))
                room.messages.append(message({ text: "Hello there", isOutgoing: true }))
                room.messages.append(message({ text: "How are you?", senderName: "Ana" }))
                room.messages.append(message(data[name]))
                const view = makeView(room)
                const list = findChild(view, "conversation")
                let row = null
                tryVerify(() => (row = list.itemAtIndex(4)) !== null)
                waitForRendering(view)
                harness.grab(view, name)
                area = list.mapToItem(null, 0, 0, list.width, list.height)
                const rect = row.mapToItem(null, 0, 0, row.width, row.height)
                if (except) {
                    const bottom = Math.max(except.y + except.height, rect.y + rect.height)
                    rect.y = Math.min(except.y, rect.y)
                    rect.height = bottom - rect.y
                }
                except = rect
                view.destroy()
                wait(0)
            }
            compare(harness.changedPixels("plain", "marks", area, except), 0)
        }

        // The first entry replaces the empty state and is scrolled to.
        function test_firstEntryReplacesEmptyState() {
            const room = makeRoom({ isHost: true, phones: 1 })
            const view = makeView(room)
            verify(findChild(view, "emptyState"))
            room.messages.append(message({ kind: "system", text: "Phone 0 joined the room" }))
            tryVerify(() => findChild(view, "emptyState") === null)
            tryVerify(() => findAll(view, o => o.objectName === "noticeText" && o.text === "\u2068Phone 0\u2069 joined the room").length === 1)
        }

        function test_drafts() {
            const room = makeRoom({ isHost: true, phones: 1 })
            const view = makeView(room)
            const field = findChild(view, "messageField")
            const send = findChild(view, "sendButton")

            // Return in an empty field hands the empty text to the store, which sends nothing.
            field.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(room.rawTextCount(), 1)
            compare(room.sentTexts.length, 0)

            // Spaces enable the button; sending clears the field without a text going out.
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Space)
            compare(view.draft, "  ")
            compare(send.enabled, true)
            mouseClick(send)
            compare(room.rawTextCount(), 2)
            compare(room.sentTexts.length, 0)
            compare(view.draft, "")
            compare(field.text, "")
            compare(send.enabled, false)

            // A real text by Return, handed over untrimmed.
            field.forceActiveFocus()
            keySequence("h")
            keySequence("i")
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Return)
            compare(room.sentTexts, ["hi"])
            compare(view.draft, "")
            // Typing after a send still reaches the draft.
            keySequence("x")
            compare(view.draft, "x")
        }

        // About 100 KB over 2,000 lines, with emoji (two UTF-16 units each) and Hebrew.
        function longDraft() {
            let lines = []
            for (let i = 0; lines.join("\n").length < 100000; ++i)
                lines.push("line " + i + " \ud83d\ude00 \u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd" + " words".repeat(i % 5))
            return lines.join("\n")
        }

        // A long paste goes out whole; a draft over the limit is kept, said to be too long and not sent
        // until it is short enough.
        function test_longPaste() {
            const room = makeRoom({ isHost: true, phones: 1 })
            const text = longDraft()
            verify(text.length > 100000 && text.split("\n").length > 2000, text.length)
            const characters = [...text].length
            for (const limit of [RoomScreenSupport.sendTextLimit, characters - 1]) {
                const view = makeView(room, { textLimit: limit })
                const field = findChild(view, "messageField")
                const notice = findChild(view, "draftTooLong")
                field.forceActiveFocus()
                harness.setClipboard(text)
                keySequence(StandardKey.Paste)
                compare(view.draft.length, text.length)
                compare(view.draft === text, true)
                const over = limit < characters
                compare(notice.visible, over)
                compare(findChild(view, "sendButton").enabled, !over)
                keyClick(Qt.Key_Return)
                if (!over) {
                    compare(room.sentTexts.length, 1)
                    compare(room.sentTexts[0] === text, true)
                    compare(view.draft, "")
                    continue
                }
                compare(room.sentTexts.length, 1)
                compare(view.draft.length, text.length)
                verify(notice.text.startsWith("Too long to send"), notice.text)
                // One character less and it goes.
                keyClick(Qt.Key_End)
                keyClick(Qt.Key_Backspace)
                compare(notice.visible, false)
                keyClick(Qt.Key_Return)
                compare(room.sentTexts.length, 2)
                compare(room.sentTexts[1] === text.slice(0, -1), true)
            }
        }

        // The limit counts characters, as its line says: 600,000 emoji (1.2 million UTF-16 units) and a draft
        // of exactly the limit go out whole; one character more is kept, said to be too long and not sent,
        // also when the paste holds more units than the field takes (it is never sent cut).
        function test_limitInCharacters_data() {
            const max = RoomScreenSupport.sendTextLimit
            return [
                { tag: "600,000 emoji", unit: "\ud83d\ude00", count: 600000, tail: "", over: false },
                { tag: "the limit, one an emoji", unit: "x", count: max - 1, tail: "\ud83d\ude00", over: false },
                { tag: "one letter over", unit: "x", count: max + 1, tail: "", over: true },
                { tag: "one emoji over", unit: "\ud83d\ude00", count: max + 1, tail: "", over: true },
            ]
        }
        function test_limitInCharacters(data) {
            const room = makeRoom({ isHost: true, phones: 1 })
            const view = makeView(room)
            const field = findChild(view, "messageField")
            const text = data.unit.repeat(data.count) + data.tail
            field.forceActiveFocus()
            harness.setClipboard(text)
            keySequence(StandardKey.Paste)
            compare(view.draft.length, text.length)
            compare(findChild(view, "draftTooLong").visible, data.over)
            compare(findChild(view, "sendButton").enabled, !data.over)
            keyClick(Qt.Key_Return)
            compare(room.sentTexts.length, data.over ? 0 : 1)
            if (!data.over)
                compare(room.sentTexts[0] === text, true)
            compare(view.draft.length, data.over ? text.length : 0)
        }

        // The send button looks disabled whenever it is: with an empty draft, one over the limit, or the
        // room not live; only a draft it sends gives it the accent colour.
        function test_sendButtonLooksAsItIs() {
            for (const dark of [false, true]) {
                harness.setDark(dark)
                const room = makeRoom({ isHost: true, phones: 1 })
                const view = makeView(room, { textLimit: 5 })
                const send = findChild(view, "sendButton")
                const area = send.mapToItem(null, 0, 0, send.width, send.height)
                harness.grab(view, "empty")
                for (const c of [{ draft: "hello", live: true, enabled: true },
                                 { draft: "hello!", live: true, enabled: false },
                                 { draft: "hello", live: false, enabled: false }]) {
                    room.roomIsLive = c.live
                    view.draft = c.draft
                    compare(send.enabled, c.enabled, JSON.stringify(c))
                    harness.grab(view, "now")
                    const changed = harness.changedPixels("empty", "now", area, Qt.rect(0, 0, 0, 0))
                    verify(c.enabled ? changed > 100 : changed === 0, JSON.stringify(c) + ": " + changed + " pixels")
                    if (!c.enabled && c.live)
                        harness.screenshot(view, dark ? "composer-too-long-dark" : "composer-too-long-light")
                }
                view.destroy()
                wait(50)
            }
            harness.setDark(false)
        }

        function test_importer() {
            const room = makeRoom({ isHost: true, phones: 1 })
            const view = makeView(room, { filePicker: fakePicker })
            const urls = harness.makeFiles(["one.png", "two words.pdf", "three"])
            testRoot.pickerAnswer = urls
            testRoot.pickerOpened = 0
            mouseClick(findChild(view, "addFilesButton"))
            compare(testRoot.pickerOpened, 1)
            tryCompare(view, "isPickingFiles", false)
            compare(room.sentFiles.length, 1)
            compare(room.sentFiles[0], urls.map(u => harness.pathOf(u)))

            // Cancelled: nothing sent, the importer can open again.
            testRoot.pickerAnswer = []
            mouseClick(findChild(view, "addFilesButton"))
            tryCompare(view, "isPickingFiles", false)
            compare(testRoot.pickerOpened, 2)
            compare(room.sentFiles.length, 1)

            // Dropped files go the same way, only while live.
            view.importFiles(urls.slice(0, 2))
            compare(room.sentFiles.length, 2)
            compare(room.sentFiles[1].length, 2)
            room.roomIsLive = false
            compare(findChild(view, "dropTarget").enabled, false)
            compare(findChild(view, "addFilesButton").enabled, false)
        }

        function rowOf(picker, name) {
            return findAll(picker.hostWindow.contentItem, o => o.objectName === "fileRow" && o.fileName === name)[0]
        }
        function rowsShown(picker, names) {
            tryVerify(() => names.every(n => rowOf(picker, n) !== undefined), 5000)
        }

        // Without a desktop file chooser ours opens in a window of its own, wide enough for its columns,
        // in the home folder and then where the last pick was. Clicks with Ctrl and Shift, and the keys,
        // choose several files; folders open and are never chosen; the files go in the folder's order.
        function test_drawnImporterChoosesSeveral() {
            const first = String(RoomScreenSupport.pickerFolder())
            const folder = String(harness.makeFolder("several", ["a.txt", "B.pdf", "c.png", "d", "inner/"]))
            const url = name => folder + "/" + name
            let answers = []
            for (const round of [0, 1, 2]) {
                const picker = createTemporaryObject(realPicker, testRoot)
                picker.finished.connect(u => answers.push(Array.from(u).map(String)))
                picker.open()
                compare(String(picker.chooser.currentFolder), round === 0 ? first : folder)
                tryVerify(() => picker.hostWindow.visible, 5000)
                verify(picker.hostWindow.width >= 600, "width " + picker.hostWindow.width)
                verify(picker.hostWindow.height >= 400, "height " + picker.hostWindow.height)
                const open = findChild(picker.hostWindow.contentItem, "openButton")
                if (round === 0) {
                    picker.chooser.currentFolder = folder
                    rowsShown(picker, ["inner", "a.txt", "B.pdf", "c.png", "d"])
                    // Folders first, then files by name whatever the case.
                    const rows = findAll(picker.hostWindow.contentItem, o => o.objectName === "fileRow")
                    compare(rows.sort((x, y) => x.y - y.y).map(r => r.fileName), ["inner", "a.txt", "B.pdf", "c.png", "d"])
                    verify(!open.enabled)
                    mouseClick(rowOf(picker, "a.txt"))
                    mouseClick(rowOf(picker, "c.png"), 5, 5, Qt.LeftButton, Qt.ShiftModifier)
                    compare(picker.chooser.chosenCount, 3)
                    mouseClick(rowOf(picker, "B.pdf"), 5, 5, Qt.LeftButton, Qt.ControlModifier)
                    mouseClick(rowOf(picker, "d"), 5, 5, Qt.LeftButton, Qt.ControlModifier)
                    mouseClick(rowOf(picker, "inner"), 5, 5, Qt.LeftButton, Qt.ControlModifier)
                    compare(findChild(picker.hostWindow.contentItem, "choiceCount").text, "3 files chosen")
                    // The folder opens with a double-click (the choice goes with the folder left), and
                    // the way back is the up button.
                    mouseDoubleClickSequence(rowOf(picker, "inner"))
                    tryVerify(() => String(picker.chooser.currentFolder) === url("inner"))
                    compare(picker.chooser.chosenUrls(), [])
                    mouseClick(findChild(picker.hostWindow.contentItem, "folderUpButton"))
                    tryVerify(() => String(picker.chooser.currentFolder) === folder)
                    rowsShown(picker, ["a.txt", "d"])
                    mouseClick(rowOf(picker, "d"))
                    mouseClick(rowOf(picker, "B.pdf"), 5, 5, Qt.LeftButton, Qt.ControlModifier)
                    mouseClick(rowOf(picker, "a.txt"), 5, 5, Qt.LeftButton, Qt.ControlModifier)
                    tryVerify(() => open.enabled)
                    mouseClick(open)
                    tryVerify(() => answers.length === 1)
                    compare(answers[0], [url("a.txt"), url("B.pdf"), url("d")])
                } else if (round === 1) {
                    // The keyboard: Down takes the first row (the folder, which is not chosen), Shift+Down
                    // takes files, Ctrl+A all files, Return hands them over.
                    rowsShown(picker, ["a.txt", "d"])
                    const key = (k, m) => harness.key(picker.hostWindow, k, m || 0)
                    key(Qt.Key_Down)
                    key(Qt.Key_Down)
                    compare(picker.chooser.chosenUrls(), [url("a.txt")])
                    key(Qt.Key_Down, Qt.ShiftModifier)
                    compare(picker.chooser.chosenCount, 2)
                    key(Qt.Key_A, Qt.ControlModifier)
                    compare(picker.chooser.chosenCount, 4)
                    key(Qt.Key_Return)
                    tryVerify(() => answers.length === 2)
                    compare(answers[1], [url("a.txt"), url("B.pdf"), url("c.png"), url("d")])
                } else {
                    rowsShown(picker, ["a.txt"])
                    mouseClick(rowOf(picker, "a.txt"))
                    harness.key(picker.hostWindow, Qt.Key_Escape)
                    tryVerify(() => answers.length === 3)
                    compare(answers[2], [])
                }
                verify(!picker.hostWindow.visible)
            }
        }

        // The drawn importer open on `folder`, its answers collected in `answers`.
        function openDrawn(folder, names, answers) {
            const picker = createTemporaryObject(realPicker, testRoot)
            picker.finished.connect(u => answers.push(Array.from(u).map(String)))
            picker.open()
            tryVerify(() => picker.hostWindow.visible, 5000)
            picker.chooser.currentFolder = folder
            rowsShown(picker, names)
            return picker
        }
        function drawnButton(picker, name) { return findChild(picker.hostWindow.contentItem, name) }
        // Tabs in the importer until `button` has the keyboard.
        function tabTo(picker, button) {
            for (let i = 0; i < 8 && !button.activeFocus; ++i)
                harness.key(picker.hostWindow, Qt.Key_Tab)
            verify(button.activeFocus, button.objectName)
        }

        // Tab reaches the way up, Cancel and Open, and each shows a mark the eye can see in both appearances,
        // the accent-filled Open included.
        function test_drawnImporterMarksEveryButton_data() {
            return [ { tag: "light", dark: false }, { tag: "dark", dark: true } ]
        }
        function test_drawnImporterMarksEveryButton(data) {
            harness.setDark(data.dark)
            const folder = harness.makeFolder("marks-" + data.tag, ["one.txt", "two.txt"])
            const picker = openDrawn(folder, ["one.txt", "two.txt"], [])
            mouseClick(rowOf(picker, "one.txt"))
            const scene = picker.hostWindow.contentItem
            const buttons = ["folderUpButton", "cancelButton", "openButton"].map(n => drawnButton(picker, n))
            const marked = new Set()
            for (let i = 0; i < 10 && marked.size < buttons.length; ++i) {
                const before = grabImage(scene)
                harness.key(picker.hostWindow, Qt.Key_Tab)
                const focused = buttons.find(b => b.activeFocus)
                if (focused === undefined)
                    continue
                const changed = FocusMark.changedAround(scene, focused, before, grabImage(scene))
                verify(changed >= focused.width, focused.objectName + ": " + changed + " pixels changed")
                marked.add(focused.objectName)
            }
            compare(marked.size, buttons.length)
            picker.chooser.rejected()
            harness.setDark(false)
            testRoot.Window.window.requestActivate()
            tryVerify(() => testRoot.Window.window.active, 5000)
        }

        // Escape cancels wherever the keyboard is in the importer; Return and Enter press the focused button.
        function test_drawnImporterKeysOnButtons_data() {
            return [
                { tag: "Escape on the list", button: "", key: Qt.Key_Escape, answer: [] },
                { tag: "Escape on Up", button: "folderUpButton", key: Qt.Key_Escape, answer: [] },
                { tag: "Escape on Cancel", button: "cancelButton", key: Qt.Key_Escape, answer: [] },
                { tag: "Escape on Open", button: "openButton", key: Qt.Key_Escape, answer: [] },
                { tag: "Return on Open", button: "openButton", key: Qt.Key_Return, answer: ["one.txt"] },
                { tag: "Enter on Open", button: "openButton", key: Qt.Key_Enter, answer: ["one.txt"] },
                { tag: "Return on Cancel", button: "cancelButton", key: Qt.Key_Return, answer: [] },
                { tag: "Return on Up", button: "folderUpButton", key: Qt.Key_Return, up: true },
            ]
        }
        function test_drawnImporterKeysOnButtons(data) {
            const folder = String(harness.makeFolder("keys", ["one.txt", "two.txt"]))
            let answers = []
            const picker = openDrawn(folder, ["one.txt", "two.txt"], answers)
            mouseClick(rowOf(picker, "one.txt"))
            if (data.button !== "")
                tabTo(picker, drawnButton(picker, data.button))
            harness.key(picker.hostWindow, data.key)
            if (data.up) {
                compare(String(picker.chooser.currentFolder), folder.substring(0, folder.lastIndexOf("/")))
                verify(picker.hostWindow.visible)
                compare(answers.length, 0)
                picker.chooser.rejected()
            } else {
                tryVerify(() => answers.length === 1)
                compare(answers[0], data.answer.map(n => folder + "/" + n))
            }
            verify(!picker.hostWindow.visible)
            testRoot.Window.window.requestActivate()
            tryVerify(() => testRoot.Window.window.active, 5000)
        }

        // The list is in the Tab chain in the order on screen: Tab and Shift+Tab go round the buttons and back to
        // the list, where the keys choose again from the row the user left.
        function test_drawnImporterListInTabChain_data() {
            return [
                { tag: "Tab", key: Qt.Key_Tab, modifiers: 0,
                  round: ["cancelButton", "openButton", "folderUpButton", "fileList"],
                  last: Qt.Key_Return, answer: ["one.txt", "three.txt", "two.txt"] },
                { tag: "Shift+Tab", key: Qt.Key_Backtab, modifiers: Qt.ShiftModifier,
                  round: ["folderUpButton", "openButton", "cancelButton", "fileList"],
                  last: Qt.Key_Escape, answer: [] },
            ]
        }
        function test_drawnImporterListInTabChain(data) {
            const folder = String(harness.makeFolder("chain-" + data.tag, ["one.txt", "three.txt", "two.txt"]))
            let answers = []
            const picker = openDrawn(folder, ["one.txt", "three.txt", "two.txt"], answers)
            const key = (k, m) => harness.key(picker.hostWindow, k, m || 0)
            const list = drawnButton(picker, "fileList")
            mouseClick(rowOf(picker, "one.txt"))
            verify(list.activeFocus)
            const items = ["folderUpButton", "cancelButton", "openButton", "fileList"].map(n => drawnButton(picker, n))
            const visited = []
            for (let i = 0; i < data.round.length; ++i) {
                key(data.key, data.modifiers)
                const focused = items.find(b => b.activeFocus)
                visited.push(focused ? focused.objectName : "nothing")
            }
            compare(visited, data.round)
            compare(list.currentIndex, 0)
            key(Qt.Key_Down)
            compare(list.currentIndex, 1)
            compare(picker.chooser.chosenUrls().map(String), [folder + "/three.txt"])
            key(Qt.Key_Down, Qt.ShiftModifier)
            compare(picker.chooser.chosenCount, 2)
            key(Qt.Key_A, Qt.ControlModifier)
            compare(picker.chooser.chosenCount, 3)
            key(data.last)
            tryVerify(() => answers.length === 1)
            compare(answers[0], data.answer.map(n => folder + "/" + n))
            verify(!picker.hostWindow.visible)
            testRoot.Window.window.requestActivate()
            tryVerify(() => testRoot.Window.window.active, 5000)
        }

        // Back on the list by the keyboard, its current row carries a mark the eye can see, chosen or not, in both
        // appearances; with no current row (a folder just opened) the list itself does.
        function test_drawnImporterMarksTheList_data() {
            const rows = []
            for (const dark of [false, true]) {
                const look = dark ? "dark" : "light"
                rows.push({ tag: look + ", current row chosen", dark: dark, move: Qt.NoModifier })
                rows.push({ tag: look + ", current row not chosen", dark: dark, move: Qt.ControlModifier })
                rows.push({ tag: look + ", no current row", dark: dark, move: -1 })
            }
            return rows
        }
        function test_drawnImporterMarksTheList(data) {
            harness.setDark(data.dark)
            const folder = String(harness.makeFolder("listmark", ["one.txt", "two.txt", "inner/", "inner/deep.txt"]))
            const picker = openDrawn(folder, ["inner", "one.txt", "two.txt"], [])
            const key = (k, m) => harness.key(picker.hostWindow, k, m || 0)
            const scene = picker.hostWindow.contentItem
            const list = drawnButton(picker, "fileList")
            mouseClick(rowOf(picker, "one.txt"))
            let marked = list
            if (data.move >= 0) {
                key(Qt.Key_Down, data.move)
                marked = rowOf(picker, "two.txt")
                compare(marked.selected, data.move === Qt.NoModifier)
            }
            tabTo(picker, drawnButton(picker, "cancelButton"))
            if (data.move < 0) {
                picker.chooser.currentFolder = folder + "/inner"
                rowsShown(picker, ["deep.txt"])
                compare(list.currentIndex, -1)
            }
            waitForRendering(scene)
            const before = grabImage(scene)
            key(Qt.Key_Backtab, Qt.ShiftModifier)
            verify(list.activeFocus)
            waitForRendering(scene)
            const changed = FocusMark.changedAround(scene, marked, before, grabImage(scene))
            verify(changed >= marked.width, changed + " pixels changed")
            picker.chooser.rejected()
            harness.setDark(false)
            testRoot.Window.window.requestActivate()
            tryVerify(() => testRoot.Window.window.active, 5000)
        }

        // Choosing every file of a folder and opening them costs time in proportion to the files: sixteen times
        // the files take nowhere near 256 times as long, as a look-up of each row among the chosen ones took.
        function test_drawnImporterChoosesManyInLinearTime() {
            const names = n => Array.from({ length: n }, (_, i) => "f" + String(i).padStart(6, "0") + ".txt")
            const cost = n => {
                const folder = harness.makeFolder("many-" + n, names(n))
                let answers = []
                const picker = openDrawn(folder, [names(n)[0]], answers)
                tryCompare(drawnButton(picker, "fileList"), "count", n, 60000)
                // Processor time, so a machine busy with other work does not change the ratio.
                const started = harness.threadCpuMs()
                harness.key(picker.hostWindow, Qt.Key_A, Qt.ControlModifier)
                harness.key(picker.hostWindow, Qt.Key_Return)
                const took = harness.threadCpuMs() - started
                compare(answers.length, 1)
                compare(answers[0].length, n)
                return Math.max(1, took)
            }
            // The least of a few runs of each, so a collection or a cold cache in one run does not count.
            const few = Math.min(cost(2000), cost(2000), cost(2000))
            const many = Math.min(cost(32000), cost(32000))
            verify(many / few < 40, "2,000 files: " + few + " ms; 32,000 files: " + many + " ms")
            testRoot.Window.window.requestActivate()
            tryVerify(() => testRoot.Window.window.active, 5000)
        }

        // With the desktop's chooser (the fake portal), nothing of ours is drawn: the chooser is asked
        // for several files in the last pick's folder, and its files, or its cancel, are the answer.
        function test_desktopImporter() {
            const folder = String(harness.makeFolder("portal", ["x.txt", "y.txt"]))
            verify(portal.start())
            try {
                for (const answer of [[folder + "/x.txt", folder + "/y.txt"], []]) {
                    portal.setChooserAnswer(answer.length > 0 ? 0 : 1, answer)
                    const picker = createTemporaryObject(realPicker, testRoot)
                    let answers = []
                    picker.finished.connect(u => answers.push(Array.from(u).map(String)))
                    picker.open()
                    tryVerify(() => answers.length === 1, 10000)
                    compare(answers[0], answer)
                    verify(!picker.hostWindow.visible)
                }
                const calls = portal.chooserCalls()
                compare(calls.length, 2)
                compare(calls[0].multiple, true)
                // The second opens where the first pick was.
                compare(calls[1].current_folder, harness.pathOf(folder) + "\0")
            } finally {
                portal.stop()
            }
        }

        // The contrast of a text colour over an opaque background, as WCAG computes it.
        function contrast(text, background) {
            const mix = (f, b) => text.a * f + (1 - text.a) * b
            const lin = v => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
            const lum = (r, g, b) => 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)
            const one = lum(mix(text.r, background.r), mix(text.g, background.g), mix(text.b, background.b))
            const two = lum(background.r, background.g, background.b)
            return (Math.max(one, two) + 0.05) / (Math.min(one, two) + 0.05)
        }

        // In the drawn importer chosen and plain rows and the folder's path read clearly in both
        // appearances.
        function test_importerRowsAndPathReadable_data() {
            return [ { tag: "light", dark: false }, { tag: "dark", dark: true } ]
        }
        function test_importerRowsAndPathReadable(data) {
            harness.setDark(data.dark)
            const folder = harness.makeFolder("readable", ["first.txt", "second.txt"])
            const picker = createTemporaryObject(realPicker, testRoot)
            picker.open()
            tryVerify(() => picker.hostWindow.visible, 5000)
            picker.chooser.currentFolder = folder
            rowsShown(picker, ["first.txt", "second.txt"])
            mouseClick(rowOf(picker, "first.txt"))
            const list = findChild(picker.hostWindow.contentItem, "fileList")
            const listBackground = list.parent.color
            for (const name of ["first.txt", "second.txt"]) {
                const row = rowOf(picker, name)
                const label = findChild(row, "rowName")
                const background = row.selected ? row.color : listBackground
                verify(contrast(label.color, background) >= 4.5, name + " " + contrast(label.color, background).toFixed(2))
            }
            verify(rowOf(picker, "first.txt").selected)
            const path = findChild(picker.hostWindow.contentItem, "folderPath")
            compare(path.text, harness.pathOf(folder))
            const pathContrast = contrast(path.color, path.parent.parent.color)
            verify(pathContrast >= 4.5, "path " + pathContrast.toFixed(2))
            picker.chooser.rejected()
            harness.setDark(false)
            // The importer's window took the keyboard; the tests after this one need it back.
            testRoot.Window.window.requestActivate()
            tryVerify(() => testRoot.Window.window.active, 5000)
        }

        // The "Send files" tooltip is gone while the importer is open, and back after it.
        function test_toolTipHiddenWhilePicking() {
            const room = makeRoom({ isHost: true, phones: 1 })
            const view = makeView(room, { filePicker: heldPickerComponent })
            const button = findChild(view, "addFilesButton")
            const tip = findChild(view, "addFilesToolTip")
            mouseMove(button, button.width / 2, button.height / 2)
            tryVerify(() => tip.visible)
            mouseClick(button)
            verify(view.isPickingFiles)
            tryVerify(() => !tip.visible)
            wait(800) // past the tooltip's delay: it stays away while the importer is open
            verify(!tip.visible)
            const urls = harness.makeFiles(["one.png"])
            testRoot.heldPicker.finished(urls)
            verify(!view.isPickingFiles)
            compare(room.sentFiles.length, 1)
            tryVerify(() => tip.visible)
        }

        function test_reveal_data() {
            return [
                { tag: "completed outgoing", outgoing: true, state: "completed", path: "/tmp/picked.png", offset: 0, revealed: ["/tmp/picked.png"] },
                { tag: "completed incoming", outgoing: false, state: "completed", path: "/tmp/saved.png", offset: 0, revealed: ["/tmp/saved.png"] },
                { tag: "beside a narrow card", outgoing: false, state: "completed", path: "/tmp/saved.png", offset: 280, revealed: ["/tmp/saved.png"] },
                { tag: "transferring", outgoing: true, state: "transferring", path: "/tmp/picked.png", offset: 0, revealed: [] },
                { tag: "failed", outgoing: false, state: "failed", path: "/tmp/saved.png", offset: 0, revealed: [] },
                { tag: "completed without a path", outgoing: false, state: "completed", path: undefined, offset: 0, revealed: [] },
            ]
        }
        function test_reveal(data) {
            harness.clearRevealed()
            const room = makeRoom({ isHost: true, phones: 1 })
            const row = message({ kind: "file", isOutgoing: data.outgoing, fileName: "x.png", size: 10,
                                  transferred: data.state === "completed" ? 10 : 3, fileState: data.state })
            if (data.path !== undefined)
                row.localPath = data.path
            room.messages.append(row)
            const view = makeView(room)
            const area = findAll(view, o => o.objectName === "fileClickArea")[0]
            verify(area)
            compare(area.width, 300)
            const card = findAll(view, o => o.objectName === "fileCard")[0]
            verify(card.width < 280)
            const x = data.outgoing ? area.width - 5 - data.offset : 5 + data.offset
            mouseClick(area, x, area.height / 2)
            compare(harness.revealed(), data.revealed)
        }

        // Captions, symbols and the bar as the file moves, updated in place.
        function test_fileCardFollowsItsEntry() {
            const room = makeRoom({ isHost: true, phones: 1 })
            room.messages.append(message({ kind: "file", isOutgoing: false, senderName: "Ana", fileName: "Holiday.JPG",
                                           size: 2000000, transferred: 500000, fileState: "transferring" }))
            const view = makeView(room)
            const caption = findAll(view, o => o.objectName === "fileCaption")[0]
            const bar = findAll(view, o => o.objectName === "fileProgress")[0]
            compare(caption.text, "\u2068Ana\u2069 \u00b7 2 MB \u00b7 Sending\u2026")
            compare(findAll(view, o => o.objectName === "fileSymbol")[0].symbolName, "photo")
            compare(bar.visible, true)
            compare(bar.value, 0.25)
            room.messages.change(0, { transferred: 4000000 })
            tryCompare(bar, "value", 1)
            room.messages.change(0, { fileState: "completed", localPath: "/tmp/Holiday.JPG" })
            tryCompare(caption, "text", "\u2068Ana\u2069 \u00b7 2 MB")
            compare(bar.visible, false)
            room.messages.change(0, { fileState: "failed" })
            tryCompare(caption, "text", "\u2068Ana\u2069 \u00b7 Failed")
        }

        // Peer input shows literally everywhere and never loads anything.
        function test_peerTextIsPlain() {
            const port = harness.listen()
            verify(port > 0)
            const hostile = "<b>x</b><img src='http://127.0.0.1:" + port + "/t'>"
            const room = makeRoom({ isHost: true, phones: 0 })
            room.participants.append({ participantId: "EVIL", name: hostile, platform: hostile, isHost: false, joinedAtMillis: 9 })
            room.otherCount = 1
            room.messages.append(message({ kind: "system", text: hostile }))
            room.messages.append(message({ kind: "text", text: hostile, senderName: hostile }))
            room.messages.append(message({ kind: "file", fileName: hostile, senderName: hostile, size: 10, fileState: "completed" }))
            const view = makeView(room)
            wait(300)

            const showing = findAll(view, o => typeof o.text === "string" && o.text.indexOf("<b>x</b>") >= 0
                                               && o.textFormat !== undefined)
            // Chip name, tooltip text, notice, sender line, bubble, file sender, file name, caption.
            verify(showing.length >= 7, "found " + showing.length)
            for (const item of showing)
                compare(item.textFormat, Text.PlainText, item.objectName + " " + item)
            const tip = findAll(view, o => o.objectName === "chipToolTip" && o.text === hostile)[0]
            verify(tip)
            compare(tip.contentItem.textFormat, Text.PlainText)
            compare(findAll(view, o => o.objectName === "fileCaption")[0].text, "\u2068" + hostile + "\u2069 \u00b7 10 bytes")
            wait(500)
            compare(harness.connections(), 0)
        }

        // Pictures of the screen for the note, when asked for.
        function test_screenshots() {
            for (const dark of [false, true]) {
                harness.setDark(dark)
                const room = makeRoom({ isHost: true, phones: 2 })
                room.messages.append(message({ kind: "system", text: "Pixel 8 joined the room" }))
                room.messages.append(message({ text: "Hi! Sending you the photos from Saturday.", senderName: "Pixel 8" }))
                room.messages.append(message({ text: "Great, thanks \u2014 I\u2019ll send the slides back.", isOutgoing: true }))
                room.messages.append(message({ kind: "file", fileName: "Saturday at the lake with everyone (final edit).jpg", senderName: "Pixel 8",
                                               size: 4800000, transferred: 1900000, fileState: "transferring" }))
                room.messages.append(message({ kind: "file", isOutgoing: true, fileName: "Quarterly slides.pdf",
                                               size: 1250000, transferred: 1250000, fileState: "completed", localPath: "/tmp/q.pdf" }))
                room.messages.append(message({ kind: "file", isOutgoing: false, senderName: "Galaxy Tab", fileName: "notes.zip",
                                               size: 1250000, transferred: 100, fileState: "failed" }))
                const view = makeView(room)
                room.participants.change(1, { name: "Pixel 8" })
                room.participants.change(2, { name: "Galaxy Tab", platform: "ipados" })
                wait(200)
                harness.screenshot(view, dark ? "room-dark" : "room-light")
                room.setQR(true)
                room.hasInvite = true
                room.inviteAddress = "192.168.1.20:9898"
                view.showInvite = true
                wait(600)
                harness.screenshot(view, dark ? "room-invite-dark" : "room-invite-light")
                view.destroy()
                wait(50)
                // Several lines, right-to-left names and texts, emoji.
                const lines = makeRoom({ isHost: true, phones: 1 })
                const arabic = "\u0647\u0627\u062a\u0641 \u0623\u062d\u0645\u062f"
                lines.participants.change(1, { name: arabic })
                lines.messages.append(message({ kind: "system", text: arabic + " joined the room" }))
                lines.messages.append(message({ text: "ab\ncd", senderName: arabic }))
                lines.messages.append(message({ text: "Shopping:\nmilk\neggs\nbread\ncoffee", isOutgoing: true }))
                lines.messages.append(message({ text: "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u062c\u0645\u064a\u0639\n\u0634\u0643\u0631\u0627", senderName: arabic }))
                lines.messages.append(message({ text: "Lunch? \ud83c\udf55\ud83c\udf89 \ud83d\udc4d", isOutgoing: true }))
                lines.messages.append(message({ kind: "file", senderName: arabic, fileName: "photo.jpg",
                                                size: 48000, transferred: 48000, fileState: "completed" }))
                lines.messages.append(message({ kind: "system", text: arabic + " left the room \u2014 \u0648\u062f\u0627\u0639\u0627" }))
                const linesView = makeView(lines)
                wait(200)
                harness.screenshot(linesView, dark ? "room-lines-dark" : "room-lines-light")
                linesView.destroy()
                wait(50)
                // The file importer in its own window.
                const shown = harness.makeFolder("pictures", ["Holiday photo.jpg", "notes.txt", "Scans/", "report.pdf"])
                const picker = createTemporaryObject(realPicker, testRoot)
                picker.open()
                tryVerify(() => picker.hostWindow.visible)
                picker.chooser.currentFolder = shown
                rowsShown(picker, ["notes.txt", "report.pdf"])
                mouseClick(rowOf(picker, "notes.txt"))
                mouseClick(rowOf(picker, "report.pdf"), 5, 5, Qt.LeftButton, Qt.ControlModifier)
                wait(400)
                harness.screenshot(picker.hostWindow.contentItem, dark ? "picker-dark" : "picker-light")
                // Back on the list from the buttons, by the keyboard.
                harness.key(picker.hostWindow, Qt.Key_Tab)
                harness.key(picker.hostWindow, Qt.Key_Backtab, Qt.ShiftModifier)
                wait(100)
                harness.screenshot(picker.hostWindow.contentItem, dark ? "picker-keys-dark" : "picker-keys-light")
                picker.chooser.rejected()
                wait(50)
            }
            harness.setDark(false)
            const guestRoom = makeRoom({ isHost: false })
            const guest = makeView(guestRoom)
            wait(200)
            harness.screenshot(guest, "room-guest-empty")
            const hostRoom = makeRoom({ isHost: true })
            const host = makeView(hostRoom)
            guest.visible = false
            wait(200)
            harness.screenshot(host, "room-host-empty")
        }
    }
}
