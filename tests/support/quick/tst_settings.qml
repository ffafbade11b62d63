import QtQuick
import QtQuick.Controls
import QtTest
import Tandemleaf.Kit
import Tandemleaf.Support

Item {
    id: root
    width: 440
    height: 780

    SupportOverlay { id: overlay; anchors.fill: parent }

    // Stands in for the folder dialog: the test accepts or cancels it.
    property var lastChooser: null
    Component {
        id: fakeChooser
        QtObject {
            id: chooser
            property url currentFolder
            property url selectedFolder
            signal accepted()
            signal rejected()
            function open() { root.lastChooser = chooser }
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
            root.lastChooser.rejected()
            compare(row.customPath, "")
            compare(row.effectivePath, before)

            const chosen = testDesktop.tempPath() + "/Chosen Folder"
            verify(testDesktop.makeFolder(chosen))
            mouseClick(findChild(overlay, "changeButton"))
            root.lastChooser.selectedFolder = "file://" + encodeURI(chosen)
            root.lastChooser.accepted()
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
