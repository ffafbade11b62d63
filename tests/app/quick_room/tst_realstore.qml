import QtQuick
import QtTest
import Tandemleaf.RoomScreen

// The screen on the real room store: the names it reads and calls are the store's own.
Item {
    id: testRoot
    width: 440
    height: 780

    Component {
        id: viewComponent
        RoomView {
            width: 440
            height: 780
        }
    }

    TestCase {
        name: "RoomViewOnStore"
        when: windowShown

        function cleanup() { harness.setStoreAddress("127.0.0.1") }

        // The texts of the visible items named `name` below `root`, top to bottom, without the marks that
        // isolate names.
        function shownTexts(root, name) {
            const found = []
            const walk = o => {
                if (o.objectName === name && o.visible)
                    found.push(o)
                for (let i = 0; i < o.children.length; ++i)
                    walk(o.children[i])
            }
            walk(root)
            return found.sort((a, b) => a.mapToItem(root, 0, 0).y - b.mapToItem(root, 0, 0).y).map(o => o.text.replace(/[\u2066-\u2069]/g, ""))
        }

        function test_hostAloneSendsAndCloses() {
            harness.clearRevealed()
            const store = harness.newRealStore()
            store.openRoom("wifi", false)
            tryCompare(store, "roomIsLive", true)
            const view = createTemporaryObject(viewComponent, testRoot, { room: store })
            waitForRendering(view)

            compare(findChild(view, "roomTitle").text, "Your sharing room")
            compare(findChild(view, "statusText").text, "Waiting for devices\u2026")
            compare(findChild(view, "chipName").text, "You")
            compare(findChild(view, "hostBadge").visible, true)

            // The card shows the store's QR code and address.
            mouseClick(findChild(view, "inviteToggle"))
            const card = findChild(view, "inviteCard")
            tryCompare(findChild(card, "qrImage"), "hasImage", true)
            tryCompare(findChild(card, "inviteAddress"), "visible", true)
            verify(findChild(card, "inviteAddress").text.startsWith("127.0.0.1:"))

            // A text and a file with nobody to send to: both appear, the file completes at once.
            const field = findChild(view, "messageField")
            field.forceActiveFocus()
            keySequence("h")
            keySequence("i")
            keyClick(Qt.Key_Return)
            tryVerify(() => findChild(view, "bodyText") !== null && findChild(view, "bodyText").text === "hi")
            const urls = harness.makeFiles(["report.pdf"])
            view.importFiles(urls)
            tryVerify(() => findChild(view, "fileCaption") !== null)
            tryCompare(findChild(view, "fileCaption"), "text", "You \u00b7 Zero KB")
            compare(findChild(view, "fileSymbol").symbolName, "doc.richtext")
            mouseClick(findChild(view, "fileClickArea"))
            compare(harness.revealed(), [harness.pathOf(urls[0])])

            // Close Room leaves once; the store is idle afterwards.
            mouseClick(findChild(view, "leaveButton"))
            const dialog = findChild(view, "leaveDialog")
            tryCompare(dialog, "opened", true)
            const destructive = findChild(dialog.footer, "leaveButton")
            mouseClick(destructive)
            tryCompare(store, "roomIsLive", false)
            compare(harness.storeState(store), 1) // idle
            compare(findChild(view, "statusText").text, "Not in a room")
            compare(field.enabled, false)
        }

        // Chosen items that cannot be sent are named in the conversation with the reason, beside the files that go.
        function test_unsendableChoicesAreSaid() {
            const store = harness.newRealStore()
            store.openRoom("wifi", false)
            tryCompare(store, "roomIsLive", true)
            const view = createTemporaryObject(viewComponent, testRoot, { room: store })
            waitForRendering(view)
            const folder = String(harness.makeFolder("unsendable", ["Inner/", "notes.txt"]))
            view.importFiles([harness.makeLink("zero", "/dev/zero"), folder + "/gone.pdf", folder + "/Inner/",
                              folder + "/notes.txt"])
            tryVerify(() => shownTexts(view, "noticeText").length === 3)
            compare(shownTexts(view, "noticeText"), ["zero failed \u2014 Cannot open zero",
                                                     "gone.pdf failed \u2014 Cannot open gone.pdf",
                                                     "Inner failed \u2014 Cannot open Inner"])
            compare(shownTexts(view, "fileCaption"), ["You \u00b7 Failed", "You \u00b7 Failed", "You \u00b7 Failed",
                                                      "You \u00b7 Zero KB"])
            store.leave()
        }

        // Past the conversation's bound the oldest rows go from the top, row by row: the view keeps the newest
        // at its bottom edge and still reaches the oldest row kept.
        function test_conversationPastItsBound() {
            const store = harness.newRealStore()
            store.openRoom("wifi", false)
            tryCompare(store, "roomIsLive", true)
            const view = createTemporaryObject(viewComponent, testRoot, { room: store })
            const list = findChild(view, "conversation")
            const bound = harness.conversationBound()
            const textOf = row => {
                const item = list.itemAtIndex(row)
                const body = item ? findChild(item, "bodyText") : null
                return body ? body.text : null
            }
            for (let i = 0; i < bound + 30; ++i)
                store.sendText("text " + i)
            compare(store.messages.count, bound)
            tryCompare(list, "count", bound)
            tryVerify(() => textOf(bound - 1) === "text " + (bound + 29)
                      && !list.moving && Math.abs(list.contentY - list.endY()) < 1)
            list.positionViewAtBeginning()
            tryVerify(() => textOf(0) === "text 30")
            store.leave()
        }

        // With no address left the card says there is no network: no code to scan, no address to copy. When
        // an address comes back the card shows its code at the next address check, 3 seconds apart.
        function test_inviteCardWithoutAnAddress() {
            const store = harness.newRealStore()
            store.openRoom("wifi", false)
            tryCompare(store, "roomIsLive", true)
            const view = createTemporaryObject(viewComponent, testRoot, { room: store })
            mouseClick(findChild(view, "inviteToggle"))
            const card = findChild(view, "inviteCard")
            const box = findChild(card, "qrBox")
            const noCode = findChild(card, "noCodeView")
            tryCompare(findChild(card, "qrImage"), "hasImage", true)
            tryCompare(card, "y", 0)
            compare(noCode.visible, false)

            harness.setStoreAddress("")
            tryCompare(noCode, "visible", true, 6000)
            compare(findChild(card, "noCodeText").text, "No code without a network")
            compare(findChild(card, "tryAgainButton").visible, false)
            compare(findChild(card, "qrImage").visible, false)
            compare(findChild(card, "qrProgress").visible, false)
            compare(findChild(card, "inviteAddress").visible, false)
            compare(harness.decodeQr(box), "")
            for (const dark of [false, true]) {
                harness.setDark(dark)
                waitForRendering(view)
                harness.screenshot(view, dark ? "room-no-address-dark" : "room-no-address-light")
            }
            harness.setDark(false)

            harness.setStoreAddress("127.0.0.2")
            tryCompare(noCode, "visible", false, 6000)
            compare(findChild(card, "inviteAddress").text.split(":")[0], "127.0.0.2")
            compare(harness.decodeQr(box), store.inviteCode)
            verify(store.inviteCode.includes('"host":"127.0.0.2"'), store.inviteCode)
            store.leave()
        }

        // The invite card's code, as drawn on screen, reads back as the store's invite in both appearances:
        // every module the same whole number of device pixels, at least two, at the screen's scale (run at
        // 1, 1.25, 1.5 and 2).
        function test_inviteCodeOnScreenDecodes() {
            const store = harness.newRealStore()
            store.openRoom("wifi", false)
            tryCompare(store, "roomIsLive", true)
            const view = createTemporaryObject(viewComponent, testRoot, { room: store })
            mouseClick(findChild(view, "inviteToggle"))
            const card = findChild(view, "inviteCard")
            const qr = findChild(card, "qrImage")
            tryCompare(qr, "hasImage", true)
            tryCompare(card, "opacity", 1)
            tryCompare(card, "y", 0)
            verify(store.inviteCode.length > 250, store.inviteCode.length)
            const dpr = harness.devicePixelRatio(qr)
            const box = findChild(card, "qrBox")
            // The 118-point box where that is enough, else the smallest that gives two device pixels a module.
            compare(box.width, Math.max(118, Math.ceil(2 * qr.modules / dpr) + 12))
            verify(qr.pixelsPerModule >= 2, qr.pixelsPerModule + " at " + dpr)
            for (const dark of [false, true]) {
                harness.setDark(dark)
                waitForRendering(view)
                harness.screenshot(view, "room-qr-" + dpr + (dark ? "-dark" : "-light"))
                compare(harness.modulePixelsOnScreen(qr), qr.pixelsPerModule, "modules at " + dpr)
                compare(harness.decodeQr(box), store.inviteCode)
            }
            harness.setDark(false)
            store.leave()
        }
    }
}
