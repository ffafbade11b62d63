import QtQuick
import QtQuick.Controls
import QtTest
import Tandemleaf.Kit
import Tandemleaf.Support
import "../../common/qml/FocusMark.js" as FocusMark

Item {
    id: root
    width: 440
    height: 780

    SupportOverlay { id: overlay; anchors.fill: parent }

    TestCase {
        name: "Contact"
        when: windowShown

        function view() { return findChild(overlay, "pageContent").item }
        function child(name) { return findChild(view(), name) }
        function query(url, key) {
            const q = url.slice(url.indexOf("?") + 1).split("&")
            for (const item of q) {
                const [k, v] = item.split("=")
                if (k === key)
                    return decodeURIComponent(v)
            }
            return undefined
        }

        function init() {
            while (SupportNavigator.page !== "")
                SupportNavigator.goBack()
            testDesktop.reset()
            SupportNavigator.open("contact")
        }

        function test_untouchedPageThenSend() {
            const form = view().form
            compare(child("counter").text, "0 / 2000")
            compare(String(child("counter").color), String(AppPalette.secondary))
            verify(child("messagePlaceholder").visible)
            verify(child("topic-Question").selected)
            verify(!child("messageError").visible && !child("emailError").visible)
            compare(view().sendButton.contentItem.opacity, 0.6)
            compare(view().sendButton.toolTip, "Send (Ctrl+↩)")

            // A bad address raises nothing before the first send.
            child("emailField").field.forceActiveFocus()
            keySequence("a")
            keyClick(Qt.Key_At)
            compare(form.email, "a@")
            verify(!child("emailError").visible)

            mouseClick(view().sendButton)
            verify(form.showValidation)
            verify(child("messageError").visible)
            compare(String(child("messageBox").border.color), String(AppPalette.red))
            verify(child("emailError").visible)
            compare(testDesktop.urls, [])

            // From now on the errors follow the input.
            form.email = ""
            verify(!child("emailError").visible)
            form.message = "Hello"
            verify(!child("messageError").visible)
            compare(view().sendButton.contentItem.opacity, 1)
            form.message = "  "
            verify(child("messageError").visible)
        }

        function test_counterAtLimit() {
            const form = view().form
            form.message = "a".repeat(1999)
            compare(String(child("counter").color), String(AppPalette.secondary))
            form.message = "a".repeat(2500)
            compare(form.message.length, 2000)
            compare(child("counter").text, "2000 / 2000")
            compare(String(child("counter").color), String(AppPalette.orange))
            compare(child("messageEditor").text.length, 2000)
        }

        function test_typingAtTheLimitKeepsTheCursor() {
            const form = view().form
            const editor = child("messageEditor")
            mouseClick(editor)
            testDesktop.setClipboardText("a".repeat(1999))
            keySequence(StandardKey.Paste)
            compare(editor.cursorPosition, 1999)
            // The cursor is wherever typing left it: the first key fits, the next two do not.
            keyClick(Qt.Key_X)
            keyClick(Qt.Key_Y)
            keyClick(Qt.Key_Z)
            compare(form.message, "a".repeat(1999) + "x")
            compare(editor.text, form.message)
            compare(editor.cursorPosition, 2000)
            compare(child("counter").text, "2000 / 2000")

            // A key typed at the start does not push the end out.
            keyClick(Qt.Key_Home, Qt.ControlModifier)
            keyClick(Qt.Key_Q)
            compare(form.message, "a".repeat(1999) + "x")
            compare(editor.cursorPosition, 0)

            // A paste over everything keeps its first 2000 characters, cursor after them.
            keySequence(StandardKey.SelectAll)
            testDesktop.setClipboardText("b".repeat(2500))
            keySequence(StandardKey.Paste)
            compare(form.message, "b".repeat(2000))
            compare(editor.text, form.message)
            compare(editor.cursorPosition, 2000)
        }

        // The editor grows inside the page's scroll view; the cursor must stay on screen.
        function test_cursorStaysInView() {
            const editor = child("messageEditor")
            const scroller = child("contactScroller")
            function cursorInView() {
                const r = editor.mapToItem(scroller, editor.cursorRectangle)
                return r.y >= 0 && r.y + r.height <= scroller.height
            }
            mouseClick(editor)
            for (let i = 1; i <= 30; ++i) {
                keyClick(Qt.Key_L)
                keyClick(Qt.Key_Return)
                tryVerify(cursorInView, 2000, "line " + i)
            }
            verify(scroller.contentY > 0)

            keySequence(StandardKey.SelectAll)
            testDesktop.setClipboardText("pasted words ".repeat(770))
            keySequence(StandardKey.Paste)
            compare(editor.cursorPosition, 2000)
            tryVerify(cursorInView, 2000, "after the paste")
            keyClick(Qt.Key_Home, Qt.ControlModifier)
            tryVerify(cursorInView, 2000, "at the start")
            keyClick(Qt.Key_End, Qt.ControlModifier)
            tryVerify(cursorInView, 2000, "at the end")
            // Moving a line at a time keeps following it.
            for (let i = 0; i < 40; ++i)
                keyClick(Qt.Key_Up)
            tryVerify(cursorInView, 2000, "forty lines up")
        }

        function test_ctrlReturnIsSend() {
            const editor = child("messageEditor")
            editor.forceActiveFocus()
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            verify(view().form.showValidation)
            compare(testDesktop.urls, [])

            keyClick("H"); keyClick("i")
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            compare(editor.text, "Hi")
            compare(testDesktop.urls.length, 1)
            const url = testDesktop.urls[0]
            verify(url.startsWith("mailto:" + SupportLinks.supportEmailAddress + "?subject="))
            compare(query(url, "subject"), "[Tandemleaf Mac] Question")
            verify(query(url, "body").startsWith("Hi\n\n—\nTandemleaf: Velmoray 1.0 (1) · Linux "))

            // Return in a single-line field does not send.
            child("subjectField").field.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(testDesktop.urls.length, 1)
        }

        function test_topicChips() {
            mouseClick(child("topic-Feature request"))
            compare(view().form.topic, "Feature request")
            verify(child("topic-Feature request").selected && !child("topic-Question").selected)
            const question = child("topic-Question")
            const bug = child("topic-Bug report")
            compare(question.y, bug.y)
            compare(question.width, bug.width)
            verify(child("topic-Other").y > question.y)
        }

        function test_mailUnavailableAlert() {
            testDesktop.succeed = false
            view().form.message = "Hello"
            mouseClick(view().sendButton)
            const alert = view().alert
            tryVerify(() => alert.opened)
            compare(alert.title, "Couldn’t open Mail")
            // Escape closes the alert, not the page.
            keyClick(Qt.Key_Escape)
            tryVerify(() => !alert.visible)
            compare(SupportNavigator.page, "contact")
            verify(!view().form.mailUnavailable)

            // It opens again on the next failure; its copy gives no "Copied" feedback.
            mouseClick(view().sendButton)
            tryVerify(() => alert.opened)
            compare(findChild(alert.contentItem, "alertText").text,
                    "No mail app is set up on this Mac. You can write to us at " + SupportLinks.supportEmailAddress + ".")
            mouseClick(findChild(alert.footer, "actionButton"))
            tryVerify(() => !alert.visible)
            compare(testDesktop.clipboardText(), SupportLinks.supportEmailAddress)
            verify(!view().form.emailCopy.copied)
        }

        // The alert takes the keyboard from the message: Return presses OK, Tab marks each button where the eye
        // can see it (light and dark) and Return presses the marked one; the message has the keyboard again after.
        function test_mailAlertKeyboard_data() {
            return [ { tag: "light", appearance: "light" }, { tag: "dark", appearance: "dark" } ]
        }
        function test_mailAlertKeyboard(data) {
            Appearance.applyAppearance(data.appearance)
            testDesktop.succeed = false
            const editor = child("messageEditor")
            editor.forceActiveFocus()
            view().form.message = "Hello"
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            const alert = view().alert
            let actions = 0
            const countAction = () => ++actions
            alert.actionTriggered.connect(countAction)
            tryVerify(() => alert.opened)
            keyClick(Qt.Key_Return)
            tryVerify(() => !alert.visible)
            verify(!view().form.mailUnavailable)
            compare(actions, 0)
            compare(view().form.message, "Hello")
            verify(editor.activeFocus)

            keyClick(Qt.Key_Return, Qt.ControlModifier)
            tryVerify(() => alert.opened)
            const buttons = [findChild(alert.footer, "actionButton"), findChild(alert.footer, "okButton")]
            const marked = new Set()
            for (let i = 0; i < 2; ++i) {
                const before = grabImage(root)
                keyClick(Qt.Key_Tab)
                const focused = buttons.find(b => b.activeFocus)
                verify(focused !== undefined, "Tab left the alert's buttons")
                const changed = FocusMark.changedAround(root, focused, before, grabImage(root))
                verify(changed >= focused.width, focused.text + ": " + changed + " pixels changed")
                marked.add(focused.text)
            }
            compare(marked.size, 2)
            while (!buttons[0].activeFocus)
                keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Enter)
            tryVerify(() => !alert.visible)
            compare(actions, 1)
            verify(editor.activeFocus)
            alert.actionTriggered.disconnect(countAction)
            Appearance.applyAppearance("light")
        }

        function test_tooLongForTheMailAppAlerts() {
            // 2000 characters, but each a family of four: far more bytes than one argument takes.
            const form = view().form
            form.message = String.fromCodePoint(0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467, 0x200D, 0x1F466).repeat(2000)
            compare(form.messageLength, 2000)
            mouseClick(view().sendButton)
            const alert = view().alert
            tryVerify(() => alert.opened)
            compare(testDesktop.urls, [])
            compare(alert.title, "Couldn’t open Mail")
            compare(findChild(alert.contentItem, "alertText").text,
                    "This message is too long to hand to your mail app. Shorten it, or write to us at "
                    + SupportLinks.supportEmailAddress + ".")
            compare(findChild(alert.footer, "actionButton").text, "Copy Email Address")
            mouseClick(findChild(alert.footer, "actionButton"))
            tryVerify(() => !alert.visible)
            compare(testDesktop.clipboardText(), SupportLinks.supportEmailAddress)

            // A shorter message goes through again.
            form.message = "Hello"
            mouseClick(view().sendButton)
            compare(testDesktop.urls.length, 1)
            verify(!alert.visible)
        }

        function test_emailCardCopies() {
            const card = child("emailCard")
            compare(card.toolTip, "Copy " + SupportLinks.supportEmailAddress)
            mouseClick(card, 4, 4) // the margin is part of the card
            compare(testDesktop.clipboardText(), SupportLinks.supportEmailAddress)
            compare(findChild(card, "caption").text, "Copied")
            compare(card.symbol, "checkmark")
            tryCompare(findChild(card, "caption"), "text", "Email", 5000)
            mouseClick(child("websiteCard"))
            compare(testDesktop.urls, [SupportLinks.websiteUrl.toString()])
        }

        function test_reopenedFormIsEmpty() {
            view().form.message = "draft"
            view().form.email = "x"
            SupportNavigator.open("contact") // asking again keeps it
            compare(view().form.message, "draft")
            SupportNavigator.goBack()
            SupportNavigator.open("contact")
            compare(view().form.message, "")
            compare(view().form.email, "")
            verify(!view().form.showValidation)
        }
    }
}
