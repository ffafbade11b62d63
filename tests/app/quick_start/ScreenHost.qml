import QtQuick
import QtQuick.Controls
import Tandemleaf.Kit

// Where the tests put their screens: gives the Controls the appearance's palette as the
// application's window does. A test window has no palette of its own, so without this
// only the first controls made after a switch follow the appearance; later ones fall back
// to the style's light palette.
Item {
    palette {
        window: AppPalette.windowBackground
        windowText: AppPalette.inkColor
        base: AppPalette.textBackground
        alternateBase: AppPalette.surfaceColor
        text: AppPalette.inkColor
        button: AppPalette.controlBackground
        buttonText: AppPalette.inkColor
        highlight: AppPalette.brandColor
        highlightedText: AppPalette.white
        link: AppPalette.brandColor
        toolTipBase: AppPalette.surfaceColor
        toolTipText: AppPalette.inkColor
        light: AppPalette.dark ? "#5a5a5a" : "#ffffff"
        midlight: AppPalette.dark ? "#464646" : "#e3e3e3"
        mid: AppPalette.dark ? "#3c3c3c" : "#a0a0a0"
        dark: AppPalette.dark ? "#1e1e1e" : "#a0a0a0"
    }
}
