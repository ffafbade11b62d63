import QtQuick
import Tandemleaf.Kit

// Text that is never read as markup: names, messages, file names and reasons from peers.
Text {
    textFormat: Text.PlainText
    color: AppPalette.primary
}
