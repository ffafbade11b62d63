pragma Singleton
import QtQuick

// Colours of the support pages until they take the shared palette.
QtObject {
    readonly property color inkColor: "#1c2430"
    readonly property color brandColor: "#1c8aff"
    readonly property color surfaceColor: "#ffffff"
    readonly property color windowBackground: "#ececec"
    readonly property color barBackground: "#f4f4f4"
    readonly property color dividerColor: Qt.rgba(0, 0, 0, 0.12)
    readonly property color primary: "#000000"
}
