// The frame of one support page: header bar with the title, Back and (privacy only) the online
// link, a divider, and the page itself, made afresh whenever the page changes.
import QtQuick
import Tandemleaf.Kit
import Tandemleaf.Support
import QtQuick.Controls
import QtQuick.Layouts

FocusScope {
    id: container

    required property string page
    signal backRequested()

    readonly property string onlineUrl: page === "privacy" ? SupportLinks.onlinePrivacyPageUrl() : ""
    readonly property alias backButton: backButton
    readonly property alias onlineLink: onlineLink
    readonly property alias content: contentLoader

    Rectangle {
        anchors.fill: parent
        color: AppPalette.windowBackground
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            id: header
            Layout.fillWidth: true
            implicitHeight: headerRow.implicitHeight + 20
            color: AppPalette.barBackground

            Text {
                objectName: "pageTitle"
                anchors.centerIn: parent
                width: parent.width - 28
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: SupportNavigator.titleFor(container.page)
                color: AppPalette.inkColor
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }

            RowLayout {
                id: headerRow
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                anchors.topMargin: 10
                anchors.bottomMargin: 10

                AbstractButton {
                    id: backButton
                    objectName: "backButton"
                    hoverEnabled: true
                    focusPolicy: Qt.NoFocus
                    padding: 0
                    leftPadding: 10
                    rightPadding: 10
                    topPadding: 5
                    bottomPadding: 5
                    onClicked: container.backRequested()
                    property string toolTip: "Back (Esc)"
                    PlainToolTip { visible: backButton.hovered; text: backButton.toolTip }
                    contentItem: Row {
                        spacing: 4
                        Symbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "chevron.left"
                            size: 11
                            color: AppPalette.brandColor
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: "Back"
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            color: AppPalette.brandColor
                        }
                    }
                    background: Rectangle {
                        radius: height / 2
                        color: Qt.alpha(AppPalette.brandColor, backButton.down ? 0.2 : 0.1)
                    }
                }

                Item { Layout.fillWidth: true }

                AbstractButton {
                    id: onlineLink
                    objectName: "onlineLink"
                    visible: container.onlineUrl !== ""
                    hoverEnabled: true
                    focusPolicy: Qt.NoFocus
                    implicitWidth: 28
                    implicitHeight: 28
                    onClicked: SupportDesktop.openUrl(container.onlineUrl)
                    property string toolTip: "Open online: " + container.onlineUrl
                    PlainToolTip { visible: onlineLink.hovered; text: onlineLink.toolTip }
                    contentItem: Symbol {
                        name: "safari"
                        size: 13
                        color: AppPalette.brandColor
                    }
                    background: Rectangle {
                        radius: width / 2
                        color: Qt.alpha(AppPalette.brandColor, onlineLink.down ? 0.2 : 0.1)
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: AppPalette.separator
        }

        Loader {
            id: contentLoader
            objectName: "pageContent"
            Layout.fillWidth: true
            Layout.fillHeight: true
            focus: true
            // A new page object, with its initial state, every time the page changes.
            sourceComponent: {
                switch (container.page) {
                case "settings": return settingsPage
                case "contact": return contactPage
                case "privacy": return privacyPage
                case "terms": return termsPage
                case "zovad": return zovadPage
                }
                return null
            }
        }
    }

    Component { id: settingsPage; SettingsView {} }
    Component { id: contactPage; ContactUsView {} }
    // Two components, so the terms page never reuses the privacy page's view.
    Component { id: privacyPage; LegalDocumentView { document: "privacy" } }
    Component { id: termsPage; LegalDocumentView { document: "terms" } }
    Component {
        id: zovadPage
        ZovadWithFriendsView {
            link: SupportLinks.productPageUrl.toString()
            message: "Send photos, videos and files between your phone and Mac — no cables, no cloud. Get Tandemleaf:"
        }
    }
}
