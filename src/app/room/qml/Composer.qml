import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit

// The add-files button, the message field and the send button, on a capsule.
Item {
    id: composer

    property string draft
    // The draft is over the limit and cannot be sent as it is.
    property bool draftTooLong: false
    property int textLimit
    property bool roomIsLive
    property bool othersPresent
    // The file importer is open: the button's tooltip stands down.
    property bool picking: false

    signal draftEdited(string text)
    signal pickFiles()
    signal send()

    implicitHeight: row.implicitHeight + 12

    Shadow {
        anchors.fill: parent
        cornerRadius: height / 2
        color: Qt.rgba(0, 0, 0, 0.06)
        radius: 10
        verticalOffset: 3
    }
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: AppPalette.surfaceColor
        border.width: 1
        border.color: Qt.rgba(AppPalette.primary.r, AppPalette.primary.g, AppPalette.primary.b, 0.08)
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 6
        spacing: 8

        AbstractButton {
            id: addFiles
            objectName: "addFilesButton"
            focusPolicy: Qt.TabFocus
            implicitWidth: 30
            implicitHeight: 30
            enabled: composer.roomIsLive
            hoverEnabled: true
            opacity: enabled ? 1 : 0.4
            Accessible.name: "Send files"
            background: Rectangle {
                radius: 15
                color: Qt.rgba(AppPalette.brandColor.r, AppPalette.brandColor.g, AppPalette.brandColor.b,
                               addFiles.down ? 0.22 : 0.12)
            }
            contentItem: Symbol {
                name: "plus"
                size: 17
                color: AppPalette.brandColor
            }
            PlainToolTip {
                objectName: "addFilesToolTip"
                visible: addFiles.hovered && !composer.picking
                text: "Send files"
            }
            onClicked: composer.pickFiles()
        }

        TextField {
            id: field
            objectName: "messageField"
            Layout.fillWidth: true
            enabled: composer.roomIsLive
            text: composer.draft
            // Room for a paste past the limit, so it is never cut where the user cannot see it: the
            // view says the draft is too long instead. A character takes at most two units, so a paste
            // cut at this length still holds more characters than the limit and is never sent.
            maximumLength: 2 * composer.textLimit + 2
            placeholderText: composer.othersPresent ? "Message" : "Waiting for devices\u2026"
            placeholderTextColor: AppPalette.tertiary
            color: AppPalette.inkColor
            selectionColor: AppPalette.brandColor
            selectedTextColor: AppPalette.white
            font.pixelSize: 13
            leftPadding: 4
            rightPadding: 4
            background: null
            onTextEdited: composer.draftEdited(text)
            onAccepted: composer.send()
        }

        AbstractButton {
            id: sendButton
            objectName: "sendButton"
            focusPolicy: Qt.TabFocus
            implicitWidth: 30
            implicitHeight: 30
            enabled: composer.draft.length > 0 && !composer.draftTooLong && composer.roomIsLive
            Accessible.name: "Send"
            background: Rectangle {
                radius: 15
                color: sendButton.enabled
                       ? AppPalette.brandColor
                       : Qt.rgba(AppPalette.secondary.r, AppPalette.secondary.g, AppPalette.secondary.b, 0.35)
                opacity: sendButton.down ? 0.85 : 1
            }
            contentItem: Symbol {
                name: "arrow.up"
                size: 16
                color: AppPalette.white
            }
            onClicked: composer.send()
        }
    }

    function focusField() { field.forceActiveFocus() }
}
