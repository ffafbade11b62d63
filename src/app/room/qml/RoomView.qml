import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit
import Tandemleaf.RoomScreen

// The room screen: header, participants, the host's invite card, the conversation and the
// composer. It keeps no room logic: it draws the store's published state and calls its operations.
Item {
    id: root
    objectName: "roomView"

    // The shared room store, observed and not owned.
    required property QtObject room
    // This machine's participant id, compared with each participant's id.
    property string localParticipantId: RoomScreenSupport.localParticipantId()
    // The file importer, made for each presentation: `open()` shows it and it reports
    // `finished(urls)` once, with an empty list when cancelled or failed. Tests put their own here.
    property Component filePicker: FilePicker {}

    // View state; every entry into the room screen starts from these values.
    property string draft: ""
    property bool isPickingFiles: false
    property bool showInvite: false
    property bool confirmLeave: false
    // Longest draft that is sent, in characters; a longer one stays in the field, with a line saying so.
    // A draft no longer in UTF-16 units than the limit has no more characters either: only a longer one is counted.
    property int textLimit: RoomScreenSupport.sendTextLimit
    readonly property bool draftTooLong: draft.length > textLimit && RoomScreenSupport.overSendLimit(draft, textLimit)

    readonly property bool isHost: room ? room.isHost : false
    readonly property bool roomIsLive: room ? room.roomIsLive : false
    readonly property bool othersPresent: room ? room.otherCount > 0 : false
    readonly property bool inviteCardShown: showInvite && isHost
    readonly property string statusText: room && room.participants
                                         ? RoomScreenSupport.statusText(roomIsLive, room.otherCount,
                                                                        room.participants.count)
                                         : RoomScreenSupport.statusText(false, 0, 0)

    function toggleInvite() { showInvite = !showInvite }
    function showInviteCode() { showInvite = true }
    function askToLeave() { confirmLeave = true }
    function leaveRoom() { room.leave() }
    // Presents the importer; it answers once, and only then can it be presented again.
    function pickFiles() {
        if (isPickingFiles || !filePicker)
            return
        const picker = filePicker.createObject(root)
        if (!picker)
            return
        isPickingFiles = true
        let answered = false
        picker.finished.connect(urls => {
            if (answered)
                return
            answered = true
            isPickingFiles = false
            picker.destroy()
            if (urls && urls.length > 0)
                importFiles(urls)
        })
        picker.open()
    }
    // Every picked local file goes to the store in one call, in the picker's order.
    function importFiles(urls) {
        const paths = RoomScreenSupport.localFilePaths(urls)
        if (paths.length > 0)
            room.sendFiles(paths)
    }
    // The store trims and ignores a blank text; the field is cleared either way. A draft over the
    // limit is kept for the user to shorten, never cut.
    function sendDraft() {
        if (draftTooLong)
            return
        room.sendText(draft)
        draft = ""
    }
    function revealFile(state, localPath) { return RoomScreenSupport.revealFile(state, localPath) }

    onShowInviteChanged: {
        if (showInvite)
            room.refreshInvite()
    }
    onConfirmLeaveChanged: {
        if (confirmLeave)
            leaveDialog.open()
        else
            leaveDialog.close()
    }

    BackgroundGradient {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RoomHeader {
            Layout.fillWidth: true
            isHost: root.isHost
            othersPresent: root.othersPresent
            statusText: root.statusText
            showInvite: root.showInvite
            onToggleInvite: root.toggleInvite()
            onAskToLeave: root.askToLeave()
        }

        ParticipantStrip {
            objectName: "participantStrip"
            Layout.fillWidth: true
            Layout.bottomMargin: 10
            participants: root.room ? root.room.participants : null
            localParticipantId: root.localParticipantId
        }

        // The invite card slides in from the top and fades, inside a clip that grows with it.
        Item {
            id: inviteSlot
            objectName: "inviteSlot"
            Layout.fillWidth: true
            Layout.preferredHeight: root.inviteCardShown ? card.implicitHeight + 10 : 0
            clip: true
            visible: Layout.preferredHeight > 0
            Behavior on Layout.preferredHeight {
                NumberAnimation { duration: 350; easing.type: Easing.OutCubic }
            }
            RoomInviteCard {
                id: card
                objectName: "inviteCard"
                x: 16
                width: parent.width - 32
                y: root.inviteCardShown ? 0 : -implicitHeight
                opacity: root.inviteCardShown ? 1 : 0
                active: root.inviteCardShown
                qrImage: root.room ? root.room.inviteQR : undefined
                hasInvite: root.room ? root.room.hasInvite : false
                address: root.room ? root.room.inviteAddress : ""
                noNetwork: root.room ? root.room.addressLost : false
                Behavior on y {
                    NumberAnimation { duration: 350; easing.type: Easing.OutCubic }
                }
                Behavior on opacity {
                    NumberAnimation { duration: 350; easing.type: Easing.OutCubic }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: AppPalette.separator
            opacity: 0.5
        }

        Conversation {
            id: conversation
            objectName: "conversation"
            Layout.fillWidth: true
            Layout.fillHeight: true
            messages: root.room ? root.room.messages : null
            isHost: root.isHost
            othersPresent: root.othersPresent
            showInviteButton: root.isHost && !root.othersPresent && !root.showInvite
            onShowInviteCode: root.showInviteCode()
            onRevealFile: (state, localPath) => root.revealFile(state, localPath)

            // Dropped local files go to the room as picked ones do, while the room is live.
            DropArea {
                objectName: "dropTarget"
                anchors.fill: parent
                enabled: root.roomIsLive
                onEntered: drag => { drag.accepted = drag.hasUrls }
                onDropped: drop => {
                    if (!drop.hasUrls)
                        return
                    root.importFiles(drop.urls)
                    drop.acceptProposedAction()
                }
            }
        }

        Text {
            objectName: "draftTooLong"
            visible: root.draftTooLong
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 6
            text: visible ? RoomScreenSupport.tooLongText() : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: AppPalette.red
        }

        Composer {
            objectName: "composer"
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 8
            Layout.bottomMargin: 14
            draft: root.draft
            draftTooLong: root.draftTooLong
            textLimit: root.textLimit
            roomIsLive: root.roomIsLive
            othersPresent: root.othersPresent
            picking: root.isPickingFiles
            onDraftEdited: text => { root.draft = text }
            onPickFiles: root.pickFiles()
            onSend: root.sendDraft()
        }
    }

    Dialog {
        id: leaveDialog
        objectName: "leaveDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(root.width - 40, 340)
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        padding: 20
        // The keyboard goes back where it was (the message field) when the dialog closes.
        property Item focusBefore: null
        onAboutToShow: focusBefore = root.Window.activeFocusItem
        readonly property string titleText: root.isHost ? "Close Room" : "Leave Room"
        background: Rectangle {
            color: AppPalette.surfaceColor
            radius: 12
            border.color: AppPalette.separator
        }
        header: PlainText {
            objectName: "leaveDialogTitle"
            text: leaveDialog.titleText
            font.pixelSize: 15
            font.bold: true
            color: AppPalette.inkColor
            horizontalAlignment: Text.AlignHCenter
            topPadding: 20
            leftPadding: 20
            rightPadding: 20
        }
        contentItem: PlainText {
            objectName: "leaveDialogMessage"
            text: root.isHost
                  ? "Everyone will be disconnected and the room will stop accepting new devices."
                  : "You will stop sharing with this room. The others will carry on without you."
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: AppPalette.secondary
            horizontalAlignment: Text.AlignHCenter
        }
        footer: RowLayout {
            spacing: 10
            Item { Layout.preferredWidth: 10 }
            DialogButton {
                objectName: "cancelButton"
                Layout.fillWidth: true
                text: "Cancel"
                tint: AppPalette.inkColor
                onClicked: root.confirmLeave = false
            }
            DialogButton {
                objectName: "leaveButton"
                Layout.fillWidth: true
                text: leaveDialog.titleText
                tint: AppPalette.red
                onClicked: {
                    // One leave per presentation, however fast the clicks come.
                    if (!root.confirmLeave)
                        return
                    root.confirmLeave = false
                    root.leaveRoom()
                }
            }
            Item { Layout.preferredWidth: 10 }
        }
        onClosed: {
            root.confirmLeave = false
            if (focusBefore)
                focusBefore.forceActiveFocus()
            focusBefore = null
        }
    }

    // Tab reaches it and Space or Return presses it; the ring shows where the keyboard is.
    component DialogButton: AbstractButton {
        id: dialogButton
        property color tint
        focusPolicy: Qt.TabFocus
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        implicitHeight: 32
        bottomInset: 0
        Layout.bottomMargin: 16
        contentItem: PlainText {
            text: dialogButton.text
            color: dialogButton.tint
            font.pixelSize: 13
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 8
            color: Qt.rgba(dialogButton.tint.r, dialogButton.tint.g, dialogButton.tint.b,
                           dialogButton.down ? 0.2 : 0.1)
        }
        FocusRing { shapeRadius: 8 }
    }
}
