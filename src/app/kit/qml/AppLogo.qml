import QtQuick

// The application logo, stretched to whatever square it is given.
Image {
    source: Qt.resolvedUrl("../images/AppLogo.png")
    fillMode: Image.Stretch
    smooth: true
    mipmap: true
    // Decoded at the size it is drawn, with smooth scaling: the software scene graph has no
    // mipmaps and would sample the large image coarsely.
    sourceSize.width: Math.max(1, Math.ceil(width * Screen.devicePixelRatio))
    sourceSize.height: Math.max(1, Math.ceil(height * Screen.devicePixelRatio))
    asynchronous: false

    // The artwork's rounded square inside the image, for the shadow it casts.
    readonly property real artInset: width * 16 / 512
    readonly property real artRadius: width * 112 / 512
}
