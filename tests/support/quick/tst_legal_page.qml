import QtQuick
import QtQuick.Controls
import QtTest
import Tandemleaf.Kit
import Tandemleaf.Support

Item {
    id: root
    width: 440
    height: 500

    SupportOverlay { id: overlay; anchors.fill: parent }

    TestCase {
        name: "LegalPage"
        when: windowShown

        function localPage() {
            const view = findChild(overlay, "pageContent").item
            return findChild(view, "documentText").parent.parent // TextEdit → contentItem → Flickable
        }

        function init() {
            while (SupportNavigator.page !== "")
                SupportNavigator.goBack()
            testDesktop.reset()
            testDesktop.installLegalDocuments(["privacy", "terms"])
        }

        function test_linksInTheDocument() {
            SupportNavigator.open("privacy")
            const page = localPage()
            const start = page.currentUrl
            verify(start.endsWith("/Legal/privacy-policy.html"))
            compare(page.contentY, 0)

            page.followLink("#contact")
            verify(page.contentY > 0)

            page.followLink("https://tandemleaf.example.com/privacy")
            page.followLink("mailto:support@tandemleaf.example.com")
            compare(testDesktop.urls, ["https://tandemleaf.example.com/privacy", "mailto:support@tandemleaf.example.com"])
            compare(page.currentUrl, start)

            page.followLink("../outside.html")
            compare(page.currentUrl, start)

            page.followLink("terms-and-conditions.html")
            verify(page.currentUrl.endsWith("/Legal/terms-and-conditions.html"))
            verify(page.textEdit.text.indexOf("No warranty") >= 0)
            compare(page.contentY, 0)
        }

        // Read-only texts take the focus when clicked; Escape must still do what Back does.
        function test_escapeAfterClickingIntoText() {
            SupportNavigator.open("settings")
            mouseClick(findChild(overlay, "aboutTab"))
            const version = findChild(overlay, "versionText")
            mouseDoubleClickSequence(version, 4, version.height / 2)
            verify(version.activeFocus)
            verify(version.selectedText !== "")
            keyClick(Qt.Key_Escape)
            compare(SupportNavigator.page, "")

            SupportNavigator.open("settings")
            SupportNavigator.open("privacy")
            let text = localPage().textEdit
            mouseClick(text, text.width / 2, 60)
            verify(text.activeFocus)
            keyClick(Qt.Key_Escape)
            compare(SupportNavigator.page, "settings")
            keyClick(Qt.Key_Escape)
            compare(SupportNavigator.page, "")

            // After a link within the document, too.
            SupportNavigator.open("privacy")
            const page = localPage()
            page.followLink("terms-and-conditions.html")
            text = page.textEdit
            mouseClick(text, text.width / 2, 60)
            verify(text.activeFocus)
            keySequence(StandardKey.SelectAll)
            keySequence(StandardKey.Copy)
            verify(testDesktop.clipboardText().indexOf("No warranty") >= 0)
            keyClick(Qt.Key_Escape)
            compare(SupportNavigator.page, "")

            // Fields that take typing hand Escape on too.
            for (const target of [{ page: "contact", name: "messageEditor" }, { page: "contact", name: "emailField" },
                                  { page: "zovad", name: "linkText" }]) {
                SupportNavigator.open(target.page)
                let field = findChild(findChild(overlay, "pageContent").item, target.name)
                field = field.field || field
                field.forceActiveFocus()
                verify(field.activeFocus, target.name)
                keyClick(Qt.Key_Escape)
                compare(SupportNavigator.page, "", target.name)
            }
        }

        function test_termsAfterPrivacyShowsTerms() {
            SupportNavigator.open("privacy")
            verify(localPage().textEdit.text.indexOf("What we collect") >= 0)
            SupportNavigator.open("terms")
            const text = localPage().textEdit.text
            verify(text.indexOf("No warranty") >= 0)
            verify(text.indexOf("What we collect") < 0)
        }
    }
}
