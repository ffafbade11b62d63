import QtQuick
import Tandemleaf.Kit

// A white symbol on a small rounded square filled with a tint's gradient.
Rectangle {
    id: badge
    property string symbol
    property color tint

    implicitWidth: 22
    implicitHeight: 22
    radius: 6
    gradient: Gradient {
        GradientStop { position: 0; color: Qt.lighter(badge.tint, 1.12) }
        GradientStop { position: 1; color: badge.tint }
    }
    Symbol {
        anchors.centerIn: parent
        name: badge.symbol
        size: 13
        color: "white"
    }
}
