import QtQuick
import Tandemleaf.Kit

// The blue-to-violet header card of the contact and zovad pages: a diagonal gradient from the
// top-leading to the bottom-trailing corner, with a shadow of the first colour.
Item {
    id: card
    property real radius: 18
    property real shadowOffset: 5
    property real shadowRadius: 12

    Shadow {
        anchors.fill: parent
        cornerRadius: card.radius
        color: Qt.rgba(0.12, 0.40, 0.98, 0.25)
        radius: card.shadowRadius
        verticalOffset: card.shadowOffset
    }
    Canvas {
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const g = ctx.createLinearGradient(0, 0, width, height)
            g.addColorStop(0, Qt.rgba(0.12, 0.40, 0.98, 1))
            g.addColorStop(1, Qt.rgba(0.36, 0.28, 0.95, 1))
            ctx.fillStyle = g
            ctx.beginPath()
            ctx.roundedRect(0, 0, width, height, card.radius, card.radius)
            ctx.fill()
        }
    }
}
