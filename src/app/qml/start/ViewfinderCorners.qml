import QtQuick
import QtQuick.Shapes
import Tandemleaf.Kit

// Four open corner brackets around the QR code. Each arm is 0.11 of the shorter side, with a
// bend of 10 at the corner; short arms are not clamped.
Shape {
    id: corners

    readonly property real arm: 0.11 * Math.min(width, height)
    readonly property real bend: 10
    property color strokeColor: AppPalette.brandColor

    ShapePath {
        strokeColor: corners.strokeColor
        strokeWidth: 3
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.MiterJoin

        // Top left
        PathMove { x: 0; y: corners.arm }
        PathLine { x: 0; y: corners.bend }
        PathQuad { x: corners.bend; y: 0; controlX: 0; controlY: 0 }
        PathLine { x: corners.arm; y: 0 }
        // Top right
        PathMove { x: corners.width - corners.arm; y: 0 }
        PathLine { x: corners.width - corners.bend; y: 0 }
        PathQuad { x: corners.width; y: corners.bend; controlX: corners.width; controlY: 0 }
        PathLine { x: corners.width; y: corners.arm }
        // Bottom right
        PathMove { x: corners.width; y: corners.height - corners.arm }
        PathLine { x: corners.width; y: corners.height - corners.bend }
        PathQuad { x: corners.width - corners.bend; y: corners.height; controlX: corners.width; controlY: corners.height }
        PathLine { x: corners.width - corners.arm; y: corners.height }
        // Bottom left
        PathMove { x: corners.arm; y: corners.height }
        PathLine { x: corners.bend; y: corners.height }
        PathQuad { x: 0; y: corners.height - corners.bend; controlX: 0; controlY: corners.height }
        PathLine { x: 0; y: corners.height - corners.arm }
    }
}
