import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit
import Tandemleaf.App

// The hotspot details card: the name and password this machine's hotspot uses, so the invite can
// carry them. It draws the screen's fields and reports edits and actions; the screen owns the state.
StartCard {
    id: card
    objectName: "hotspotCard"

    required property var room
    // HotspotInfo: sharing state, configured name, joined-hotspot test, the settings opener.
    required property var info
    property string mode: "wifi"
    property string name: ""
    property string password: ""
    property bool showPassword: false
    property bool saved: false
    // Ctrl+Return may act: the card is on screen and nothing lies over it.
    property bool shortcutsEnabled: false

    signal nameEdited(string text)
    signal passwordEdited(string text)
    signal showPasswordToggled()
    signal saveDetails()
    signal forgetDetails()

    // Worked out afresh whenever the fields, the saved details or NetworkManager's state change.
    readonly property bool joinedHotspot: {
        info.revision
        return info.onJoinedHotspot(mode === "hotspot")
    }
    readonly property string configuredName: {
        info.revision
        return info.configuredHotspotName()
    }
    readonly property string trimmedName: info.trimmedName(name)
    readonly property string problem: info.detailsProblem(name, password)
    readonly property bool savedMatch: room.hasHotspotCredentials && room.hotspotSsid === trimmedName
                                       && room.hotspotPassword === password
    // Details the keyring refused can be saved again, once it is unlocked or running.
    readonly property bool canSave: problem === "" && !(savedMatch && room.hotspotStorage !== "refused")
    // The fields stand for the saved details; whether the keyring holds them decides what is shown.
    readonly property bool showsSaved: saved || savedMatch
    readonly property bool mismatch: configuredName !== "" && trimmedName !== "" && configuredName !== trimmedName

    radius: 16
    fillOpacity: 0.94
    borderOpacity: 0.07
    shadowOpacity: 0.05
    shadowRadius: 14
    shadowOffset: 6
    implicitHeight: column.implicitHeight + 36

    component LinkButton: AbstractButton {
        id: link
        property real pixelSize: 11
        property int weight: Font.DemiBold
        focusPolicy: Qt.TabFocus
        background: null
        contentItem: PlainText {
            text: link.text
            color: link.enabled ? AppPalette.brandColor : AppPalette.tertiary
            font.pixelSize: link.pixelSize
            font.weight: link.weight
            font.underline: link.hovered
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

    component Caption: PlainText {
        color: AppPalette.secondary
        font.pixelSize: 12
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    ColumnLayout {
        id: column
        x: 18
        y: 18
        width: card.width - 36
        spacing: 12

        // Title row
        RowLayout {
            spacing: 8
            IconTile {
                symbol: "personalhotspot"
                implicitWidth: 26
                implicitHeight: 26
                radius: 7
            }
            PlainText {
                text: "Hotspot details"
                color: AppPalette.inkColor
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
        }

        Caption {
            objectName: "joinedNote"
            visible: card.joinedHotspot
            text: "This Mac is connected to your phone’s Personal Hotspot, so the phone is already on the right network. No details needed."
        }

        Caption {
            objectName: "introText"
            visible: !card.joinedHotspot
            text: "Enter the name and password this Mac’s hotspot already uses — the ones set in Wi-Fi settings. The code will carry them, so the phone joins by itself."
        }

        // Fields
        ColumnLayout {
            visible: !card.joinedHotspot
            Layout.fillWidth: true
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                PlainText {
                    text: "Name"
                    color: AppPalette.secondary
                    font.pixelSize: 12
                    Layout.preferredWidth: 64
                }
                TextField {
                    id: nameField
                    objectName: "hotspotNameField"
                    Layout.fillWidth: true
                    text: card.name
                    placeholderText: "Hotspot name"
                    onTextEdited: card.nameEdited(text)
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                PlainText {
                    text: "Password"
                    color: AppPalette.secondary
                    font.pixelSize: 12
                    Layout.preferredWidth: 64
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    TextField {
                        id: passwordField
                        objectName: "hotspotPasswordField"
                        Layout.fillWidth: true
                        text: card.password
                        placeholderText: "At least 8 characters"
                        echoMode: card.showPassword ? TextInput.Normal : TextInput.Password
                        onTextEdited: card.passwordEdited(text)
                    }
                    AbstractButton {
                        id: eye
                        objectName: "eyeButton"
                        readonly property string helpText: card.showPassword ? "Hide password" : "Show password"
                        implicitWidth: 22
                        implicitHeight: 22
                        focusPolicy: Qt.TabFocus
                        background: null
                        Accessible.name: helpText
                        contentItem: Symbol {
                            name: card.showPassword ? "eye.slash" : "eye"
                            size: 16
                            color: AppPalette.secondary
                        }
                        onClicked: card.showPasswordToggled()
                        HoverHandler { id: eyeHover }
                        PlainToolTip {
                            visible: eyeHover.hovered
                            text: eye.helpText
                        }
                    }
                }
            }
        }

        PlainText {
            objectName: "problemText"
            visible: !card.joinedHotspot && card.problem !== "" && (card.name !== "" || card.password !== "")
            text: card.problem
            color: AppPalette.orange
            font.pixelSize: 11
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        // Buttons
        RowLayout {
            visible: !card.joinedHotspot
            Layout.fillWidth: true
            spacing: 10
            PushButton {
                objectName: "saveDetailsButton"
                text: "Save Details"
                highlighted: true
                enabled: card.canSave
                onClicked: card.saveDetails()
            }
            Row {
                objectName: "savedLabel"
                visible: card.showsSaved && card.room.hotspotStorage === "stored"
                spacing: 4
                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "checkmark.circle.fill"
                    size: 13
                    color: AppPalette.green
                }
                PlainText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Saved"
                    color: AppPalette.green
                    font.pixelSize: 12
                    font.weight: Font.Medium
                }
            }
            // The keyring turned the password down: kept for this run only, and said so in place of "Saved".
            PlainText {
                id: notStored
                objectName: "notStoredText"
                visible: card.showsSaved && card.room.hotspotStorage === "refused"
                text: "Your keyring didn’t take the password, so it will be forgotten when you quit."
                color: AppPalette.orange
                font.pixelSize: 12
                font.weight: Font.Medium
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Item {
                visible: !notStored.visible
                Layout.fillWidth: true
            }
            LinkButton {
                objectName: "forgetButton"
                visible: card.room.hasHotspotCredentials
                text: "Forget"
                pixelSize: 12
                weight: Font.Normal
                onClicked: card.forgetDetails()
            }
        }

        // Guidance: the configured name differs from the typed one...
        Rectangle {
            objectName: "mismatchWarning"
            visible: !card.joinedHotspot && card.mismatch
            Layout.fillWidth: true
            implicitHeight: warning.implicitHeight + 20
            radius: 8
            color: Qt.rgba(AppPalette.orange.r, AppPalette.orange.g, AppPalette.orange.b, 0.10)
            ColumnLayout {
                id: warning
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 6
                RowLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    Symbol {
                        Layout.alignment: Qt.AlignTop
                        name: "exclamationmark.triangle.fill"
                        size: 12
                        color: AppPalette.orange
                    }
                    PlainText {
                        objectName: "mismatchText"
                        Layout.fillWidth: true
                        text: "This Mac’s hotspot is named “" + card.configuredName + "”, not “" + card.trimmedName
                              + "”. Phones can only join if the name and password here match it exactly."
                        color: AppPalette.orange
                        font.pixelSize: 11
                        wrapMode: Text.Wrap
                    }
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 12
                    LinkButton {
                        objectName: "useConfiguredButton"
                        text: "Use “" + card.configuredName + "”"
                        onClicked: card.nameEdited(card.configuredName)
                    }
                    LinkButton {
                        objectName: "renameButton"
                        text: "Rename in Wi-Fi Settings…"
                        onClicked: card.info.openSharingSettings()
                    }
                }
            }
        }

        // ...or the steps to set the hotspot up.
        ColumnLayout {
            objectName: "setupSteps"
            visible: !card.joinedHotspot && !card.mismatch
            Layout.fillWidth: true
            spacing: 5
            PlainText {
                objectName: "setupHeading"
                text: card.configuredName !== "" ? "To create or change the hotspot:"
                                                 : "This Mac has no hotspot set up yet. Create it once:"
                color: Qt.rgba(AppPalette.inkColor.r, AppPalette.inkColor.g, AppPalette.inkColor.b, 0.8)
                font.pixelSize: 11
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            PlainText {
                id: stepsText
                objectName: "setupStepsText"
                text: "1. Open Wi-Fi settings.\n2. Choose “Turn On Wi-Fi Hotspot…” from its menu.\n3. Set the same name and password as above."
                color: AppPalette.secondary
                font.pixelSize: 11
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            LinkButton {
                objectName: "openSharingButton"
                text: "Open Wi-Fi Settings…"
                onClicked: card.info.openSharingSettings()
            }
        }
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: card.shortcutsEnabled && card.visible && !card.joinedHotspot && card.canSave
        onActivated: card.saveDetails()
    }
}
