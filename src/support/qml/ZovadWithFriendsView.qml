// The zovad-with-friends page: the product page's link to copy, share, open or scan.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit
import Tandemleaf.Support

Item {
    id: view

    required property string link
    required property string message

    readonly property alias page: page
    readonly property alias qrCode: qrCode
    readonly property alias shareMenu: shareMenu
    readonly property alias alert: alert

    ZovadPage {
        id: page
        link: view.link
        message: view.message
        onMailUnavailableChanged: if (mailUnavailable) alert.open()
    }

    MailAlert {
        id: alert
        text: page.mailAlertText
        onClosed: page.mailUnavailable = false
        actionText: "Copy Link"
        onActionTriggered: page.copyLink()
    }

    Flickable {
        id: scroller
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
            spacing: 16

            // Header card.
            GradientCard {
                Layout.fillWidth: true
                implicitHeight: header.implicitHeight + 44
                radius: 20
                shadowOffset: 6
                shadowRadius: 14
                ColumnLayout {
                    id: header
                    anchors.centerIn: parent
                    width: parent.width - 32
                    spacing: 10
                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 84
                        implicitHeight: 84
                        radius: 42
                        color: Qt.rgba(1, 1, 1, 0.14)
                        Symbol { anchors.centerIn: parent; name: "heart.fill"; size: 34; color: AppPalette.white }
                    }
                    PlainText {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Zovad Tandemleaf"
                        font.pixelSize: 20
                        font.weight: Font.Bold
                        color: "white"
                    }
                    PlainText {
                        Layout.fillWidth: true
                        Layout.leftMargin: 10
                        Layout.rightMargin: 10
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "Know someone who moves files between their phone and computer? Send them the app — it’s free."
                        font.pixelSize: 12
                        color: Qt.rgba(1, 1, 1, 0.82)
                    }
                }
            }

            // Link row.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: linkRow.implicitHeight + 24
                radius: 14
                color: AppPalette.surfaceColor
                border.width: 1
                border.color: Qt.alpha(AppPalette.primary, 0.07)
                RowLayout {
                    id: linkRow
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 10
                    Rectangle {
                        implicitWidth: 30
                        implicitHeight: 30
                        radius: 15
                        color: Qt.alpha(AppPalette.brandColor, 0.12)
                        Symbol { anchors.centerIn: parent; name: "link"; size: 15; color: AppPalette.brandColor }
                    }
                    // The whole address, selectable. Too long for the row, it is shown shortened
                    // in the middle until the user selects in it; then it scrolls with the selection.
                    Item {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 20
                        implicitHeight: linkText.implicitHeight
                        TextInput {
                            id: linkText
                            objectName: "linkText"
                            anchors.fill: parent
                            readonly property bool fits: contentWidth <= width
                            readonly property bool selecting: activeFocus || selectedText !== ""
                            opacity: fits || selecting ? 1 : 0
                            text: page.displayLink
                            readOnly: true
                            selectByMouse: true
                            clip: true
                            font.pixelSize: 13
                            font.weight: Font.Medium
                            color: AppPalette.primary
                            selectionColor: AppPalette.brandColor
                            selectedTextColor: "white"
                            // Show the address from its start, where a drag begins.
                            onTextChanged: cursorPosition = 0
                            Component.onCompleted: cursorPosition = 0
                            onActiveFocusChanged: if (!activeFocus) { deselect(); cursorPosition = 0 }
                        }
                        PlainText {
                            objectName: "linkTextElided"
                            anchors.fill: parent
                            visible: linkText.opacity === 0
                            text: page.displayLink
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            font.pixelSize: 13
                            font.weight: Font.Medium
                        }
                        HoverHandler { cursorShape: Qt.IBeamCursor }
                    }
                    Item { Layout.minimumWidth: 6 }
                    AbstractButton {
                        id: copyButton
                        objectName: "copyButton"
                        focusPolicy: Qt.NoFocus
                        leftPadding: 10
                        rightPadding: 10
                        topPadding: 5
                        bottomPadding: 5
                        readonly property color tint: page.linkCopy.copied ? AppPalette.green : AppPalette.brandColor
                        text: page.linkCopy.copied ? "Copied" : "Copy"
                        onClicked: page.copyLink()
                        background: Rectangle {
                            radius: height / 2
                            color: Qt.alpha(copyButton.tint, 0.12)
                            Behavior on color { ColorAnimation { duration: 200 } }
                        }
                        contentItem: Row {
                            spacing: 4
                            Symbol {
                                anchors.verticalCenter: parent.verticalCenter
                                name: page.linkCopy.copied ? "checkmark" : "doc.on.doc"
                                size: 12
                                color: copyButton.tint
                            }
                            PlainText {
                                anchors.verticalCenter: parent.verticalCenter
                                text: copyButton.text
                                font.pixelSize: 12
                                font.weight: Font.DemiBold
                                color: copyButton.tint
                            }
                        }
                    }
                }
            }

            // Buttons row.
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                AbstractButton {
                    id: zovadButton
                    objectName: "zovadButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    focusPolicy: Qt.NoFocus
                    topPadding: 10
                    bottomPadding: 10
                    onClicked: shareMenu.popup(zovadButton, 0, zovadButton.height + 4)
                    background: Rectangle { radius: 12; color: AppPalette.brandColor }
                    contentItem: Item {
                        implicitHeight: zovadLabel.implicitHeight
                        Row {
                            id: zovadLabel
                            anchors.centerIn: parent
                            spacing: 6
                            Symbol { anchors.verticalCenter: parent.verticalCenter; name: "square.and.arrow.up"; size: 14; color: AppPalette.white }
                            PlainText {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Zovad…"
                                font.pixelSize: 13
                                font.weight: Font.DemiBold
                                color: "white"
                            }
                        }
                    }
                    Menu {
                        id: shareMenu
                        SupportMenuItem {
                            objectName: "shareEmail"
                            text: "Email Link"
                            symbol: "envelope"
                            onTriggered: page.emailLink()
                        }
                        SupportMenuItem {
                            objectName: "shareCopy"
                            text: "Copy Link"
                            symbol: "doc.on.doc"
                            onTriggered: page.copyLink()
                        }
                    }
                }
                AbstractButton {
                    id: openButton
                    objectName: "openButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    focusPolicy: Qt.NoFocus
                    topPadding: 10
                    bottomPadding: 10
                    onClicked: page.openPage()
                    background: Rectangle { radius: 12; color: Qt.alpha(AppPalette.brandColor, 0.12) }
                    contentItem: Item {
                        implicitHeight: openLabel.implicitHeight
                        Row {
                            id: openLabel
                            anchors.centerIn: parent
                            spacing: 6
                            Symbol { anchors.verticalCenter: parent.verticalCenter; name: "safari"; size: 14; color: AppPalette.brandColor }
                            PlainText {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Open page"
                                font.pixelSize: 13
                                font.weight: Font.DemiBold
                                color: AppPalette.brandColor
                            }
                        }
                    }
                }
            }

            // QR card.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: qrColumn.implicitHeight + 32
                radius: 16
                color: AppPalette.surfaceColor
                border.width: 1
                border.color: Qt.alpha(AppPalette.primary, 0.07)
                ColumnLayout {
                    id: qrColumn
                    anchors.centerIn: parent
                    width: parent.width - 32
                    spacing: 10
                    PlainText {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Scan with a phone camera"
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: AppPalette.inkColor
                    }
                    Rectangle {
                        objectName: "qrFrame"
                        Layout.alignment: Qt.AlignHCenter
                        visible: qrCode.hasImage
                        implicitWidth: 150
                        implicitHeight: 150
                        radius: 12
                        color: "white"
                        border.width: 1
                        border.color: Qt.rgba(0, 0, 0, 0.06)
                        QrCodeItem {
                            id: qrCode
                            anchors.fill: parent
                            anchors.margins: 8
                            side: 360
                            text: view.link
                        }
                    }
                    PlainText {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "Opens the Tandemleaf page with the download links."
                        font.pixelSize: 11
                        color: AppPalette.secondary
                    }
                }
            }
        }
    }
}
