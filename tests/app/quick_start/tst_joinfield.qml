import QtQuick
import QtTest
import Tandemleaf.App

// The join field on the real room store: a typed address or a pasted invite becomes the store's
// own join, which connects to the target; anything else leaves the standby room alone.
TestCase {
    id: testCase
    name: "JoinField"
    when: windowShown

    ScreenHost { id: host; parent: testCase.parent }
    Component {
        id: screenComponent
        RoomStartView { width: 440; height: 1000 }
    }

    property var room
    property var screen

    function cleanup() {
        if (screen)
            screen.destroy()
        screen = null
        if (room)
            room.destroy()
        room = null
        wait(0)
    }

    function submit(text) {
        room = harness.newStore("", "")
        screen = createTemporaryObject(screenComponent, host, { room: room })
        tryVerify(() => room.isStandby, 5000)
        screen.address = text
        mouseClick(findChild(screen, "joinField"))
        keyClick(Qt.Key_Return)
    }

    function test_joinReachesTheStore_data() {
        const port = harness.listen()
        const invite = { ssid: "", password: "", host: "127.0.0.1", port: port, sessionId: "ROOM-7" }
        return [
            { tag: "address", text: "127.0.0.1:" + port, roomId: "" },
            { tag: "address with white space and a line break around it", text: " 127.0.0.1:" + port + " \n",
              roomId: "" },
            { tag: "pasted invite", text: JSON.stringify(invite), roomId: "ROOM-7" },
            { tag: "pasted invite with a line break after it", text: JSON.stringify(invite) + "\n", roomId: "ROOM-7" }
        ]
    }
    function test_joinReachesTheStore(data) {
        const before = harness.connections()
        submit(data.text)
        compare(screen.joinError, "")
        verify(room.state === RoomState.Joining || room.state === RoomState.Joined, "state " + room.state)
        compare(room.isHost, false)
        compare(room.roomId, data.roomId)
        tryVerify(() => harness.connections() === before + 1, 10000, "no connection to the target")
    }

    function test_notAnAddress_data() {
        return [
            { tag: "port with a further colon", text: "host:1:2" },
            { tag: "port above 65535", text: "host:65536" },
            { tag: "only colons", text: "::" },
            { tag: "blank", text: "   " }
        ]
    }
    function test_notAnAddress(data) {
        submit(data.text)
        compare(screen.joinError, "That doesn’t look like an address. Try 192.168.1.24:9898")
        compare(room.state, RoomState.Hosting)
        verify(room.isStandby)
    }
}
