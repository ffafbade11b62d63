import QtQuick

// The application logo, stretched to whatever square it is given.
Image {
    source: Qt.resolvedUrl("../images/AppLogo.png")
    fillMode: Image.Stretch
    smooth: true
    mipmap: true
    sourceSize.width: 512
    sourceSize.height: 512
    asynchronous: false
}
