import QtQuick

// Stand-in for symbol images: a text glyph per symbol name.
Text {
    property string name
    property real size: 13
    property bool bold: false
    textFormat: Text.PlainText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    font.pixelSize: Math.round(size)
    font.bold: bold
    text: ({ "chevron.left": "‹", "safari": "⊕", "questionmark": "?", "envelope": "✉", "heart": "♥",
             "hand.raised": "✋", "doc.text": "▤" })[name] || ""
}
