// The contact page: header card, the Email and Website cards, the form and the footnote.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit
import Tandemleaf.Support

Item {
    id: view

    readonly property alias form: form
    readonly property alias sendButton: sendButton
    readonly property alias alert: alert

    ContactForm {
        id: form
        onMailUnavailableChanged: if (mailUnavailable) alert.open()
    }

    function revealCursor() {
        if (!editor.activeFocus)
            return
        const margin = 12
        const r = editor.mapToItem(scroller.contentItem, editor.cursorRectangle)
        if (r.y - margin < scroller.contentY)
            scroller.contentY = Math.max(0, r.y - margin)
        else if (r.y + r.height + margin > scroller.contentY + scroller.height)
            scroller.contentY = r.y + r.height + margin - scroller.height
    }

    BackgroundGradient { anchors.fill: parent }

    Flickable {
        id: scroller
        objectName: "contactScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 36
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: column
            x: 18
            y: 18
            width: scroller.width - 36
            spacing: 14

            // Header card.
            GradientCard {
                Layout.fillWidth: true
                implicitHeight: headerRow.implicitHeight + 32
                radius: 18
                RowLayout {
                    id: headerRow
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 14
                    Rectangle {
                        implicitWidth: 52
                        implicitHeight: 52
                        radius: 26
                        color: Qt.rgba(1, 1, 1, 0.16)
                        Symbol { anchors.centerIn: parent; name: "envelope.open.fill"; size: 24; color: AppPalette.white }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 3
                        PlainText {
                            text: "How can we help?"
                            font.pixelSize: 18
                            font.weight: Font.Bold
                            color: "white"
                        }
                        PlainText {
                            Layout.fillWidth: true
                            text: "Questions, bugs and ideas are all welcome — we reply by email."
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            color: Qt.rgba(1, 1, 1, 0.82)
                        }
                    }
                }
            }

            // Contact cards.
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                ContactCard {
                    objectName: "emailCard"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    symbol: form.emailCopy.copied ? "checkmark" : "envelope.fill"
                    tint: form.emailCopy.copied ? AppPalette.green : AppPalette.brandColor
                    caption: form.emailCopy.copied ? "Copied" : "Email"
                    value: SupportLinks.supportEmailAddress
                    toolTip: "Copy " + SupportLinks.supportEmailAddress
                    onClicked: form.copyEmail()
                }
                ContactCard {
                    objectName: "websiteCard"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    symbol: "globe"
                    tint: AppPalette.teal
                    caption: "Website"
                    value: SupportLinks.websiteLabel
                    toolTip: SupportLinks.websiteUrl.toString()
                    onClicked: form.openWebsite()
                }
            }

            // Form card.
            Card {
                Layout.fillWidth: true
                implicitHeight: formColumn.implicitHeight + 28
                ColumnLayout {
                    id: formColumn
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 14

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        FieldLabel { title: "What is this about?" }
                        GridLayout {
                            Layout.fillWidth: true
                            columns: 2
                            columnSpacing: 8
                            rowSpacing: 8
                            Repeater {
                                model: form.topics
                                delegate: TopicChip {
                                    required property string modelData
                                    objectName: "topic-" + modelData
                                    Layout.fillWidth: true
                                    Layout.minimumWidth: 10
                                    Layout.preferredWidth: 1
                                    topic: modelData
                                    symbol: form.symbolFor(modelData)
                                    selected: form.topic === modelData
                                    onClicked: form.topic = modelData
                                }
                            }
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        FieldLabel { title: "Your email"; hint: "Optional" }
                        InputRow {
                            id: emailRow
                            objectName: "emailField"
                            Layout.fillWidth: true
                            symbol: "at"
                            placeholder: "you@example.com"
                            error: form.emailError
                            text: form.email
                            field.onTextEdited: form.email = field.text
                        }
                        ErrorLabel {
                            objectName: "emailError"
                            Layout.fillWidth: true
                            visible: form.emailError
                            text: "That doesn’t look like an email address."
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        FieldLabel { title: "Subject"; hint: "Optional" }
                        InputRow {
                            objectName: "subjectField"
                            Layout.fillWidth: true
                            symbol: "text.alignleft"
                            placeholder: "A short summary"
                            text: form.subject
                            field.onTextEdited: form.subject = field.text
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        RowLayout {
                            Layout.fillWidth: true
                            FieldLabel { title: "Message" }
                            Item { Layout.fillWidth: true }
                            PlainText {
                                id: counter
                                objectName: "counter"
                                text: form.messageLength + " / 2000"
                                font.pixelSize: 11
                                color: form.messageLength >= 2000 ? AppPalette.orange : AppPalette.secondary
                            }
                        }
                        Rectangle {
                            id: editorBox
                            objectName: "messageBox"
                            Layout.fillWidth: true
                            implicitHeight: Math.max(130, editor.implicitHeight + 14)
                            radius: 10
                            color: AppPalette.textBackground
                            border.width: 1
                            border.color: form.messageError ? AppPalette.red : Qt.alpha(AppPalette.primary, 0.12)

                            TextArea {
                                id: editor
                                objectName: "messageEditor"
                                anchors.fill: parent
                                anchors.margins: 7
                                padding: 5
                                background: null
                                wrapMode: TextEdit.Wrap
                                textFormat: TextEdit.PlainText
                                font.pixelSize: 13
                                color: AppPalette.primary
                                selectByMouse: true
                                text: form.message
                                // The editor grows with its text inside the page's scroll view,
                                // so the page scrolls to keep the cursor in sight. Later, once
                                // the new text is laid out.
                                onCursorRectangleChanged: Qt.callLater(view.revealCursor)
                                onActiveFocusChanged: if (activeFocus) Qt.callLater(view.revealCursor)
                                onTextChanged: {
                                    if (text === form.message)
                                        return
                                    // Past the limit, take out what was just typed in place: the
                                    // cursor stays where the user is typing.
                                    const cut = form.excessRange(text)
                                    if (cut[1] > cut[0])
                                        remove(cut[0], cut[1])
                                    else
                                        form.message = text
                                }
                            }
                            PlainText {
                                objectName: "messagePlaceholder"
                                visible: editor.text.length === 0
                                x: 12
                                y: 12
                                width: parent.width - 24
                                text: "Describe the issue or idea. For a bug, what were you doing when it happened?"
                                wrapMode: Text.Wrap
                                font.pixelSize: 13
                                color: AppPalette.tertiary
                            }
                        }
                        ErrorLabel {
                            objectName: "messageError"
                            Layout.fillWidth: true
                            visible: form.messageError
                            text: "Please write a message."
                        }
                    }

                    AbstractButton {
                        id: sendButton
                        objectName: "sendButton"
                        Layout.fillWidth: true
                        focusPolicy: Qt.NoFocus
                        hoverEnabled: true
                        topPadding: 11
                        bottomPadding: 11
                        readonly property string toolTip: "Send (Ctrl+↩)"
                        PlainToolTip { visible: sendButton.hovered; text: sendButton.toolTip }
                        onClicked: form.send()
                        contentItem: Item {
                            implicitHeight: sendLabel.implicitHeight
                            opacity: form.valid ? 1 : 0.6
                            Row {
                                id: sendLabel
                                anchors.centerIn: parent
                                spacing: 8
                                Symbol { anchors.verticalCenter: parent.verticalCenter; name: "paperplane.fill"; size: 13; color: AppPalette.white }
                                PlainText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "Send Message"
                                    font.pixelSize: 14
                                    font.weight: Font.DemiBold
                                    color: "white"
                                }
                            }
                        }
                        background: Item {
                            opacity: form.valid ? 1 : 0.6
                            Shadow {
                                anchors.fill: parent
                                cornerRadius: 12
                                color: Qt.alpha(AppPalette.brandColor, 0.25)
                                radius: 6
                                verticalOffset: 3
                            }
                            Rectangle {
                                anchors.fill: parent
                                radius: 12
                                gradient: Gradient {
                                    GradientStop { position: 0; color: AppPalette.brandColor }
                                    GradientStop { position: 1; color: Qt.alpha(AppPalette.brandColor, 0.85) }
                                }
                            }
                        }
                    }
                }
            }

            // Footnote.
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                spacing: 5
                Symbol { Layout.alignment: Qt.AlignTop; name: "info.circle"; size: 12; color: AppPalette.secondary }
                PlainText {
                    Layout.fillWidth: true
                    text: "Send opens your mail app with the message ready. Your app and Linux version are added so we can help faster."
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: AppPalette.secondary
                }
            }
        }
    }

    // Ctrl+Return is the Send button's, while the page is shown and nothing covers it.
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: sendButton.enabled && view.visible && !alert.visible
        onActivated: form.send()
    }

    MailAlert {
        id: alert
        text: form.mailAlertText
        onClosed: form.mailUnavailable = false
        onActionTriggered: form.copyEmailFromAlert()
    }
}
