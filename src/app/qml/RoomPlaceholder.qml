import QtQuick
import Tandemleaf.Kit

// The room phase until its screen is built.
Item {
    BackgroundGradient {
        anchors.fill: parent
    }
}
