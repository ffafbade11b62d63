import QtQuick
import QtQuick.Layouts
import Tandemleaf.Kit

// A warning line on the start screen: a triangle and the message, on the colour's tint.
Rectangle {
    id: notice

    required property string message
    property color tint: AppPalette.orange

    implicitHeight: row.implicitHeight + 20
    radius: 9
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.10)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        spacing: 7
        Symbol {
            name: "exclamationmark.triangle.fill"
            size: 11
            color: notice.tint
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
        }
        PlainText {
            objectName: "noticeText"
            text: notice.message
            color: notice.tint
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
        }
    }
}
