// A folder's icon from the desktop's icon theme; a drawn folder when the theme has none.
import QtQuick
import Tandemleaf.Kit
import Tandemleaf.Support

FolderIcon {
    id: icon

    Item {
        visible: !icon.found
        anchors.fill: parent
        Rectangle {
            x: parent.width * 0.06; y: parent.height * 0.18
            width: parent.width * 0.41; height: parent.height * 0.18; radius: 2
            color: Qt.darker(AppPalette.brandColor, 1.15)
        }
        Rectangle {
            x: parent.width * 0.06; y: parent.height * 0.26
            width: parent.width * 0.88; height: parent.height * 0.62; radius: 3
            color: AppPalette.brandColor
        }
    }
}
