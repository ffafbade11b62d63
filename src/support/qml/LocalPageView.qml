// A read-only view of a local HTML file. Links to other addresses are handed to the desktop;
// links to files beside the document load here; fragments scroll to their anchor.
import QtQuick
import QtQuick.Controls
import Tandemleaf.Kit
import Tandemleaf.Support

Flickable {
    id: page

    required property string url
    // The file shown now: the document, or another file of its folder reached by a link.
    property string currentUrl: url
    readonly property alias textEdit: textEdit

    contentWidth: width
    contentHeight: textEdit.implicitHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    function followLink(link) {
        const decision = LegalDocuments.decideLink(link, currentUrl)
        switch (decision.action) {
        case "open":
            LegalDocuments.openExternally(decision.url)
            break
        case "show":
            currentUrl = decision.url
            contentY = 0
            if (decision.fragment !== "")
                scrollToAnchor(decision.fragment)
            break
        case "scroll":
            scrollToAnchor(decision.fragment)
            break
        }
    }

    function scrollToAnchor(name) {
        const position = LegalDocuments.anchorPosition(textEdit.textDocument, name)
        if (position < 0)
            return
        const rect = textEdit.positionToRectangle(position)
        contentY = Math.max(0, Math.min(rect.y + textEdit.y, contentHeight - height))
    }

    TextEdit {
        id: textEdit
        objectName: "documentText"
        width: page.width
        leftPadding: 24
        rightPadding: 24
        topPadding: 18
        bottomPadding: 24
        readOnly: true
        selectByMouse: true
        activeFocusOnTab: false
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.RichText
        baseUrl: page.currentUrl
        text: LegalDocuments.readHtml(page.currentUrl)
        color: AppPalette.primary
        selectionColor: AppPalette.brandColor
        selectedTextColor: AppPalette.white
        font.pixelSize: 13
        onLinkActivated: link => page.followLink(link)

        HoverHandler {
            cursorShape: textEdit.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
        }
    }
}
