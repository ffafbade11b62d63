import QtQuick
import QtQuick.Layouts
import Tandemleaf.Kit
import Tandemleaf.RoomScreen

// A participant: platform icon, name ("You" for this machine) and the host badge.
Rectangle {
    id: chip

    property string displayName
    property string platformName
    property bool host
    property bool own

    readonly property string shownName: own ? "You" : displayName
    readonly property string symbolName: RoomScreenSupport.platformSymbolName(platformName)

    implicitWidth: row.implicitWidth + 14
    implicitHeight: row.implicitHeight + 8
    radius: height / 2
    color: AppPalette.surfaceColor
    border.width: 1
    border.color: Qt.rgba(AppPalette.primary.r, AppPalette.primary.g, AppPalette.primary.b, 0.07)

    RowLayout {
        id: row
        x: 4
        y: 4
        spacing: 7
        Rectangle {
            objectName: "platformIcon"
            implicitWidth: 24
            implicitHeight: 24
            radius: 12
            color: chip.own ? AppPalette.brandColor : Qt.rgba(0.98, 0.45, 0.45, 1)
            Symbol {
                anchors.centerIn: parent
                name: chip.symbolName
                size: 14
                color: AppPalette.white
            }
        }
        PlainText {
            objectName: "chipName"
            text: chip.shownName
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: AppPalette.inkColor
            maximumLineCount: 1
        }
        Rectangle {
            objectName: "hostBadge"
            visible: chip.host
            implicitWidth: badgeText.implicitWidth + 10
            implicitHeight: badgeText.implicitHeight + 2
            radius: height / 2
            color: Qt.rgba(AppPalette.brandColor.r, AppPalette.brandColor.g, AppPalette.brandColor.b, 0.12)
            PlainText {
                id: badgeText
                anchors.centerIn: parent
                text: "Host"
                font.pixelSize: 9
                font.bold: true
                color: AppPalette.brandColor
            }
        }
    }

    HoverHandler {
        id: hover
    }
    PlainToolTip {
        objectName: "chipToolTip"
        visible: hover.hovered
        text: chip.displayName
    }
}
