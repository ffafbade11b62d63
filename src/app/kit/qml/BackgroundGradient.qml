import QtQuick
import Tandemleaf.Kit

// The window background: top to bottom between the palette's two background colours.
Rectangle {
    gradient: Gradient {
        GradientStop { position: 0.0; color: AppPalette.backgroundTop }
        GradientStop { position: 1.0; color: AppPalette.backgroundBottom }
    }
}
