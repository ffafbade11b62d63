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

    header: Item {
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
        Button {
            objectName: "actionButton"
            visible: alert.actionText !== ""
            text: alert.actionText
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onClicked: {
                alert.actionTriggered()
                alert.close()
            }
        }
        Button {
            objectName: "okButton"
            text: "OK"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            onClicked: alert.close()
        }
    }
}
