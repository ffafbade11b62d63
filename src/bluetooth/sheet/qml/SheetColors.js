.pragma library

// `color` at `opacity`, keeping its hue.
function fade(color, opacity) {
    return Qt.rgba(color.r, color.g, color.b, opacity)
}
