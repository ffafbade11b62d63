// SupportMenuBar: the window's menu bar with the support commands.
//
// How the window uses it:  ApplicationWindow { menuBar: SupportMenuBar {} }
// "Settings…" (Ctrl+,) and the help items bring the "main" window forward and open their page
// through SupportNavigator. "Quit" (Ctrl+Q) asks the window to quit through quitRequested.
// Ctrl+, and Ctrl+Q work while no modal popup or dialog covers the window.
import QtQuick
import Tandemleaf.Kit
import Tandemleaf.Support
import QtQuick.Controls

MenuBar {
    id: bar

    // The Ctrl+, command, exposed so the window can tell whether it fired.
    signal commandTriggered(string page)
    // "Quit" or Ctrl+Q: the window closes as if closed by the user, which quits the application.
    signal quitRequested()

    function openPage(page) {
        SupportNavigator.openFromMenu(page)
        commandTriggered(page)
    }

    Menu {
        title: Qt.application.name
        SupportMenuItem {
            objectName: "settingsCommand"
            text: "Settings…"
            shortcutText: "Ctrl+,"
            onTriggered: bar.openPage("settings")
        }
        MenuSeparator {}
        SupportMenuItem {
            objectName: "quitCommand"
            text: "Quit"
            shortcutText: "Ctrl+Q"
            onTriggered: bar.quitRequested()
        }
    }

    Menu {
        title: "Help"
        SupportMenuItem {
            objectName: "contactCommand"
            text: "Contact Us…"
            onTriggered: bar.openPage("contact")
        }
        SupportMenuItem {
            objectName: "zovadCommand"
            text: "Zovad with Friends…"
            onTriggered: bar.openPage("zovad")
        }
        MenuSeparator {}
        SupportMenuItem {
            objectName: "privacyCommand"
            text: "Privacy Policy"
            onTriggered: bar.openPage("privacy")
        }
        SupportMenuItem {
            objectName: "termsCommand"
            text: "Terms & Conditions"
            onTriggered: bar.openPage("terms")
        }
    }

    Shortcut {
        sequence: "Ctrl+,"
        onActivated: bar.openPage("settings")
    }

    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: bar.quitRequested()
    }
}
