import QtQuick
import QtQuick.Controls
import QtTest
import Tandemleaf.Kit
import Tandemleaf.Support
import "../../common/qml/FocusMark.js" as FocusMark

Item {
    id: root
    width: 440
    height: 780

    SupportOverlay { id: overlay; anchors.fill: parent }

    // Stands in for the folder chooser: the test accepts or cancels it.
    property var lastChooser: null
    Component {
        id: fakeChooser
        QtObject {
            id: chooser
            property url currentFolder
            property url selectedFolder
            property bool visible: false
            signal accepted()
            signal closed()
            function open() { visible = true; root.lastChooser = chooser }
        }
    }
    // A chooser that does not come up.
    Component {
        id: deadChooser
        QtObject {
            id: dead
            property url currentFolder
            property url selectedFolder
            property bool visible: false
            signal accepted()
            signal closed()
            function open() {}
            Component.onCompleted: root.lastChooser = dead
        }
    }

    property var events: []
    Connections {
        target: AppSettings
        function onAppAppearanceChanged() { root.events.push("stored " + AppSettings.appAppearance) }
    }
    Connections {
        target: Appearance
        function onAppliedChanged() { root.events.push("applied " + Appearance.applied) }
    }

    TestCase {
        name: "Settings"
        when: windowShown

        function settingsView() {
            return overlay.children[1].content.item
        }
        function pane() {
            return findChild(overlay, "settingsPane").item
        }

        function init() {
            while (SupportNavigator.page !== "")
                SupportNavigator.goBack()
            testDesktop.reset()
            testDesktop.installLegalDocuments(["privacy", "terms"])
            AppSettings.appAppearance = "system"
            Appearance.applyAppearance("system")
            SupportNavigator.open("settings")
            settingsView().folderChooser = fakeChooser
            pane().folderRow.useDefaultFolder()
            root.events = []
            root.lastChooser = null
        }

        // A test that stops half-way must not leave its chooser over the next one.
        function cleanup() {
            const chooser = pane() ? pane().chooser : null
            if (chooser && chooser.objectName === "folderChooser")
                chooser.reject()
            tryVerify(() => !pane() || pane().chooser === null)
        }

        function test_tileStoresThenApplies() {
            const tiles = ["system", "light", "dark"].map(o => findChild(overlay, "tile-" + o))
            verify(tiles[0].isSelected && !tiles[1].isSelected && !tiles[2].isSelected)
            compare(tiles[2].Accessible.name, "Dark appearance")
            mouseClick(tiles[2])
            compare(root.events, ["stored dark", "applied dark"])
            compare(AppPalette.dark, true)
            verify(tiles[2].isSelected && !tiles[0].isSelected)
            mouseClick(tiles[1])
            compare(AppSettings.appAppearance, "light")
            compare(Appearance.applied, "light")
        }

        function test_unknownStoredValueSelectsNoTile() {
            AppSettings.appAppearance = "Dark"
            for (const o of ["system", "light", "dark"])
                verify(!findChild(overlay, "tile-" + o).isSelected, o)
        }

        function test_changeStoresOnlyOnAccept() {
            const row = pane().folderRow
            const before = row.effectivePath
            compare(row.customPath, "")
            verify(!findChild(overlay, "defaultButton").enabled)

            mouseClick(findChild(overlay, "changeButton"))
            verify(root.lastChooser)
            compare(root.lastChooser.currentFolder.toString(), row.effectiveUrl.toString())
            root.lastChooser.closed()
            compare(row.customPath, "")
            compare(row.effectivePath, before)

            const chosen = testDesktop.tempPath() + "/Chosen Folder"
            verify(testDesktop.makeFolder(chosen))
            mouseClick(findChild(overlay, "changeButton"))
            root.lastChooser.selectedFolder = "file://" + encodeURI(chosen)
            root.lastChooser.accepted()
            root.lastChooser.closed()
            compare(row.customPath, chosen)
            compare(AppSettings.receivedFilesFolder, chosen)
            compare(row.effectivePath, chosen)
            compare(findChild(overlay, "folderName").text, "Chosen Folder")
            verify(!findChild(overlay, "folderWarning").visible)
            verify(findChild(overlay, "defaultButton").enabled)

            mouseClick(findChild(overlay, "showButton"))
            compare(testDesktop.folders, [chosen])

            mouseClick(findChild(overlay, "defaultButton"))
            compare(row.customPath, "")
            compare(AppSettings.receivedFilesFolder, "")
            compare(row.effectivePath, before)
        }

        function typeText(text) {
            for (const ch of text)
                keyClick(ch)
        }

        function test_realChooserOpensAndMakesFolders() {
            settingsView().folderChooser = null
            const start = testDesktop.tempPath() + "/start"
            verify(testDesktop.makeFolder(start + "/Alpha") && testDesktop.makeFolder(start + "/Beta"))
            const row = pane().folderRow
            row.choose("file://" + start)

            mouseClick(findChild(overlay, "changeButton"))
            const chooser = pane().chooser
            verify(chooser, "the folder chooser did not load")
            compare(chooser.objectName, "folderChooser")
            tryVerify(() => chooser.opened)
            compare(chooser.title, "Choose where received files are saved")
            compare(chooser.currentFolder.toString(), row.effectiveUrl.toString())
            tryCompare(chooser.folders, "count", 2)
            root.lastChooser = chooser

            // The panel makes a new folder and goes into it; a taken name is refused.
            mouseClick(findChild(chooser.footer, "newFolderButton"))
            compare(chooser.nameField.text, "New Folder")
            verify(chooser.nameField.activeFocus)
            typeText("Alpha")
            keyClick(Qt.Key_Return)
            compare(findChild(chooser.contentItem, "newFolderError").text, "There’s already an item with that name here.")
            verify(findChild(chooser.contentItem, "newFolderError").visible)
            chooser.nameField.text = "n".repeat(300)
            keyClick(Qt.Key_Return)
            compare(findChild(chooser.contentItem, "newFolderError").text, "That name is too long for a folder.")
            keySequence(StandardKey.SelectAll)
            typeText("Gamma")
            keyClick(Qt.Key_Return)
            verify(testDesktop.folderExists(start + "/Gamma"))
            compare(decodeURIComponent(chooser.currentFolder.toString()), "file://" + start + "/Gamma")
            // The keys go to the list again: Backspace goes up.
            verify(chooser.list.activeFocus)
            keyClick(Qt.Key_Backspace)
            compare(decodeURIComponent(chooser.currentFolder.toString()), "file://" + start)

            // Pick Beta in the list, choose it.
            tryCompare(chooser.folders, "count", 3)
            let beta = null
            tryVerify(() => (beta = findChild(chooser.list, "folder-Beta")) !== null)
            mouseClick(beta)
            mouseClick(findChild(chooser.footer, "chooseButton"))
            compare(row.customPath, start + "/Beta")
            // The chooser is gone once closed.
            tryVerify(() => root.lastChooser === null)
            compare(pane().chooser, null)
        }

        function openRealChooser(start) {
            settingsView().folderChooser = null
            pane().folderRow.choose("file://" + start)
            mouseClick(findChild(overlay, "changeButton"))
            const chooser = pane().chooser
            verify(chooser, "the folder chooser did not load")
            tryVerify(() => chooser.opened)
            root.lastChooser = chooser
            return chooser
        }
        function folderRow(chooser, name) {
            let row = null
            tryVerify(() => (row = findChild(chooser.list, "folder-" + name)) !== null, 5000, name)
            return row
        }

        // Tab marks each of the chooser's buttons where the eye can see it, the accent-filled Choose included,
        // in light and dark.
        function test_chooserButtonsShowTheKeyboard_data() {
            return [ { tag: "light", appearance: "light" }, { tag: "dark", appearance: "dark" } ]
        }
        function test_chooserButtonsShowTheKeyboard(data) {
            Appearance.applyAppearance(data.appearance)
            const start = testDesktop.tempPath() + "/marks-" + data.appearance
            verify(testDesktop.makeFolder(start + "/Alpha"))
            const chooser = openRealChooser(start)
            mouseClick(folderRow(chooser, "Alpha"))
            const buttons = ["newFolderButton", "cancelButton", "chooseButton"].map(n => findChild(chooser.footer, n))
            const marked = new Set()
            for (let i = 0; i < 10 && marked.size < buttons.length; ++i) {
                const before = grabImage(root)
                keyClick(Qt.Key_Tab)
                const focused = buttons.find(b => b.activeFocus)
                if (focused === undefined)
                    continue
                const changed = FocusMark.changedAround(root, focused, before, grabImage(root))
                verify(changed >= focused.width, focused.text + ": " + changed + " pixels changed")
                marked.add(focused.objectName)
            }
            compare(marked.size, buttons.length)
        }

        // Return and Enter press the footer button the keyboard is on, as Space does.
        function test_returnPressesTheFocusedButton_data() {
            return [
                { tag: "Choose, Return", button: "chooseButton", key: Qt.Key_Return, closes: true, chosen: "/Alpha" },
                { tag: "Choose, Enter", button: "chooseButton", key: Qt.Key_Enter, closes: true, chosen: "/Alpha" },
                { tag: "Cancel, Return", button: "cancelButton", key: Qt.Key_Return, closes: true, chosen: "" },
                { tag: "Cancel, Enter", button: "cancelButton", key: Qt.Key_Enter, closes: true, chosen: "" },
                { tag: "New Folder, Return", button: "newFolderButton", key: Qt.Key_Return, closes: false, chosen: "" },
            ]
        }
        function test_returnPressesTheFocusedButton(data) {
            const start = testDesktop.tempPath() + "/return-" + data.button + "-" + data.key
            verify(testDesktop.makeFolder(start + "/Alpha"))
            const chooser = openRealChooser(start)
            mouseClick(folderRow(chooser, "Alpha"))
            const button = findChild(chooser.footer, data.button)
            for (let i = 0; i < 8 && !button.activeFocus; ++i)
                keyClick(Qt.Key_Tab)
            verify(button.activeFocus)
            keyClick(data.key)
            if (data.closes) {
                tryVerify(() => root.lastChooser === null)
            } else {
                verify(chooser.naming)
                verify(chooser.nameField.activeFocus)
                verify(chooser.opened)
            }
            compare(pane().folderRow.customPath, start + data.chosen)
        }

        // The pick is the folder the user clicked, however the listing changes under it.
        function test_chooserKeepsThePickedFolder() {
            const start = testDesktop.tempPath() + "/pick"
            verify(testDesktop.makeFolder(start + "/existing") && testDesktop.makeFolder(start + "/zeta"))
            let chooser = openRealChooser(start)
            tryCompare(chooser.folders, "count", 2)
            mouseClick(folderRow(chooser, "existing"))
            verify(folderRow(chooser, "existing").highlighted)
            // A folder that sorts first turns up while the panel is open.
            verify(testDesktop.makeFolder(start + "/Aardvark"))
            tryCompare(chooser.folders, "count", 3, 10000)
            verify(folderRow(chooser, "existing").highlighted)
            verify(!folderRow(chooser, "Aardvark").highlighted)
            mouseClick(findChild(chooser.footer, "chooseButton"))
            compare(pane().folderRow.customPath, start + "/existing")
            tryVerify(() => root.lastChooser === null)

            // The picked folder goes away: Choose does not close on it, and the pick is dropped.
            chooser = openRealChooser(start)
            tryCompare(chooser.folders, "count", 3)
            mouseClick(folderRow(chooser, "zeta"))
            verify(testDesktop.removeFolder(start + "/zeta"))
            chooser.choose() // before the listing has caught up
            verify(chooser.visible)
            verify(!chooser.hasPick)
            compare(pane().folderRow.customPath, start)
            mouseClick(folderRow(chooser, "Aardvark"))
            verify(testDesktop.removeFolder(start + "/Aardvark"))
            tryCompare(chooser.folders, "count", 1, 10000)
            verify(!chooser.hasPick)
            verify(!folderRow(chooser, "existing").highlighted)
            // With nothing picked, Choose takes the folder listed.
            mouseClick(findChild(chooser.footer, "chooseButton"))
            compare(pane().folderRow.customPath, start)
            tryVerify(() => root.lastChooser === null)

            // The folder listed goes away: Choose does not close on it, and the list says why it is empty.
            const inner = start + "/existing"
            chooser = openRealChooser(inner)
            tryVerify(() => !chooser.folders.loading)
            const stored = pane().folderRow.customPath
            verify(testDesktop.removeFolder(inner))
            chooser.choose() // before the listing has caught up
            verify(chooser.visible)
            mouseClick(findChild(chooser.footer, "chooseButton"))
            verify(chooser.visible)
            compare(pane().folderRow.customPath, stored)
            const empty = findChild(chooser.list, "noFolders")
            tryCompare(empty, "text", "This folder can’t be read", 10000)
            verify(empty.visible)
        }

        function listedPaths(chooser) {
            const paths = []
            for (let row = 0; row < chooser.folders.count; ++row)
                paths.push(chooser.folders.pathAt(row))
            return paths
        }

        // Characters that mean something in a URL are plain parts of a folder's name: the chooser
        // lists that folder, not the one a URL made from its path would name (the decoy).
        function test_chooserListsTheFolderByItsPath_data() {
            return [
                { tag: "hash", name: "proj#2", decoy: "proj" },
                { tag: "question mark", name: "q?x", decoy: "q" },
                { tag: "escape", name: "r%41", decoy: "rA" },
                { tag: "escaped hash", name: "v%23w", decoy: "v#w" },
                { tag: "hash first", name: "#u", decoy: "" },
            ]
        }
        function test_chooserListsTheFolderByItsPath(data) {
            const base = testDesktop.tempPath() + "/" + data.tag.replace(" ", "-")
            const folder = base + "/" + data.name
            verify(testDesktop.makeFolder(folder + "/real"))
            if (data.decoy !== "")
                verify(testDesktop.makeFolder(base + "/" + data.decoy + "/other-from-decoy"))
            else
                verify(testDesktop.makeFolder(base + "/other-from-decoy"))
            const chooser = openRealChooser(base)
            mouseClick(folderRow(chooser, data.name))
            keyClick(Qt.Key_Return)
            compare(SupportDesktop.localPath(chooser.currentFolder), folder)
            compare(findChild(chooser.header, "currentPath").text, folder)
            tryVerify(() => !chooser.folders.loading && chooser.folders.count > 0, 5000)
            compare(listedPaths(chooser), [folder + "/real"])
            verify(!findChild(chooser.list, "noFolders").visible)

            // Up lists the enclosing folder; back in, the child picked by key is what Choose stores.
            mouseClick(findChild(chooser.header, "upButton"))
            compare(SupportDesktop.localPath(chooser.currentFolder), base)
            mouseClick(folderRow(chooser, data.name))
            keyClick(Qt.Key_Return)
            tryCompare(chooser.folders, "count", 1)
            keyClick(Qt.Key_Down)
            verify(folderRow(chooser, "real").highlighted)
            mouseClick(findChild(chooser.footer, "chooseButton"))
            compare(pane().folderRow.customPath, folder + "/real")
            compare(AppSettings.receivedFilesFolder, folder + "/real")
            tryVerify(() => root.lastChooser === null)

            // Choose with nothing picked stores the folder listed, by its path.
            const again = openRealChooser(base)
            mouseClick(folderRow(again, data.name))
            keyClick(Qt.Key_Return)
            tryCompare(again.folders, "count", 1)
            mouseClick(findChild(again.footer, "chooseButton"))
            compare(pane().folderRow.customPath, folder)
        }

        // The picked row is an accent tint that its name reads well on, light and dark.
        function test_pickedRowIsReadable_data() {
            return [{ tag: "light", look: "light" }, { tag: "dark", look: "dark" }]
        }
        function test_pickedRowIsReadable(data) {
            Appearance.applyAppearance(data.look)
            const start = testDesktop.tempPath() + "/tint-" + data.look
            verify(testDesktop.makeFolder(start + "/Photos") && testDesktop.makeFolder(start + "/Music"))
            const chooser = openRealChooser(start)
            const row = folderRow(chooser, "Photos")
            mouseClick(row)
            verify(row.highlighted)
            const panel = chooser.background.color
            const over = (c, under) => Qt.rgba(c.r * c.a + under.r * (1 - c.a), c.g * c.a + under.g * (1 - c.a),
                                               c.b * c.a + under.b * (1 - c.a), 1)
            const tint = over(row.background.color, panel)
            const name = over(findChild(row, "rowName").color, tint)
            const luminance = c => [c.r, c.g, c.b].map(v => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4))
                                                  .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0)
            const contrast = (a, b) => (Math.max(luminance(a), luminance(b)) + 0.05) / (Math.min(luminance(a), luminance(b)) + 0.05)
            verify(row.background.visible)
            // Tinted towards the accent, and set apart from the panel.
            verify(Math.abs(tint.hslHue - AppPalette.brandColor.hslHue) < 0.04, tint + " " + AppPalette.brandColor)
            verify(tint.hslSaturation > 0.2, tint)
            verify(Math.abs(luminance(tint) - luminance(panel)) > 0.03 || tint.hslSaturation - panel.hslSaturation > 0.2)
            verify(contrast(name, tint) >= 4.5, contrast(name, tint))
            // The rows not picked keep the panel.
            const other = folderRow(chooser, "Music")
            verify(!other.background.visible || other.background.color.a === 0)
        }

        function test_chooserByKeyboard() {
            const start = testDesktop.tempPath() + "/keys"
            for (const name of ["Apple", "Berry", "Cherry/inner"])
                verify(testDesktop.makeFolder(start + "/" + name))
            const chooser = openRealChooser(start)
            tryCompare(chooser.folders, "count", 3)
            verify(chooser.list.activeFocus)
            const path = () => decodeURIComponent(chooser.currentFolder.toString()).replace("file://", "")

            keyClick(Qt.Key_Down)
            verify(folderRow(chooser, "Apple").highlighted)
            keyClick(Qt.Key_Down); keyClick(Qt.Key_Down); keyClick(Qt.Key_Down)
            verify(folderRow(chooser, "Cherry").highlighted)
            keyClick(Qt.Key_Return)
            compare(path(), start + "/Cherry")
            // Until a folder is listed there is nothing to pick: the rows of the folder left go at once.
            keyClick(Qt.Key_Backspace)
            tryCompare(chooser.folders, "count", 3)
            chooser.openPath(start + "/Cherry")
            compare(chooser.folders.count, 0)
            compare(chooser.folders.pathAt(0), "")
            chooser.movePick(1)
            verify(!chooser.hasPick)
            tryCompare(chooser.folders, "count", 1)
            keyClick(Qt.Key_Backspace)
            compare(path(), start)
            tryCompare(chooser.folders, "count", 3)
            keyClick(Qt.Key_Up)
            verify(folderRow(chooser, "Cherry").highlighted)
            keyClick(Qt.Key_Enter)
            compare(path(), start + "/Cherry")
            keyClick(Qt.Key_Up, Qt.AltModifier)
            compare(path(), start)

            // Tab comes round to the list again; Choose is reached from it.
            tryCompare(chooser.folders, "count", 3)
            keyClick(Qt.Key_Down); keyClick(Qt.Key_Down)
            verify(folderRow(chooser, "Berry").highlighted)
            keyClick(Qt.Key_Tab)
            verify(!chooser.list.activeFocus)
            let tabs = 0
            while (!chooser.list.activeFocus && tabs++ < 6)
                keyClick(Qt.Key_Tab)
            verify(chooser.list.activeFocus)
            keyClick(Qt.Key_Backtab)
            verify(findChild(chooser.footer, "chooseButton").activeFocus)
            keyClick(Qt.Key_Space)
            compare(pane().folderRow.customPath, start + "/Berry")
        }

        function test_closedChooserLeavesNothingBehind() {
            settingsView().folderChooser = null
            const row = pane().folderRow
            for (let i = 0; i < 2; ++i) {
                mouseClick(findChild(overlay, "changeButton"))
                const chooser = pane().chooser
                verify(chooser)
                tryVerify(() => chooser.opened)
                root.lastChooser = chooser
                keyClick(Qt.Key_Escape)
                tryVerify(() => root.lastChooser === null)
                compare(pane().chooser, null)
                compare(row.customPath, "")
                compare(SupportNavigator.page, "settings")
            }
        }

        function test_chooserThatCannotOpenTellsTheUser_data() {
            return [
                { tag: "does not come up", chooser: deadChooser },
                { tag: "does not load", chooser: Qt.createComponent("NoSuchChooser.qml") },
            ]
        }

        function test_chooserThatCannotOpenTellsTheUser(data) {
            settingsView().folderChooser = data.chooser
            mouseClick(findChild(overlay, "changeButton"))
            const alert = pane().chooserFailedAlert
            tryVerify(() => alert.opened)
            compare(alert.title, "Couldn’t open the folder chooser")
            compare(findChild(alert.contentItem, "alertText").text,
                    "The folder chooser couldn’t be shown, so received files keep going to the folder shown here.")
            verify(!findChild(alert.footer, "actionButton").visible)
            compare(pane().chooser, null)
            tryVerify(() => root.lastChooser === null)
            mouseClick(findChild(alert.footer, "okButton"))
            tryVerify(() => !alert.visible)
        }

        function test_linuxWording() {
            compare(findChild(overlay, "showButton").text, "Show in File Manager")
            verify(findChild(overlay, "appearanceSection").footer === "System follows your desktop’s light or dark setting.")
        }

        function test_missingChosenFolderWarns() {
            const parent = testDesktop.tempPath() + "/parent"
            const chosen = parent + "/gone"
            verify(testDesktop.makeFolder(chosen))
            pane().folderRow.choose("file://" + chosen)
            verify(!findChild(overlay, "folderWarning").visible)
            // A chosen folder that can no longer be created: a file took its parent's place.
            verify(testDesktop.removeFolder(parent))
            verify(testDesktop.makeFile(parent))
            SupportNavigator.goBack()
            SupportNavigator.open("settings")
            const row = pane().folderRow
            verify(row.effectivePath !== chosen)
            verify(findChild(overlay, "folderWarning").visible)
            mouseClick(findChild(overlay, "defaultButton"))
            verify(!findChild(overlay, "folderWarning").visible)
        }

        function test_aboutRowsOpenPagesAndBackReturns_data() {
            return [
                { tag: "contact", id: "contact-us", page: "contact" },
                { tag: "zovad", id: "zovad-with-friends", page: "zovad" },
                { tag: "privacy", id: "privacy-policy", page: "privacy" },
                { tag: "terms", id: "terms-and-conditions", page: "terms" },
            ]
        }

        function test_aboutRowsOpenPagesAndBackReturns(data) {
            mouseClick(findChild(overlay, "aboutTab"))
            compare(settingsView().tab, "about")
            const row = findChild(overlay, data.id)
            compare(row.toolTip, "Opens " + row.title)
            mouseClick(row)
            compare(SupportNavigator.page, data.page)
            keyClick(Qt.Key_Escape)
            compare(SupportNavigator.page, "settings")
            compare(settingsView().tab, "general")
            mouseClick(findChild(overlay, "backButton"))
            compare(SupportNavigator.page, "")
        }

        function test_missingTermsFile() {
            testDesktop.installLegalDocuments(["privacy"])
            SupportNavigator.goBack()
            SupportNavigator.open("settings")
            mouseClick(findChild(overlay, "aboutTab"))
            verify(!findChild(overlay, "terms-and-conditions").enabled)
            verify(findChild(overlay, "privacy-policy").enabled)
            verify(findChild(overlay, "contact-us").enabled)
            compare(findChild(overlay, "versionText").text, "Version 1.0 (1)")

            SupportNavigator.open("terms")
            compare(findChild(overlay, "unavailableTitle").text, "Terms & Conditions isn’t available")
            compare(findChild(overlay, "unavailableDescription").text,
                    "Write to " + SupportLinks.supportEmailAddress + " and we’ll send it to you.")

            SupportNavigator.open("privacy")
            const page = findChild(overlay, "pageContent").item
            verify(!findChild(page, "unavailable"))
            const text = findChild(page, "documentText")
            verify(text.text.indexOf("What we collect") >= 0, text.text.slice(0, 300))
        }
    }
}
