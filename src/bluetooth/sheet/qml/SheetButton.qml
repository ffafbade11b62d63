import QtQuick
import QtQuick.Controls
import Tandemleaf.Kit
import "SheetColors.js" as SheetColors

// The full-width button of every sheet action: filled ("primary") or quiet ("secondary").
// It has no shortcut of its own; the sheet attaches Return or Escape where an action needs one.
AbstractButton {
    id: root

    property string style: "primary"
    readonly property bool primary: style === "primary"

    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    implicitWidth: label.implicitWidth + 24
    implicitHeight: label.implicitHeight + 18
    padding: 0

    contentItem: PlainText {
        id: label
        text: root.text
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: root.primary ? AppPalette.white : AppPalette.primary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        objectName: "shape"
        radius: 10
        color: root.primary ? SheetColors.fade(AppPalette.brandColor, root.hovered ? 0.88 : 1.0)
                            : SheetColors.fade(AppPalette.primary, root.hovered ? 0.10 : 0.06)
    }

    FocusRing { shapeRadius: 10 }

    Accessible.name: root.text
}
