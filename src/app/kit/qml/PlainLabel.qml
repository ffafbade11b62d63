import QtQuick
import QtQuick.Controls
import Tandemleaf.Kit

// A Controls label that is never read as markup.
Label {
    textFormat: Text.PlainText
    color: AppPalette.primary
}
