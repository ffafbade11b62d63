import QtQuick
import QtTest
import Tandemleaf.App

// With nothing happening the start screen draws only the status dot's pulse, in a few small
// steps, not a frame for every tick of the display.
TestCase {
    id: testCase
    name: "IdleStartScreen"
    when: windowShown

    component FakeRoom: QtObject {
        property int state: 1
        property string failureMessage: ""
        property bool isStandby: false
        property var verifying: null
        property bool hasHotspotCredentials: false
        property string hotspotSsid: ""
        property string hotspotPassword: ""
        property bool hasInvite: false
        property string inviteAddress: ""
        property string mode: "wifi"
        signal hotspotCredentialsChanged()
        function ensureStandbyHosting(m) { state = 2; isStandby = true; mode = m }
    }
    component FakeScanner: QtObject {
        property var phones: []
        property int bluetooth: 0
        function startScanning() {}
        function stopScanning() {}
    }
    Component { id: roomComponent; FakeRoom {} }
    Component { id: scannerComponent; FakeScanner {} }
    Component { id: screenComponent; RoomStartView { width: 440; height: 740 } }

    property int frames: 0
    Connections {
        target: testCase.Window.window
        function onFrameSwapped() { testCase.frames++ }
    }

    function test_idleScreenDrawsOnlyThePulseSteps() {
        const room = createTemporaryObject(roomComponent, testCase)
        const scanner = createTemporaryObject(scannerComponent, testCase)
        const screen = createTemporaryObject(screenComponent, testCase.parent, { room: room, nearby: scanner })
        const halo = findChild(screen, "statusHalo")
        verify(halo)
        // Let the screen's own arrival settle.
        wait(800)

        const scales = {}
        const sample = () => { scales[halo.scale.toFixed(3)] = true }
        halo.scaleChanged.connect(sample)
        frames = 0
        const started = Date.now()
        wait(2800)
        const seconds = (Date.now() - started) / 1000
        halo.scaleChanged.disconnect(sample)

        // The pulse still runs: it grows through many sizes in two cycles ...
        verify(Object.keys(scales).length >= 10, "sizes seen: " + Object.keys(scales).length)
        // ... at 14 steps per 1.4 s; a running animation would draw at the display's rate.
        verify(frames / seconds <= 15, frames + " frames in " + seconds + " s")
        // The screen goes before the room it observes, as in the application.
        screen.destroy()
        wait(0)
    }
}
