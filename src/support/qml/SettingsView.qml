// The settings page: a General/About switch and the chosen pane, General first every time.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit
import Tandemleaf.Support

Item {
    id: view

    property string tab: "general"
    // Replaced by tests; see GeneralSettingsPane.folderChooser.
    property Component folderChooser: null

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item { implicitHeight: 14 }

        Rectangle {
            id: picker
            objectName: "tabPicker"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 260
            Layout.preferredWidth: 260
            implicitHeight: 28
            radius: 7
            color: Qt.alpha(AppPalette.primary, 0.06)
            border.width: 1
            border.color: Qt.alpha(AppPalette.primary, 0.08)

            RowLayout {
                anchors.fill: parent
                anchors.margins: 2
                spacing: 2
                Repeater {
                    model: [
                        {
                            tab: "general",
                            title: "General",
                            symbol: "gearshape"
                        },
                        {
                            tab: "about",
                            title: "About",
                            symbol: "info.circle"
                        },
                    ]
                    delegate: AbstractButton {
                        id: segment
                        required property var modelData
                        objectName: modelData.tab + "Tab"
                        readonly property bool selected: view.tab === modelData.tab
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        focusPolicy: Qt.NoFocus
                        Accessible.role: Accessible.PageTab
                        Accessible.name: modelData.title
                        onClicked: view.tab = modelData.tab
                        background: Rectangle {
                            radius: 5
                            color: segment.selected ? AppPalette.surfaceColor : "transparent"
                            border.width: segment.selected ? 1 : 0
                            border.color: Qt.alpha(AppPalette.primary, 0.1)
                        }
                        contentItem: Row {
                            spacing: 5
                            Item { width: Math.max(0, (segment.availableWidth - symbol.width - label.width - 5) / 2); height: 1 }
                            Symbol {
                                id: symbol
                                anchors.verticalCenter: parent.verticalCenter
                                name: segment.modelData.symbol
                                size: 13
                                color: AppPalette.primary
                            }
                            PlainText {
                                id: label
                                anchors.verticalCenter: parent.verticalCenter
                                text: segment.modelData.title
                                font.pixelSize: 12
                                font.weight: segment.selected ? Font.DemiBold : Font.Normal
                            }
                        }
                    }
                }
            }
        }

        Item { implicitHeight: 4 }

        Loader {
            id: pane
            objectName: "settingsPane"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: view.tab === "about" ? aboutPane : generalPane
        }
    }

    Component {
        id: generalPane
        GeneralSettingsPane {
            folderChooser: view.folderChooser
        }
    }
    Component {
        id: aboutPane
        AboutSettingsPane {}
    }
}
