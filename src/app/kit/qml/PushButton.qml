import QtQuick
import QtQuick.Controls
import Tandemleaf.Kit

// A push button whose bezel stands out on any card: a tinted fill inside a thin border, or the
// accent fill for the default button of a form (`highlighted`). A disabled one fades. Only the
// keyboard gives it focus, so a click leaves the keyboard where the user was typing; the focus
// ring shows where it is.
Button {
    id: control

    // The appearance its colours come from; a surface that keeps one look (the white code card)
    // sets it.
    property bool dark: AppPalette.dark

    readonly property color accent: AppPalette.color(AppPalette.Brand, dark)
    readonly property bool filled: highlighted && enabled

    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    font.pixelSize: 12
    topPadding: 4
    bottomPadding: 4
    leftPadding: 12
    rightPadding: 12

    contentItem: Text {
        text: control.text
        font: control.font
        textFormat: Text.PlainText
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: !control.enabled ? AppPalette.color(AppPalette.TertiaryLabel, control.dark)
               : control.filled ? AppPalette.white : AppPalette.color(AppPalette.Ink, control.dark)
    }

    background: Rectangle {
        implicitWidth: 56
        implicitHeight: 24
        radius: 6
        opacity: control.enabled ? 1 : 0.6
        color: control.filled ? (control.down ? Qt.darker(control.accent, 1.15) : control.accent)
               : control.dark ? Qt.rgba(1, 1, 1, control.down ? 0.24 : 0.14)
                              : Qt.rgba(0, 0, 0, control.down ? 0.13 : 0.06)
        border.width: 1
        border.color: control.filled ? Qt.darker(control.accent, 1.2)
                      : control.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.18)
    }
    // Outside the bezel: an accent border would vanish on the accent fill of the default button.
    FocusRing {}
}
