import QtQuick
import QtQuick.Controls
import QtTest
import Tandemleaf.Kit
import Tandemleaf.Support

Item {
    id: root
    width: 440
    height: 780

    SupportOverlay { id: overlay; anchors.fill: parent }

    Component {
        id: longLinkPage
        ZovadWithFriendsView {
            width: root.width
            height: root.height
            link: "https://tandemleaf.example.com/" + "download/".repeat(12) + "end-of-link"
            message: "Get it:"
        }
    }

    TestCase {
        name: "Zovad"
        when: windowShown

        function view() { return findChild(overlay, "pageContent").item }

        function init() {
            while (SupportNavigator.page !== "")
                SupportNavigator.goBack()
            testDesktop.reset()
            SupportNavigator.open("zovad")
        }

        function test_linkRowAndCopy() {
            const link = SupportLinks.productPageUrl.toString()
            verify(link.startsWith("https://"))
            compare(view().link, link)
            compare(findChild(view(), "linkText").text, link.replace("https://", ""))
            const copy = findChild(view(), "copyButton")
            compare(copy.text, "Copy")
            mouseClick(copy)
            compare(testDesktop.clipboardText(), link)
            compare(copy.text, "Copied")
            compare(String(copy.tint), String(AppPalette.green))
            tryCompare(copy, "text", "Copy", 5000)
            compare(String(copy.tint), String(AppPalette.brandColor))
        }

        function test_shareMenuMailsTheFullLink() {
            mouseClick(findChild(view(), "zovadButton"))
            tryVerify(() => view().shareMenu.opened)
            mouseClick(findChild(view().shareMenu.contentItem, "shareEmail"))
            compare(testDesktop.urls.length, 1)
            const url = testDesktop.urls[0]
            verify(url.startsWith("mailto:?subject="))
            verify(!/[+ ]/.test(url))
            const params = {}
            for (const item of url.slice(url.indexOf("?") + 1).split("&")) {
                const [k, v] = item.split("=")
                params[k] = decodeURIComponent(v)
            }
            compare(params.subject, "Tandemleaf: Pellisor")
            compare(params.body, view().message + " " + SupportLinks.productPageUrl.toString())
            compare(view().message,
                    "Send photos, videos and files between your phone and Mac — no cables, no cloud. Get Tandemleaf:")

            mouseClick(findChild(view(), "openButton"))
            compare(testDesktop.urls[1], SupportLinks.productPageUrl.toString())
        }

        function test_emailLinkWithoutMailAppAlerts() {
            testDesktop.succeed = false
            mouseClick(findChild(view(), "zovadButton"))
            tryVerify(() => view().shareMenu.opened)
            mouseClick(findChild(view().shareMenu.contentItem, "shareEmail"))
            const alert = view().alert
            tryVerify(() => alert.opened)
            compare(alert.title, "Couldn’t open Mail")
            // About the link being shared, not the support address.
            compare(findChild(alert.contentItem, "alertText").text,
                    "No mail app is set up on this Mac. Copy the link to share it another way.")
            compare(findChild(alert.footer, "actionButton").text, "Copy Link")
            testDesktop.setClipboardText("")
            mouseClick(findChild(alert.footer, "actionButton"))
            tryVerify(() => !alert.visible)
            compare(testDesktop.clipboardText(), SupportLinks.productPageUrl.toString())
            verify(!view().page.mailUnavailable)
            compare(SupportNavigator.page, "zovad")
        }

        function test_longLinkIsShortenedAndSelectable() {
            const page = createTemporaryObject(longLinkPage, root)
            const field = findChild(page, "linkText")
            const elided = findChild(page, "linkTextElided")
            waitForRendering(page)
            // Shortened in the middle while nothing is selected.
            verify(elided.visible && elided.truncated)
            compare(field.opacity, 0)
            // Dragging across it selects, and the whole address is there to select.
            mousePress(field, 2, field.height / 2)
            mouseMove(field, field.width / 2, field.height / 2)
            mouseMove(field, field.width - 2, field.height / 2)
            mouseRelease(field, field.width - 2, field.height / 2)
            verify(field.selectedText.length > 0)
            verify(field.selectedText.startsWith("tandemleaf.example.com/"), field.selectedText)
            compare(field.opacity, 1)
            verify(!elided.visible)
            keySequence(StandardKey.SelectAll)
            keySequence(StandardKey.Copy)
            compare(testDesktop.clipboardText(), "tandemleaf.example.com/" + "download/".repeat(12) + "end-of-link")
        }

        function test_qrDecodesToTheLink() {
            const qr = view().qrCode
            verify(qr.hasImage)
            compare(qr.side, 360)
            const png = testDesktop.scratchFile("qr.png")
            verify(qr.saveImage(png))
            compare(testDesktop.decodeQr(png), SupportLinks.productPageUrl.toString())

            // What the page draws decodes too.
            const frame = findChild(view(), "qrFrame")
            let grabbed = false
            const shot = testDesktop.scratchFile("qr-drawn.png")
            frame.grabToImage(result => { grabbed = result.saveToFile(shot) })
            tryVerify(() => grabbed, 5000)
            compare(testDesktop.decodeQr(shot), SupportLinks.productPageUrl.toString())
        }

        function test_reopenedPageShowsCopy() {
            mouseClick(findChild(view(), "copyButton"))
            SupportNavigator.goBack()
            SupportNavigator.open("zovad")
            compare(findChild(view(), "copyButton").text, "Copy")
        }
    }
}
