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

        function test_overlayBlocksClicksBelow() {
            SupportNavigator.open("zovad")
            mouseClick(root, questionMark.x + 15, questionMark.y + 15)
            verify(!questionMark.menu.visible)
        }
    }
}
