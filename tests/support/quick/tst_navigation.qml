import QtQuick
import QtQuick.Controls
import QtTest
import Tandemleaf.Support

Item {
    id: root
    width: 440
    height: 780

    SupportMenuBar { id: menuBar; width: parent.width }
    SupportMenuButton { id: questionMark; x: 300; y: 40 }
    // A field of the screen under the page, left enabled: the page alone must keep the keyboard.
    TextField { id: below; x: 20; y: 700; width: 200 }
    SupportOverlay { id: overlay; anchors.fill: parent }

    TestCase {
        name: "Navigation"
        when: windowShown

        function init() {
            while (SupportNavigator.page !== "")
                SupportNavigator.goBack()
            testDesktop.reset()
        }

        function test_overlayFollowsPage() {
            verify(!overlay.visible)
            SupportNavigator.open("terms")
            verify(overlay.visible)
            compare(findChild(overlay, "pageTitle").text, "Terms & Conditions")
            mouseClick(findChild(overlay, "backButton"))
            compare(SupportNavigator.page, "")
            verify(!overlay.visible)
        }

        function test_settingsShortcut() {
            keyClick(Qt.Key_Comma, Qt.ControlModifier)
            compare(SupportNavigator.page, "settings")
            compare(findChild(overlay, "pageTitle").text, "Settings")
            SupportNavigator.open("privacy")
            compare(SupportNavigator.returnToName(), "settings")
            keyClick(Qt.Key_Escape)
            compare(SupportNavigator.page, "settings")
            keyClick(Qt.Key_Escape)
            compare(SupportNavigator.page, "")
            // Escape with nothing shown does nothing.
            keyClick(Qt.Key_Escape)
            compare(SupportNavigator.page, "")
        }

        function test_helpMenuOverContactForgetsSettings() {
            SupportNavigator.open("settings")
            SupportNavigator.openById("contact-us")
            menuBar.openPage("terms")
            compare(SupportNavigator.page, "terms")
            compare(SupportNavigator.returnToName(), "")
            keyClick(Qt.Key_Escape)
            compare(SupportNavigator.page, "")
        }

        function test_questionMarkMenu_data() {
            return [
                { tag: "contact", id: "contact-us", page: "contact", title: "Contact Us" },
                { tag: "zovad", id: "zovad-with-friends", page: "zovad", title: "Zovad with Friends" },
                { tag: "privacy", id: "privacy-policy", page: "privacy", title: "Privacy Policy" },
                { tag: "terms", id: "terms-and-conditions", page: "terms", title: "Terms & Conditions" },
            ]
        }

        function test_questionMarkMenu(data) {
            compare(questionMark.toolTip, "Contact us, privacy policy and terms")
            mouseClick(questionMark)
            tryVerify(() => questionMark.menu.opened)
            const item = findChild(questionMark.menu.contentItem, data.id)
            verify(item)
            mouseClick(item)
            compare(SupportNavigator.page, data.page)
            compare(findChild(overlay, "pageTitle").text, data.title)
            tryVerify(() => !questionMark.menu.visible)
        }

        function test_onlineLinkOnPrivacyOnly() {
            const link = findChild(overlay, "onlineLink")
            for (const p of ["settings", "contact", "terms", "zovad"]) {
                SupportNavigator.open(p)
                verify(!link.visible, p)
            }
            SupportNavigator.open("privacy")
            verify(link.visible)
            const url = SupportLinks.onlinePrivacyPageUrl()
            verify(url.startsWith("https://"))
            compare(link.toolTip, "Open online: " + url)
            mouseClick(link)
            compare(testDesktop.urls, [url])
            compare(findChild(overlay, "backButton").toolTip, "Back (Esc)")
        }

        // From every field of a page, Tab and Shift+Tab go round the page and never reach the field
        // underneath; what is typed next stays on the page.
        function test_tabStaysOnThePage_data() {
            const rows = []
            for (const page of ["contact", "zovad", "settings", "privacy"])
                for (const forward of [true, false])
                    rows.push({ tag: page + (forward ? " Tab" : " Shift+Tab"), page: page, forward: forward })
            return rows
        }
        function test_tabStaysOnThePage(data) {
            below.text = ""
            below.forceActiveFocus()
            SupportNavigator.open(data.page)
            const inPage = () => {
                for (let i = root.Window.activeFocusItem; i; i = i.parent)
                    if (i === overlay)
                        return true
                return false
            }
            tryVerify(inPage)
            for (let i = 0; i < 20; ++i) {
                keyClick(data.forward ? Qt.Key_Tab : Qt.Key_Backtab, data.forward ? Qt.NoModifier : Qt.ShiftModifier)
                verify(inPage(), "after " + (i + 1) + " keys the focus is on " + root.Window.activeFocusItem)
            }
            keyClick(Qt.Key_X)
            compare(below.text, "")
            verify(!below.activeFocus)
        }

        function test_overlayBlocksClicksBelow() {
            SupportNavigator.open("zovad")
            mouseClick(root, questionMark.x + 15, questionMark.y + 15)
            verify(!questionMark.menu.visible)
        }
    }
}
