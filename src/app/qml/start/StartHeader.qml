import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit
import Tandemleaf.Support

// Logo, product word and subtitle, then the support menu and the settings button.
RowLayout {
    id: header
    spacing: 12

    Item {
        implicitWidth: 40
        implicitHeight: 40
        Shadow {
            anchors.fill: logo
            anchors.margins: logo.artInset
            cornerRadius: logo.artRadius
            color: Qt.rgba(0, 0, 0, 0.14)
            radius: 5
            verticalOffset: 2
        }
        AppLogo { id: logo; anchors.fill: parent }
    }

    ColumnLayout {
        spacing: 1
        Layout.fillWidth: true
        Row {
            PlainText { text: "Tandem"; color: AppPalette.inkColor; font.pixelSize: 19; font.weight: Font.Bold }
            PlainText { text: "leaf"; color: AppPalette.brandColor; font.pixelSize: 19; font.weight: Font.Bold }
        }
        PlainText {
            text: "Velmoray"
            color: AppPalette.secondary
            font.pixelSize: 12
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }

    SupportMenuButton {}

    AbstractButton {
        id: settingsButton
        objectName: "settingsButton"
        focusPolicy: Qt.TabFocus
        implicitWidth: 30
        implicitHeight: 30
        hoverEnabled: true
        Accessible.name: "Settings"
        onClicked: SupportNavigator.open("settings")
        background: Rectangle {
            radius: width / 2
            color: Qt.rgba(AppPalette.surfaceColor.r, AppPalette.surfaceColor.g, AppPalette.surfaceColor.b, 0.9)
            border.width: 1
            border.color: Qt.rgba(AppPalette.primary.r, AppPalette.primary.g, AppPalette.primary.b, 0.08)
        }
        contentItem: Symbol {
            name: "gearshape"
            size: 17
            color: Qt.rgba(AppPalette.inkColor.r, AppPalette.inkColor.g, AppPalette.inkColor.b, 0.7)
        }
        PlainToolTip {
            visible: settingsButton.hovered
            text: "Settings — save folder, privacy policy, terms"
        }
    }
}
