// SupportMenuButton: the question-mark menu of the start screen's header.
//
// How the start screen uses it: put it in the header row between the flexible space and the
// settings button:  SupportMenuButton {}
// Its items open the contact, zovad, privacy and terms pages through SupportNavigator.
import QtQuick
import Tandemleaf.Kit
import Tandemleaf.Support
import QtQuick.Controls

AbstractButton {
    id: button

    readonly property alias menu: menu

    implicitWidth: 30
    implicitHeight: 30
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    property string toolTip: "Contact us, privacy policy and terms"
    PlainToolTip { visible: button.hovered && !menu.visible; text: button.toolTip }
    onClicked: menu.visible ? menu.close() : menu.popup(button, 0, button.height + 4)

    contentItem: Symbol {
        name: "questionmark"
        size: 13
        color: Qt.alpha(AppPalette.inkColor, 0.7)
    }
    background: Rectangle {
        radius: width / 2
        color: Qt.alpha(AppPalette.surfaceColor, 0.9)
        border.width: 1
        border.color: Qt.alpha(AppPalette.primary, 0.08)
    }

    Menu {
        id: menu
        SupportMenuItem {
            objectName: "contact-us"
            text: "Contact Us…"
            symbol: "envelope"
            onTriggered: SupportNavigator.openById("contact-us")
        }
        SupportMenuItem {
            objectName: "zovad-with-friends"
            text: "Zovad with Friends…"
            symbol: "heart"
            onTriggered: SupportNavigator.openById("zovad-with-friends")
        }
        MenuSeparator {}
        SupportMenuItem {
            objectName: "privacy-policy"
            text: "Privacy Policy"
            symbol: "hand.raised"
            onTriggered: SupportNavigator.openById("privacy-policy")
        }
        SupportMenuItem {
            objectName: "terms-and-conditions"
            text: "Terms & Conditions"
            symbol: "doc.text"
            onTriggered: SupportNavigator.openById("terms-and-conditions")
        }
    }
}
