import QtQuick
import Tandemleaf.Kit

// Read-only text the user can select and copy; never read as markup.
TextEdit {
    readOnly: true
    selectByMouse: true
    persistentSelection: false
    textFormat: TextEdit.PlainText
    color: AppPalette.primary
    selectionColor: AppPalette.brandColor
    selectedTextColor: AppPalette.white
    activeFocusOnTab: false
}
