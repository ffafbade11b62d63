import QtQuick
import QtQuick.Controls
import Tandemleaf.Kit
import Tandemleaf.RoomScreen

// The conversation: one row per entry of the store's messages, built lazily and kept by the
// model's row changes (progress updates redraw their own row), with the empty state before the
// first entry. A change in the number of entries scrolls the newest one into view; opening the
// screen with entries already there starts at the top.
ListView {
    id: list

    property var messages
    property bool isHost
    property bool othersPresent
    property bool showInviteButton

    signal showInviteCode()
    signal revealFile(string state, var localPath)

    readonly property real rowWidth: width - leftMargin - rightMargin

    clip: true
    spacing: 10
    topMargin: 16
    bottomMargin: 16
    leftMargin: 16
    rightMargin: 16
    boundsBehavior: Flickable.StopAtBounds
    model: messages
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    header: count === 0 ? emptyComponent : null

    Component {
        id: emptyComponent
        EmptyState {
            objectName: "emptyState"
            width: list.rowWidth
            isHost: list.isHost
            othersPresent: list.othersPresent
            showInviteButton: list.showInviteButton
            onShowInviteCode: list.showInviteCode()
        }
    }

    delegate: Item {
        id: row

        required property string messageId
        required property bool isOutgoing
        required property var timestamp
        required property string kind
        required property string text
        required property var senderName
        required property string fileName
        required property real size
        required property real transferred
        required property string fileState
        required property var localPath

        objectName: "row_" + kind
        width: list.rowWidth
        height: content.item ? content.item.implicitHeight : 0
        // Whatever a peer's text draws stays inside its own row.
        clip: true

        Loader {
            id: content
            width: row.width
            sourceComponent: row.kind === "system" ? noticeComponent
                             : row.kind === "file" ? fileComponent : textComponent
        }
        Component {
            id: noticeComponent
            SystemNotice {
                text: row.text
            }
        }
        Component {
            id: textComponent
            TextBubble {
                outgoing: row.isOutgoing
                body: row.text
                senderName: row.senderName
                timestamp: row.timestamp
            }
        }
        Component {
            id: fileComponent
            FileCard {
                outgoing: row.isOutgoing
                senderName: row.senderName
                fileName: row.fileName
                size: row.size
                transferred: row.transferred
                fileState: row.fileState
                localPath: row.localPath
                onRevealRequested: (state, localPath) => list.revealFile(state, localPath)
            }
        }
    }

    // Scrolls so the newest row sits at the bottom edge, with a short animation. Rows that are not
    // built yet have only estimated heights, so the end is worked out afresh at every step as
    // rows get built, and the view is put exactly at the end when the animation stops.
    property real scrollFrom: 0
    property real scrollProgress: 1

    function endY() {
        return Math.max(originY - topMargin, originY + contentHeight + bottomMargin - height)
    }
    function scrollToNewest() {
        if (count === 0)
            return
        scrollFrom = contentY
        scrollAnimation.restart()
    }
    onScrollProgressChanged: {
        if (scrollAnimation.running)
            contentY = scrollFrom + (endY() - scrollFrom) * scrollProgress
    }

    NumberAnimation {
        id: scrollAnimation
        target: list
        property: "scrollProgress"
        from: 0
        to: 1
        duration: 250
        easing.type: Easing.InOutQuad
        onFinished: {
            list.positionViewAtEnd()
            list.contentY = list.endY() // and the column's bottom padding below the row
        }
    }

    // Only the number of entries counts: changes inside an entry (progress) never scroll.
    Connections {
        target: list.messages
        ignoreUnknownSignals: true
        function onCountChanged() { Qt.callLater(list.scrollToNewest) }
    }
}
