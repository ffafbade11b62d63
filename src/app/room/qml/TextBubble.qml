import QtQuick
import Tandemleaf.Kit
import Tandemleaf.RoomScreen

// A text message: sender line (incoming), the bubble and the time, at most 300 points wide, at
// the trailing edge when outgoing and the leading edge when incoming.
Item {
    id: message

    property bool outgoing
    property string body
    property var senderName
    property var timestamp

    readonly property real frameWidth: Math.min(300, width)
    readonly property bool showsSender: !outgoing && typeof senderName === "string" && senderName.length > 0

    implicitHeight: column.implicitHeight

    Column {
        id: column
        spacing: 2
        x: message.outgoing ? message.width - width : 0
        width: Math.min(message.frameWidth, Math.max(bubble.width, time.implicitWidth,
                                                    sender.visible ? sender.implicitWidth : 0))

        PlainText {
            id: sender
            objectName: "senderLine"
            visible: message.showsSender
            width: parent.width
            // Marks stacked on a letter of a peer's name stay on this line.
            clip: true
            leftPadding: 4
            text: message.showsSender ? message.senderName : ""
            // The leading edge, as the bubble under it, whatever the name's script.
            horizontalAlignment: Text.AlignLeft
            font.pixelSize: 10
            font.weight: Font.DemiBold
            color: AppPalette.secondary
            elide: Text.ElideRight
        }
        Rectangle {
            id: bubble
            objectName: "bubble"
            // As wide as the longest line once laid out, not as the whole text on one line.
            readonly property real lineWidth: Math.min(Math.ceil(bodyText.contentWidth), bodyText.width)
            width: lineWidth + 24
            height: bodyText.height + 16
            radius: 14
            color: message.outgoing ? AppPalette.brandColor : AppPalette.textBackground
            PlainText {
                id: bodyText
                objectName: "bodyText"
                // Laid out in the whole frame; a right-to-left text's lines end at the frame's right, so
                // it moves left by the room its lines leave.
                x: 12 - (effectiveHorizontalAlignment === Text.AlignRight ? width - bubble.lineWidth : 0)
                y: 8
                width: message.frameWidth - 24
                // Cut past what a bubble lays out quickly; the entry itself stays whole.
                text: RoomScreenSupport.shownText(message.body)
                wrapMode: Text.Wrap
                // Marks stacked on a letter stay inside the bubble.
                clip: true
                font.pixelSize: 13
                color: message.outgoing ? AppPalette.white : AppPalette.inkColor
            }
        }
        PlainText {
            id: time
            objectName: "timeText"
            leftPadding: 4
            rightPadding: 4
            text: RoomScreenSupport.shortTime(message.timestamp)
            font.pixelSize: 9
            color: AppPalette.secondary
        }
    }
}
