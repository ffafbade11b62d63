import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit
import Tandemleaf.App

// "Open Room" and the join row.
StartCard {
    id: card

    property string joinText: ""
    property string joinError: ""
    property string openLabel: "Open Room"

    signal openRoom()
    signal submitJoin()

    readonly property alias joinField: field

    radius: 14
    fillOpacity: 0.94
    borderOpacity: 0.07
    shadowOpacity: 0.04
    shadowRadius: 10
    shadowOffset: 4
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        width: card.width
        spacing: 0

        // Hero row
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 11
            Layout.bottomMargin: 11
            spacing: 12
            IconTile { symbol: "person.3.fill" }
            ColumnLayout {
                spacing: 1
                Layout.fillWidth: true
                PlainText {
                    text: "Start sharing now"
                    color: AppPalette.inkColor
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
                PlainText {
                    text: "Phones can still join"
                    color: AppPalette.secondary
                    font.pixelSize: 11
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            AbstractButton {
                id: openButton
                objectName: "openRoomButton"
                focusPolicy: Qt.TabFocus
                Layout.leftMargin: 8
                implicitWidth: openLabelRow.implicitWidth + 28
                implicitHeight: openLabelRow.implicitHeight + 14
                onClicked: card.openRoom()
                scale: pressed ? 0.96 : 1
                Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
                background: Rectangle {
                    radius: height / 2
                    color: AppPalette.brandColor
                }
                contentItem: Item {
                    Row {
                        id: openLabelRow
                        anchors.centerIn: parent
                        spacing: 5
                        PlainText {
                            text: card.openLabel
                            color: AppPalette.white
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Symbol {
                            name: "arrow.right"
                            size: 12
                            color: AppPalette.white
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 56
            Layout.rightMargin: 14
            implicitHeight: 1
            color: AppPalette.separator
        }

        // Join row
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 11
            Layout.bottomMargin: 11
            spacing: 10
            IconTile {
                id: joinTile
                symbol: "arrow.down.left.circle.fill"
                HoverHandler { id: joinTileHover }
                PlainToolTip {
                    visible: joinTileHover.hovered
                    text: "Join another room: a phone room’s address or another Mac’s code"
                }
            }
            TextField {
                id: field
                objectName: "joinField"
                Layout.fillWidth: true
                placeholderText: "Join a room — address or code"
                font.pixelSize: 12
                text: card.joinText
                onTextEdited: card.joinText = text
                onAccepted: card.submitJoin()
            }
            PushButton {
                objectName: "joinButton"
                text: "Join"
                enabled: !JoinParser.isBlank(card.joinText)
                onClicked: card.submitJoin()
            }
        }

        NoticeRow {
            objectName: "joinError"
            visible: card.joinError !== ""
            message: card.joinError
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.bottomMargin: 11
        }
    }
}
