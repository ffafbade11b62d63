"""Quitting the application's window under Xvfb while it hosts a room: the window manager's close request and
Ctrl+Q pressed in the focused window both end the room as leaving it does. A member that is being sent a
large file hears the host close the room (a goodbye, then the end of the stream) instead of losing the
connection, a member that stopped reading does not keep the application from exiting, and nothing new opens
while it winds down."""

import base64
import ctypes
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

import test_app_room as room_e2e
from roomharness import LONG, Peer
from test_app_room import App, Xvfb, XKeys, START, ROOM

QUIT_BOUND = 2.0  # the application's own bound for its goodbyes
EXIT_SLACK = 2.0  # tearing the window down after that, on a loaded machine
BIG = 200 * 1024 * 1024


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(display, window):
    """What a window manager sends when the user closes a window: WM_PROTOCOLS / WM_DELETE_WINDOW."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    assert dpy, "no X display"
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.l[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    event.xclient.l[1] = 0  # CurrentTime
    x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def window_id(display):
    deadline = time.monotonic() + LONG
    while time.monotonic() < deadline:
        out = subprocess.run(["xwininfo", "-display", display, "-name", "Tandemleaf: Velmoray"],
                             capture_output=True, text=True, timeout=30)
        if "Map State: IsViewable" in out.stdout:
            for line in out.stdout.splitlines():
                if "Window id:" in line:
                    return int(line.split()[3], 16)
        time.sleep(0.2)
    raise AssertionError("no window")


class SlowReader(threading.Thread):
    """Reads the peer's frames at a phone's pace until the stream ends; notes how it ended."""

    def __init__(self, peer, pace=0.01):
        super().__init__(daemon=True)
        self.peer, self.pace = peer, pace
        self.frames = []  # (type, payload), heartbeats left out
        self.ending = None  # "end of stream" or "reset"

    def run(self):
        sock, buf = self.peer.sock, self.peer.buf
        sock.settimeout(60)
        try:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    self.ending = "end of stream"
                    sock.close()  # as a phone does once the room is closed
                    break
                buf += chunk
                while len(buf) >= 5:
                    ftype, length = struct.unpack(">BI", buf[:5])
                    if len(buf) < 5 + length:
                        break
                    if ftype != 0x30:
                        self.frames.append((ftype, buf[5:5 + length] if ftype != 0x21 else b""))
                    buf = buf[5 + length:]
                time.sleep(self.pace)
        except ConnectionResetError:
            self.ending = "reset"
        except OSError as e:
            self.ending = repr(e)


class PortWatch(threading.Thread):
    """Knocks on the room port until stopped; notes the room id of every challenge that answers."""

    def __init__(self, port=9898):
        super().__init__(daemon=True)
        self.port = port
        self.knocks = 0
        self.challenges = []
        self.halt = threading.Event()

    def run(self):
        while not self.halt.is_set():
            self.knocks += 1
            try:
                peer = Peer(self.port, timeout=1)
            except OSError:
                self.halt.wait(0.1)
                continue
            try:
                ftype, payload = peer.read_frame(timeout=1)
                if ftype == 0x60:
                    self.challenges.append(json.loads(payload)["roomId"])
            except OSError:
                pass
            finally:
                peer.close()
            self.halt.wait(0.1)

    def stop(self):
        self.halt.set()
        self.join(LONG)


class QuitTest(unittest.TestCase):
    admit_peer = room_e2e.RoomScreenTest.admit_peer

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="app-quit-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.x = Xvfb()
        self.peer = None
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.close()
        if self.peer:
            self.peer.close()
        self.x.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def open_room_with_a_member(self):
        self.app = App(self.x.display, self.home)
        self.app.wait(lambda s: s["phase"] == START, "the start screen")
        self.app.wait_shown("Open Room")
        self.app.do("keys", sequence="Ctrl+O")
        self.app.wait(lambda s: s["phase"] == ROOM and s["live"], "the room screen")
        self.app.wait_shown("Waiting for devices…")
        return self.admit_peer(self.app)

    def send_big_file(self):
        path = os.path.join(self.tmp, "Holiday film.mov")
        with open(path, "wb") as f:
            f.truncate(BIG)
        self.app.do("call", name="roomView", method="importFiles", arg=["file://" + path])

    def wait_exit(self, started):
        try:
            self.app.proc.wait(QUIT_BOUND + EXIT_SLACK + LONG)
        except subprocess.TimeoutExpired:
            self.fail("the application did not quit")
        return time.monotonic() - started

    def test_close_request_while_a_member_receives_a_file(self):
        self.open_room_with_a_member()
        self.send_big_file()
        reader = SlowReader(self.peer)
        reader.start()
        deadline = time.monotonic() + LONG
        while sum(t == 0x21 for t, _ in reader.frames) < 20:
            self.assertLess(time.monotonic(), deadline, "the file does not start")
            time.sleep(0.05)

        started = time.monotonic()
        request_close(self.x.display, window_id(self.x.display))
        took = self.wait_exit(started)
        reader.join(LONG)
        print("quit took %.2f s with a file under way" % took)
        chunks = sum(t == 0x21 for t, _ in reader.frames)
        self.assertLess(chunks * 65536, BIG, "the file finished before the quit")
        last_type, last = reader.frames[-1]
        self.assertEqual(0x64, last_type, "no goodbye: %r" % [t for t, _ in reader.frames[-5:]])
        bye = json.loads(last)
        self.assertTrue(bye["closingRoom"])
        self.assertEqual("end of stream", reader.ending)
        self.assertLess(took, QUIT_BOUND + EXIT_SLACK)

    def test_ctrl_q_with_a_member_that_stopped_reading(self):
        room = self.open_room_with_a_member()
        stalled = self.peer
        # A second member that keeps reading.
        self.peer = None
        invite = json.loads(self.app.do("state")["invite"])
        reading = Peer(invite["port"])
        reading.join(base64.b64decode(invite["pk"]), name="Tab S9")
        reading.read_record(0x61)
        self.app.wait(lambda s: s["others"] == 2, "both members in the room")
        self.peer = reading
        self.send_big_file()
        reader = SlowReader(reading, pace=0)
        reader.start()
        time.sleep(1)  # the stalled member's buffers fill up

        keys = XKeys(self.x.display)
        try:
            keys.focus(window_id(self.x.display))
            time.sleep(0.3)
            started = time.monotonic()
            keys.press("Control_L", "q")
            took = self.wait_exit(started)
        finally:
            keys.close()
            stalled.close()
        reader.join(LONG)
        print("quit took %.2f s with a member that stopped reading" % took)
        self.assertLess(took, QUIT_BOUND + EXIT_SLACK)
        self.assertGreaterEqual(took, QUIT_BOUND - 0.2)  # it waited for the stalled member
        types = [t for t, _ in reader.frames]
        self.assertIn(0x64, types)
        self.assertTrue(json.loads(reader.frames[types.index(0x64)][1])["closingRoom"])
        self.assertEqual(room, json.loads(reader.frames[types.index(0x64)][1])["roomId"])

    def test_ctrl_q_opens_no_new_room(self):
        """The member keeps its side open, so the quit waits out its bound; meanwhile nothing answers on the
        room port for a new room."""
        room = self.open_room_with_a_member()
        watch = PortWatch()
        keys = XKeys(self.x.display)
        try:
            keys.focus(window_id(self.x.display))
            time.sleep(0.3)
            started = time.monotonic()
            keys.press("Control_L", "q")
            watch.start()
            took = self.wait_exit(started)
        finally:
            keys.close()
            watch.stop()
        print("quit took %.2f s; %d knocks on the room port" % (took, watch.knocks))
        self.assertGreater(watch.knocks, 3)
        self.assertEqual([], [r for r in watch.challenges if r != room], "a new room answered")
        self.assertLess(took, QUIT_BOUND + EXIT_SLACK)



if __name__ == "__main__":
    unittest.main(verbosity=2)
