import QtQuick

// The picture inside an appearance tile: a miniature window, light or dark, or for "system"
// the light one with the dark one over its lower-right half (split along the diagonal from
// the top-right to the bottom-left corner). Clipped to the tile's rounded corners.
Canvas {
    id: mini

    property string mode: "light" // "light", "dark" or "system"
    property real cornerRadius: 8

    onModeChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    function drawWindow(ctx, dark) {
        const w = width, h = height
        ctx.fillStyle = dark ? Qt.rgba(0.08, 0.10, 0.13, 1) : Qt.rgba(0.95, 0.96, 0.98, 1)
        ctx.fillRect(0, 0, w, h)
        const buttons = [Qt.rgba(1.0, 0.37, 0.34, 1), Qt.rgba(1.0, 0.74, 0.18, 1), Qt.rgba(0.16, 0.79, 0.25, 1)]
        for (let i = 0; i < 3; ++i) {
            ctx.fillStyle = buttons[i]
            ctx.beginPath()
            ctx.ellipse(6 + i * 8, 6, 5, 5)
            ctx.fill()
        }
        ctx.fillStyle = dark ? Qt.rgba(0.15, 0.18, 0.23, 1) : Qt.rgba(1, 1, 1, 1)
        ctx.beginPath()
        ctx.roundedRect(8, 18, w - 16, h - 24, 4, 4)
        ctx.fill()
        const line = dark ? Qt.rgba(1, 1, 1, 0.75) : Qt.rgba(0.17, 0.22, 0.30, 0.70)
        const halfLine = dark ? Qt.rgba(1, 1, 1, 0.375) : Qt.rgba(0.17, 0.22, 0.30, 0.35)
        const capsule = (x, y, cw, ch, color) => {
            ctx.fillStyle = color
            ctx.beginPath()
            ctx.roundedRect(x, y, cw, ch, ch / 2, ch / 2)
            ctx.fill()
        }
        capsule(14, 24, 30, 3, line)
        capsule(14, 30, 44, 3, halfLine)
        capsule(14, 39, 26, 7, Qt.rgba(0.11, 0.54, 1.0, 1))
    }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.beginPath()
        ctx.roundedRect(0, 0, width, height, cornerRadius, cornerRadius)
        ctx.clip()
        drawWindow(ctx, mode === "dark")
        if (mode === "system") {
            ctx.beginPath()
            ctx.moveTo(width, 0)
            ctx.lineTo(width, height)
            ctx.lineTo(0, height)
            ctx.closePath()
            ctx.clip()
            drawWindow(ctx, true)
        }
    }
}
