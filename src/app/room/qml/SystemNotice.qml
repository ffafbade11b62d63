import QtQuick
import Tandemleaf.Kit

// A notice of the room (someone joined or left), centred on a faint capsule.
Item {
    id: notice

    property string text

    implicitHeight: capsule.height

    Rectangle {
        id: capsule
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(label.implicitWidth + 20, notice.width)
        height: label.implicitHeight + 8
        radius: height / 2
        color: Qt.rgba(AppPalette.secondary.r, AppPalette.secondary.g, AppPalette.secondary.b, 0.12)
        PlainText {
            id: label
            objectName: "noticeText"
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignHCenter
            text: notice.text
            font.pixelSize: 11
            color: AppPalette.secondary
            elide: Text.ElideRight
        }
    }
}
