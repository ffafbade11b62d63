import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit
import Tandemleaf.Support

// A row of the About pane that opens a support page; dimmed and inert while unavailable.
AbstractButton {
    id: row

    required property string title
    required property string systemImage
    required property color tint
    required property string windowId
    required property bool available

    readonly property string toolTip: "Opens " + title

    enabled: available
    height: 42
    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    leftPadding: 8
    rightPadding: 10
    opacity: enabled ? 1 : 0.45
    onClicked: SupportNavigator.openById(windowId)

    PlainToolTip { visible: row.hovered; text: row.toolTip }

    background: Rectangle {
        radius: 6
        color: row.down ? Qt.alpha(AppPalette.primary, 0.06) : "transparent"
    }
    contentItem: RowLayout {
        spacing: 10
        Badge { symbol: row.systemImage; tint: row.tint }
        PlainText { text: row.title; font.pixelSize: 13; color: AppPalette.primary }
        Item { Layout.fillWidth: true }
        Symbol { name: "chevron.right"; size: 12; color: AppPalette.tertiary }
    }
}
