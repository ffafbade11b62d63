// An alert over the window: a title, a message, an optional action button and OK.
import QtQuick
import QtQuick.Controls
import Tandemleaf.Kit
import Tandemleaf.Support

Dialog {
    id: alert

    property string text
    // The action button's text; no action button while empty.
    property string actionText
    signal actionTriggered()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(340, (parent ? parent.width : 380) - 40)
    modal: true
    closePolicy: Popup.CloseOnEscape
    // The alert takes the keyboard while it is up, OK first, and gives it back where it was when it closes.
    focus: true
    property Item focusBefore: null
    onAboutToShow: focusBefore = alertHeader.Window.activeFocusItem
    onOpened: okButton.forceActiveFocus()
    onClosed: {
        if (focusBefore)
            focusBefore.forceActiveFocus()
        focusBefore = null
    }

    // Its own surface, so its texts (in the appearance's colours) read in light and dark alike.
    background: Rectangle {
        color: AppPalette.surfaceColor
        radius: 12
        border.color: AppPalette.separator
    }

    header: Item {
        id: alertHeader
        implicitHeight: alertTitle.implicitHeight + 24
        PlainText {
            id: alertTitle
            x: 16
            y: 16
            width: parent.width - 32
            text: alert.title
            wrapMode: Text.Wrap
            font.pixelSize: 15
            font.weight: Font.Bold
        }
    }

    contentItem: Item {
        implicitHeight: alertText.implicitHeight
        PlainText {
            id: alertText
            objectName: "alertText"
            width: parent.width
            text: alert.text
            wrapMode: Text.Wrap
            font.pixelSize: 13
        }
    }

    footer: DialogButtonBox {
        background: null
        // Return presses the focused button, as Space does; OK when none has the focus.
        Keys.onReturnPressed: pressFocused()
        Keys.onEnterPressed: pressFocused()
        function pressFocused() {
            if (actionButton.activeFocus && actionButton.visible)
                actionButton.clicked()
            else
                okButton.clicked()
        }

        Button {
            id: actionButton
            objectName: "actionButton"
            visible: alert.actionText !== ""
            text: alert.actionText
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onClicked: {
                alert.actionTriggered()
                alert.close()
            }
            FocusRing {}
        }
        Button {
            id: okButton
            objectName: "okButton"
            text: "OK"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            onClicked: alert.close()
            FocusRing {}
        }
    }
}
