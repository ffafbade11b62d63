import QtQuick
import Tandemleaf.Kit
import Tandemleaf.RoomScreen

// A notice of the room (someone joined or left), centred on a faint capsule; a long one wraps,
// its lines centred, so a long name never hides what happened.
Item {
    id: notice

    property string text

    implicitHeight: capsule.height

    Rectangle {
        id: capsule
        anchors.horizontalCenter: parent.horizontalCenter
        width: label.width + 20
        height: label.height + 8
        // A capsule on one line; several lines keep the same round ends.
        radius: Math.min(height / 2, (label.font.pixelSize + 8) / 2 + 2)
        color: Qt.rgba(AppPalette.secondary.r, AppPalette.secondary.g, AppPalette.secondary.b, 0.12)
        PlainText {
            id: label
            objectName: "noticeText"
            x: 10
            y: 4
            width: Math.min(implicitWidth, notice.width - 20)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            // Marks stacked on a letter of a name stay inside the capsule.
            clip: true
            // Left to right, the name isolated: an Arabic or Hebrew name must not turn the English around.
            text: RoomScreenSupport.shownNotice(notice.text)
            font.pixelSize: 11
            color: AppPalette.secondary
        }
    }
}
