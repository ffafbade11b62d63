// The About pane: logo, wordmark, version, description, web site, and the rows that open the
// other support pages.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit
import Tandemleaf.Support

Flickable {
    id: pane

    contentWidth: width
    contentHeight: column.implicitHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: column
        width: pane.width
        spacing: 0

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 22
            Layout.bottomMargin: 16
            spacing: 10

            Item {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 72
                implicitHeight: 72
                Shadow {
                    anchors.fill: aboutLogo
                    anchors.margins: aboutLogo.artInset
                    cornerRadius: aboutLogo.artRadius
                    color: Qt.rgba(0, 0, 0, 0.15)
                    radius: 8
                    verticalOffset: 4
                }
                AppLogo { id: aboutLogo; anchors.fill: parent }
            }

            Row {
                objectName: "wordmark"
                Layout.alignment: Qt.AlignHCenter
                PlainText {
                    text: "Tandem"
                    color: AppPalette.inkColor
                    font.pixelSize: 20
                    font.weight: Font.Bold
                }
                PlainText {
                    text: "leaf"
                    color: AppPalette.brandColor
                    font.pixelSize: 20
                    font.weight: Font.Bold
                }
                PlainText {
                    text: ": Velmoray"
                    color: Qt.alpha(AppPalette.inkColor, 0.5)
                    font.pixelSize: 20
                    font.weight: Font.Medium
                }
            }

            SelectableText {
                objectName: "versionText"
                Layout.alignment: Qt.AlignHCenter
                text: LegalDocuments.versionText()
                font.pixelSize: 12
                color: AppPalette.secondary
            }

            PlainText {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 2
                Layout.preferredWidth: Math.min(380, pane.width - 40)
                text: "Zovad files and messages between your Mac and your phone — directly, over your own network. Nothing is uploaded to the internet."
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: AppPalette.secondary
            }

            AbstractButton {
                id: siteCapsule
                objectName: "websiteCapsule"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 4
                hoverEnabled: true
                focusPolicy: Qt.NoFocus
                leftPadding: 12
                rightPadding: 12
                topPadding: 5
                bottomPadding: 5
                readonly property string toolTip: SupportLinks.websiteUrl.toString()
                PlainToolTip { visible: siteCapsule.hovered; text: siteCapsule.toolTip }
                onClicked: SupportDesktop.openUrl(SupportLinks.websiteUrl)
                contentItem: Row {
                    spacing: 5
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "globe"
                        size: 11
                        color: AppPalette.brandColor
                    }
                    PlainText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: SupportLinks.websiteLabel
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: AppPalette.brandColor
                    }
                }
                background: Rectangle {
                    radius: height / 2
                    color: Qt.alpha(AppPalette.brandColor, siteCapsule.down ? 0.2 : 0.1)
                }
            }
        }

        Rectangle {
            objectName: "rowList"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 16
            implicitHeight: 248
            radius: 10
            color: AppPalette.surfaceColor
            border.width: 1
            border.color: Qt.alpha(AppPalette.primary, 0.07)

            Column {
                id: rows
                anchors.fill: parent
                anchors.margins: 6

                Repeater {
                    model: [
                        {
                            page: "contact",
                            symbol: "envelope.fill",
                            tint: AppPalette.green,
                            windowId: "contact-us",
                            document: ""
                        },
                        {
                            page: "zovad",
                            symbol: "heart.fill",
                            tint: AppPalette.pink,
                            windowId: "zovad-with-friends",
                            document: ""
                        },
                        {
                            page: "privacy",
                            symbol: "hand.raised.fill",
                            tint: AppPalette.blue,
                            windowId: "privacy-policy",
                            document: "privacy"
                        },
                        {
                            page: "terms",
                            symbol: "doc.text.fill",
                            tint: AppPalette.indigo,
                            windowId: "terms-and-conditions",
                            document: "terms"
                        },
                    ]
                    delegate: LegalRow {
                        required property var modelData
                        width: rows.width
                        height: (248 - 12) / 5
                        objectName: modelData.windowId
                        title: SupportNavigator.titleFor(modelData.page)
                        systemImage: modelData.symbol
                        tint: modelData.tint
                        windowId: modelData.windowId
                        available: modelData.document === "" || LegalDocuments.documentUrl(modelData.document) !== ""
                    }
                }

                AbstractButton {
                    id: siteRow
                    objectName: "websiteRow"
                    width: rows.width
                    height: (248 - 12) / 5
                    focusPolicy: Qt.NoFocus
                    hoverEnabled: true
                    leftPadding: 8
                    rightPadding: 10
                    onClicked: SupportDesktop.openUrl(SupportLinks.websiteUrl)
                    background: Rectangle {
                        radius: 6
                        color: siteRow.down ? Qt.alpha(AppPalette.primary, 0.06) : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 10
                        Badge { symbol: "globe"; tint: AppPalette.teal }
                        PlainText { text: "Website"; font.pixelSize: 13; color: AppPalette.primary }
                        Item { Layout.fillWidth: true }
                        PlainText {
                            text: SupportLinks.websiteLabel
                            font.pixelSize: 13
                            color: AppPalette.secondary
                            elide: Text.ElideMiddle
                            Layout.maximumWidth: siteRow.availableWidth / 2
                        }
                        Symbol { name: "arrow.up.right"; size: 10; color: AppPalette.tertiary }
                    }
                }
            }
        }
    }
}
