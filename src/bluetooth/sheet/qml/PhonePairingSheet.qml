import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tandemleaf.Kit
import Tandemleaf.Pairing
import "SheetColors.js" as SheetColors

// What the pairing sheet shows: the two devices, the steps, and for the current phase of
// `pairing` its texts, details and actions, with Return and Escape bound where the phase has a
// default or a cancel action.
//
// The root view presents it in a modal popup over the main window while the phase is not idle,
// min(440, window width) wide (its implicit width is 440) and as tall as its implicit height; no
// click outside closes that popup:
//     pairingSheet: Component { PhonePairingSheet { pairing: thePairingService } }
// The sheet never closes itself: its buttons only call the service, whose phase going idle ends
// the presentation.
Item {
    id: sheet

    // The pairing service: phase, phone, code, ssid, password, message; accept(), reject(), dismiss().
    required property QtObject pairing

    readonly property string phase: PairingSheetSupport.phaseName(pairing, pairing ? pairing.phase : undefined)
    readonly property string phone: pairing && pairing.phone !== undefined ? pairing.phone : ""
    readonly property string code: pairing && pairing.code !== undefined ? pairing.code : ""
    readonly property string ssid: pairing && pairing.ssid !== undefined ? pairing.ssid : ""
    readonly property string password: pairing && pairing.password !== undefined ? pairing.password : ""
    readonly property string message: pairing && pairing.message !== undefined ? pairing.message : ""

    readonly property var pairingSteps: ["Approve", "Join Wi-Fi", "Connect"]

    readonly property string linkState: {
        switch (phase) {
        case "awaitingApproval": return "waiting"
        case "connected": return "connected"
        case "failed": return "failed"
        default: return "linking"
        }
    }
    readonly property bool showsSteps: phase !== "failed" && phase !== "idle"
    readonly property int stepIndex: {
        switch (phase) {
        case "awaitingApproval": return 0
        case "joiningHotspot":
        case "manualJoin": return 1
        case "waitingForPhone": return 2
        case "connected": return 3
        default: return -1
        }
    }
    readonly property color tint: phase === "connected" ? AppPalette.green
                                : phase === "failed" ? AppPalette.orange
                                : AppPalette.brandColor

    readonly property string title: {
        switch (phase) {
        case "awaitingApproval": return "Allow " + phone + " to connect?"
        case "joiningHotspot": return "Connecting to " + phone
        case "manualJoin": return "Join " + phone + "’s hotspot"
        case "waitingForPhone": return "Almost there"
        case "connected": return "Connected to " + phone
        case "failed": return "Couldn’t connect " + phone
        default: return ""
        }
    }
    readonly property string subtitle: {
        switch (phase) {
        case "awaitingApproval": return "Only allow it if the phone shows the same code."
        case "joiningHotspot": return "Joining the phone’s hotspot automatically. This can take up to 30 seconds."
        case "manualJoin": return "Pick this network in the Wi-Fi menu. Tandemleaf carries on by itself once the Mac is on it."
        case "waitingForPhone": return "Securing the connection with " + phone + ". If the phone asks to join a Wi-Fi network, accept it there."
        case "connected": return "You can zovad files in the room now."
        case "failed": return message
        default: return ""
        }
    }

    // The actions of the phase, left to right. `key` is the shortcut: "cancel" (Escape) or "default" (Return).
    readonly property var actions: {
        switch (phase) {
        case "awaitingApproval":
            return [{ title: "Don’t Allow", style: "secondary", key: "cancel", run: "reject" },
                    { title: "Allow", style: "primary", key: "default", run: "accept" }]
        case "joiningHotspot":
        case "waitingForPhone":
            return [{ title: "Cancel", style: "secondary", key: "cancel", run: "dismiss" }]
        case "manualJoin":
            return [{ title: "Cancel", style: "secondary", key: "cancel", run: "dismiss" },
                    { title: "Open Wi-Fi Settings", style: "primary", key: "", run: "wifiSettings" }]
        case "failed": {
            const close = { title: "Close", style: "primary", key: "default", run: "dismiss" }
            if (message.indexOf("Location") >= 0)
                return [{ title: "Location Settings", style: "secondary", key: "", run: "locationSettings" }, close]
            return [close]
        }
        default:
            return []
        }
    }

    function actionFor(key) {
        for (let i = 0; i < actions.length; ++i) {
            if (actions[i].key === key)
                return actions[i]
        }
        return null
    }

    function run(action) {
        // Only what the phase on screen offers is ever called.
        if (!action || !pairing)
            return
        switch (action.run) {
        case "accept": pairing.accept(); break
        case "reject": pairing.reject(); break
        case "dismiss": pairing.dismiss(); break
        // What reading network names needs on Linux is set in the Wi-Fi settings, so both open them.
        case "wifiSettings":
        case "locationSettings": PairingSheetSupport.openWiFiSettings(); break
        }
    }

    // Selectable text keeps Return and Escape from the sheet's shortcuts while it has the focus;
    // it hands them on here.
    function handleKey(event) {
        let action = null
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
            action = actionFor("default")
        else if (event.key === Qt.Key_Escape)
            action = actionFor("cancel")
        if (action !== null && visible) {
            event.accepted = true
            run(action)
        }
    }

    // The height the content needs; implicitHeight follows it with an animation.
    readonly property real naturalHeight: content.implicitHeight

    implicitWidth: 440
    implicitHeight: naturalHeight

    // A new phase grows or shrinks the sheet with a little spring.
    Behavior on implicitHeight {
        NumberAnimation { duration: 400; easing.type: Easing.OutBack; easing.overshoot: 0.6 }
    }

    // Window shortcuts, so they work wherever the focus is inside the sheet; the popup that
    // presents the sheet keeps them from the window below.
    Shortcut {
        sequence: "Escape"
        enabled: sheet.visible && sheet.actionFor("cancel") !== null
        onActivated: sheet.run(sheet.actionFor("cancel"))
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.visible && sheet.actionFor("default") !== null
        onActivated: sheet.run(sheet.actionFor("default"))
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: AppPalette.windowBackground
    }

    // Scrolls only when the window is too short for the whole sheet.
    Flickable {
        id: scroller
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: content.implicitHeight
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: scroller.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

        Column {
            id: content
            width: scroller.width

            // The devices, the link and the steps, on a faint wash of the tint.
            Item {
                id: header
                objectName: "header"
                width: parent.width
                height: headerColumn.implicitHeight + 26 + bottomSpace
                clip: true
                readonly property real bottomSpace: sheet.showsSteps ? 18 : 8

                // Rounded like the sheet at the top; the rounding at the bottom is cut off.
                Rectangle {
                    width: parent.width
                    height: parent.height + radius
                    radius: 12
                    gradient: Gradient {
                        GradientStop { position: 0.0; color: SheetColors.fade(tintAnimator.value, 0.10) }
                        GradientStop { position: 1.0; color: SheetColors.fade(tintAnimator.value, 0.02) }
                    }
                }

                Column {
                    id: headerColumn
                    y: 26
                    width: parent.width
                    spacing: 16

                    DeviceLink {
                        id: deviceLink
                        objectName: "deviceLink"
                        anchors.horizontalCenter: parent.horizontalCenter
                        height: 76
                        linkState: sheet.linkState
                        tint: tintAnimator.value
                    }
                    StepTracker {
                        objectName: "steps"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: sheet.showsSteps
                        current: Math.max(0, sheet.stepIndex)
                        titles: sheet.pairingSteps
                    }
                }
            }

            Item {
                objectName: "body"
                width: parent.width
                height: body.implicitHeight + 20 + 24
                visible: sheet.phase !== "idle"

                ColumnLayout {
                    id: body
                    objectName: "bodyColumn"
                    x: 28
                    y: 20
                    width: parent.width - 56
                    spacing: 18

                    // Title block.
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        PlainText {
                            objectName: "sheetTitle"
                            Layout.fillWidth: true
                            text: sheet.title
                            font.pixelSize: 19
                            font.bold: true
                            color: AppPalette.primary
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                        }
                        PlainText {
                            objectName: "sheetSubtitle"
                            Layout.fillWidth: true
                            text: sheet.subtitle
                            font.pixelSize: 13
                            color: AppPalette.secondary
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                        }
                    }

                    // The confirmation code.
                    Rectangle {
                        objectName: "codeDisplay"
                        visible: sheet.phase === "awaitingApproval"
                        Layout.fillWidth: true
                        implicitHeight: codeText.implicitHeight
                        radius: 16
                        color: SheetColors.fade(AppPalette.brandColor, 0.07)
                        border.width: 1
                        border.color: SheetColors.fade(AppPalette.brandColor, 0.18)
                        SelectableText {
                            id: codeText
                            objectName: "code"
                            width: parent.width
                            topPadding: 14
                            bottomPadding: 14
                            text: sheet.code
                            font.pixelSize: 40
                            font.bold: true
                            font.letterSpacing: 6
                            color: AppPalette.brandColor
                            horizontalAlignment: TextEdit.AlignHCenter
                            wrapMode: TextEdit.Wrap
                            Keys.onPressed: (event) => sheet.handleKey(event)
                        }
                    }

                    HintRow {
                        objectName: "approvalHint"
                        visible: sheet.phase === "awaitingApproval"
                        symbol: "wifi"
                        text: "If you’re not on the same Wi-Fi, this Mac joins the phone’s private hotspot for the session. Your usual Wi-Fi comes back afterwards."
                    }

                    // The phone's hotspot being joined.
                    Rectangle {
                        objectName: "hotspotCard"
                        visible: sheet.phase === "joiningHotspot"
                        Layout.fillWidth: true
                        implicitHeight: cardRow.implicitHeight + 24
                        radius: 14
                        color: SheetColors.fade(AppPalette.primary, 0.04)
                        border.width: 1
                        border.color: SheetColors.fade(AppPalette.primary, 0.08)

                        RowLayout {
                            id: cardRow
                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 12

                            Item {
                                Layout.preferredWidth: 38
                                Layout.preferredHeight: 38
                                Rectangle {
                                    anchors.fill: parent
                                    radius: 10
                                    gradient: Gradient {
                                        GradientStop { position: 0; color: SheetColors.fade(AppPalette.brandColor, 0.75) }
                                        GradientStop { position: 1; color: AppPalette.brandColor }
                                    }
                                }
                                Symbol {
                                    anchors.centerIn: parent
                                    name: "personalhotspot"
                                    size: 16
                                    color: AppPalette.white
                                }
                            }

                            // The whole name, over lines when long, as the user looks for it in the Wi-Fi menu.
                            // Its width comes from the body's, never from the row's arrangement, so the name's
                            // height cannot feed back into the layouts while they rearrange for a new phase.
                            Item {
                                Layout.preferredWidth: Math.max(0, body.width - 24 - 38 - 12 - 12 - joiningPill.implicitWidth)
                                implicitHeight: cardText.height
                                Column {
                                    id: cardText
                                    width: parent.width
                                    spacing: 2
                                    PlainText {
                                        objectName: "cardSsid"
                                        width: parent.width
                                        text: sheet.ssid
                                        font.pixelSize: 14
                                        font.weight: Font.DemiBold
                                        wrapMode: Text.WrapAnywhere
                                    }
                                    PlainText {
                                        text: "Phone’s hotspot"
                                        font.pixelSize: 11
                                        color: AppPalette.secondary
                                    }
                                }
                            }

                            Rectangle {
                                id: joiningPill
                                Layout.alignment: Qt.AlignVCenter
                                implicitWidth: pillRow.implicitWidth + 20
                                implicitHeight: pillRow.implicitHeight + 10
                                radius: height / 2
                                color: SheetColors.fade(AppPalette.brandColor, 0.1)
                                Row {
                                    id: pillRow
                                    anchors.centerIn: parent
                                    spacing: 6
                                    Spinner {
                                        anchors.verticalCenter: parent.verticalCenter
                                        size: 11
                                    }
                                    PlainText {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: "Joining…"
                                        font.pixelSize: 11
                                        font.weight: Font.DemiBold
                                        color: AppPalette.brandColor
                                    }
                                }
                            }
                        }
                    }

                    HintRow {
                        objectName: "joiningHint"
                        visible: sheet.phase === "joiningHotspot"
                        symbol: "location.fill"
                        text: "If the system asks for permission to change network settings, allow it."
                    }

                    // The phone's hotspot, to pick by hand.
                    Rectangle {
                        objectName: "credentialsBox"
                        visible: sheet.phase === "manualJoin"
                        Layout.fillWidth: true
                        implicitHeight: credentials.implicitHeight
                        radius: 14
                        color: SheetColors.fade(AppPalette.primary, 0.04)
                        border.width: 1
                        border.color: SheetColors.fade(AppPalette.primary, 0.08)

                        Column {
                            id: credentials
                            width: parent.width

                            CredentialRow {
                                objectName: "networkRow"
                                width: parent.width
                                symbol: "wifi"
                                label: "Network"
                                value: sheet.ssid
                            }
                            Rectangle {
                                x: 44
                                width: parent.width - 44
                                height: 1
                                color: SheetColors.fade(AppPalette.primary, 0.08)
                            }
                            // An open hotspot has no password to type or copy.
                            CredentialRow {
                                objectName: "passwordRow"
                                width: parent.width
                                symbol: sheet.password === "" ? "lock.open" : "key.fill"
                                label: "Password"
                                value: sheet.password
                                note: sheet.password === "" ? "None needed: the hotspot is open" : ""
                            }
                        }
                    }

                    WaitingRow {
                        visible: sheet.phase === "manualJoin"
                        text: "Waiting for this Mac to join…"
                    }
                    WaitingRow {
                        visible: sheet.phase === "waitingForPhone"
                        text: "Waiting for the phone…"
                    }

                    RowLayout {
                        objectName: "buttonRow"
                        visible: sheet.actions.length > 0
                        Layout.fillWidth: true
                        Layout.topMargin: 2
                        spacing: 10
                        // Two buttons kept for every phase and hidden when unused: a Repeater would delete the
                        // last phase's buttons while the row may still be asked to arrange them.
                        ActionButton { entry: sheet.actions.length > 0 ? sheet.actions[0] : null }
                        ActionButton { entry: sheet.actions.length > 1 ? sheet.actions[1] : null }
                    }
                }
            }
        }
    }

    // The tint moves with the phase instead of jumping.
    QtObject {
        id: tintAnimator
        property color value: sheet.tint
        Behavior on value { ColorAnimation { duration: 400; easing.type: Easing.OutCubic } }
    }

    component HintRow: Rectangle {
        id: hint
        property string symbol
        property string text
        Layout.fillWidth: true
        implicitHeight: hintRow.implicitHeight + 20
        radius: 10
        color: SheetColors.fade(AppPalette.primary, 0.035)
        RowLayout {
            id: hintRow
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
            Symbol {
                objectName: "hintSymbol"
                Layout.preferredWidth: 16
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                name: hint.symbol
                size: 11
                color: AppPalette.brandColor
            }
            PlainText {
                objectName: "hintText"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                text: hint.text
                font.pixelSize: 11
                color: AppPalette.secondary
                wrapMode: Text.Wrap
            }
        }
    }

    component ActionButton: SheetButton {
        property var entry: null
        visible: entry !== null
        objectName: entry ? "button:" + entry.title : ""
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        text: entry ? entry.title : ""
        style: entry ? entry.style : "secondary"
        onClicked: sheet.run(entry)
    }

    component CredentialRow: Item {
        id: row
        property string symbol
        property string label
        property string value
        // Shown in place of the value, which then has nothing to copy.
        property string note
        readonly property bool copyable: note === ""
        // The capsule keeps one width whether it reads "Copy" or "Copied".
        readonly property real copyWidth: Math.ceil(copy.leftPadding + copy.rightPadding + copy.implicitContentWidth
            + (copy.copied ? 0 : copiedCaption.advanceWidth - copyCaption.advanceWidth))
        implicitHeight: rowLayout.implicitHeight + 20
        TextMetrics { id: copyCaption; font.pixelSize: 11; font.weight: Font.DemiBold; text: "Copy" }
        TextMetrics { id: copiedCaption; font.pixelSize: 11; font.weight: Font.DemiBold; text: "Copied" }
        RowLayout {
            id: rowLayout
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.topMargin: 10
            anchors.bottomMargin: 10
            spacing: 12
            Symbol {
                Layout.preferredWidth: 20
                name: row.symbol
                size: 13
                color: AppPalette.brandColor
            }
            // The whole value, over lines when long, since it is typed by hand from here. Its width comes
            // from the row's and a Copy column wide enough for "Copied", never from the row's arrangement,
            // so the value's height cannot feed back into the layouts while they rearrange for a new phase.
            Item {
                Layout.preferredWidth: Math.max(0, row.width - 24 - 20 - 12 - (row.copyable ? 12 + row.copyWidth : 0))
                implicitHeight: valueColumn.height
                Column {
                    id: valueColumn
                    width: parent.width
                    spacing: 1
                    PlainText {
                        text: row.label
                        font.pixelSize: 11
                        color: AppPalette.secondary
                    }
                    SelectableText {
                        objectName: "value"
                        visible: row.copyable
                        width: parent.width
                        text: row.value
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        font.family: "monospace"
                        wrapMode: TextEdit.WrapAnywhere
                        Keys.onPressed: (event) => sheet.handleKey(event)
                    }
                    PlainText {
                        objectName: "note"
                        visible: !row.copyable
                        width: parent.width
                        text: row.note
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                    }
                }
            }
            CopyButton {
                id: copy
                objectName: "copy"
                visible: row.copyable
                Layout.preferredWidth: row.copyWidth
                value: row.value
                label: row.label
            }
        }
    }

    component WaitingRow: Row {
        id: waiting
        property string text
        Layout.alignment: Qt.AlignHCenter
        spacing: 8
        Spinner {
            anchors.verticalCenter: parent.verticalCenter
            size: 16
        }
        PlainText {
            anchors.verticalCenter: parent.verticalCenter
            text: waiting.text
            font.pixelSize: 12
            color: AppPalette.secondary
        }
    }
}
