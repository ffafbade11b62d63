"""Quitting the application's window under Xvfb while it hosts a room: the window manager's close request,
Ctrl+Q pressed in the focused window, and SIGTERM, SIGINT or SIGHUP sent to the real executable all end the
room as leaving it does. A member that is being sent a large file hears the host close the room (a goodbye, then
the end of the stream) instead of losing the connection, a member that stopped reading does not keep the
application from exiting, nothing new opens while it winds down, a file coming in is not left behind half
written, a second signal ends the application at once, and a folder chooser busy with a large folder does
not hold the exit up."""

import base64
import ctypes
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

import test_app_room as room_e2e
from roomharness import LONG, Peer, record
from test_app_room import App, Xvfb, XKeys, START, ROOM, BINARY, GUI_ENV, decode_qr
from test_room_files import file_frames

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
    """The application's window on screen; another of its windows may bear the same name unmapped."""
    deadline = time.monotonic() + LONG
    while time.monotonic() < deadline:
        tree = subprocess.run(["xwininfo", "-display", display, "-root", "-children"],
                              capture_output=True, text=True, timeout=30).stdout
        for line in tree.splitlines():
            if '"Tandemleaf: Velmoray"' in line:
                window = line.split()[0]
                out = subprocess.run(["xwininfo", "-display", display, "-id", window],
                                     capture_output=True, text=True, timeout=30)
                if "Map State: IsViewable" in out.stdout:
                    return int(window, 16)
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
        if self.ident is not None:
            self.join(LONG)


class Executable:
    """The real executable under Xvfb, driven from the keyboard."""

    def __init__(self, display, home):
        self.display, self.home = display, home
        env = dict(os.environ, DISPLAY=display, HOME=home, **GUI_ENV, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
        self.proc = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.received = os.path.join(home, "Downloads", "Brevalune")

    def invite(self, picture):
        """The standby room's invite, from the QR code the start screen shows on its "QR Code" tab."""
        window = window_id(self.display)
        deadline = time.monotonic() + LONG
        while True:  # the standby room answers once the start screen is up
            try:
                Peer(9898, timeout=1).close()
                break
            except OSError:
                self.assert_running()
                assert time.monotonic() < deadline, "the standby room does not listen"
                time.sleep(0.2)
        keys = XKeys(self.display)
        try:
            keys.focus(window)
            time.sleep(0.3)
            # The settings button, the support menu, then the invite card's "QR Code" tab.
            for _ in range(3):
                keys.press("Tab")
            keys.press("space")
        finally:
            keys.close()
        code = ""
        while not code and time.monotonic() < deadline:
            time.sleep(0.5)  # the card cross-fades
            subprocess.run(["import", "-display", self.display, "-window", "root", picture], check=True, timeout=30)
            code = decode_qr(picture)
        assert code, "no QR code on screen"
        return json.loads(code)

    def assert_running(self):
        assert self.proc.poll() is None, "the application exited with %s" % self.proc.returncode

    def partials(self):
        """Hidden files of files still coming in."""
        try:
            return [n for n in os.listdir(self.received) if n.startswith(".incoming-")]
        except FileNotFoundError:
            return []

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class QuitTest(unittest.TestCase):
    admit_peer = room_e2e.RoomScreenTest.admit_peer

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="app-quit-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.x = Xvfb()
        self.peer = None
        self.app = None
        self.shm = None

    def tearDown(self):
        if self.app:
            self.app.close()
        if self.peer:
            self.peer.close()
        self.x.close()
        shutil.rmtree(self.tmp, ignore_errors=True)
        if self.shm:
            shutil.rmtree(self.shm, ignore_errors=True)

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

    def ctrl_q(self, then=lambda: None):
        """Presses Ctrl+Q in the focused window, then calls `then`; returns how long the application took to exit."""
        keys = XKeys(self.x.display)
        try:
            keys.focus(window_id(self.x.display))
            time.sleep(0.3)
            started = time.monotonic()
            keys.press("Control_L", "q")
            then()
            return self.wait_exit(started)
        finally:
            keys.close()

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

        try:
            took = self.ctrl_q()
        finally:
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
        try:
            took = self.ctrl_q(then=watch.start)
        finally:
            watch.stop()
        print("quit took %.2f s; %d knocks on the room port" % (took, watch.knocks))
        self.assertGreater(watch.knocks, 3)
        self.assertEqual([], [r for r in watch.challenges if r != room], "a new room answered")
        self.assertLess(took, QUIT_BOUND + EXIT_SLACK)

    def admitted_member(self, exe):
        """A member admitted to the real executable's standby room, which that makes live; and the room id."""
        invite = exe.invite(os.path.join(self.tmp, "invite.png"))
        self.peer = Peer(invite["port"])
        hello = self.peer.join(base64.b64decode(invite["pk"]), name="Pixel 8",
                               participant_id="AAAAAAAA-0000-0000-0000-000000000001")
        self.assertEqual(2, len(self.peer.read_record(0x61)["participants"]))
        return hello["roomId"]

    def goodbye(self, room):
        """Frames until the host's goodbye, which must close the room."""
        while True:
            ftype, payload = self.peer.read_frame(LONG)
            if ftype == 0x64:
                bye = json.loads(payload)
                self.assertEqual((room, True), (bye["roomId"], bye["closingRoom"]))
                return bye

    def test_close_request_while_the_folder_chooser_lists_a_burst(self):
        """The folder chooser is open on a large folder that many new folders come into at once: the window
        still closes and the application exits within its bound."""
        # On a memory file system where there is one: a loaded disk takes a minute to remove this many folders.
        if os.access("/dev/shm", os.W_OK):
            self.shm = tempfile.mkdtemp(prefix="app-quit-", dir="/dev/shm")
            os.symlink(self.shm, os.path.join(self.home, "Downloads"))
        received = os.path.join(self.home, "Downloads", "Brevalune")
        for i in range(20000):
            os.makedirs(os.path.join(received, "%06d" % (i * 2)))
        self.app = App(self.x.display, self.home)
        self.app.wait(lambda s: s["phase"] == START, "the start screen")
        self.app.do("keys", sequence="Ctrl+,")
        self.app.wait_shown("Change…")
        self.app.do("click", name="changeButton")
        self.app.wait_shown("000000")
        # Spread out, as files coming in over a while are, so that the application sees many changes.
        for i in range(4000):
            os.mkdir(os.path.join(received, "%06d" % (i * 2 + 1)))
            time.sleep(0.0005)

        started = time.monotonic()
        request_close(self.x.display, window_id(self.x.display))
        took = self.wait_exit(started)
        print("quit took %.2f s during a burst of new folders" % took)
        self.assertLess(took, QUIT_BOUND + EXIT_SLACK)

    def test_sigterm_with_a_file_coming_in(self):
        """SIGTERM quits as Ctrl+Q does: the member hears the room close, the application exits within its
        bound, and the file the member was sending leaves nothing behind."""
        self.quit_by_signal_with_a_file_coming_in(signal.SIGTERM)

    def test_sighup_with_a_file_coming_in(self):
        """SIGHUP (the terminal closing) quits as SIGTERM does."""
        self.quit_by_signal_with_a_file_coming_in(signal.SIGHUP)

    def quit_by_signal_with_a_file_coming_in(self, sig):
        exe = Executable(self.x.display, self.home)
        try:
            room = self.admitted_member(exe)
            size = 8 * 1024 * 1024
            frames = file_frames("Holiday film.mov", os.urandom(size))
            meta = record(0x63, {"v": 1, "roomId": room, "fileId": "BBBBBBBB-0000-0000-0000-000000000002",
                                 "senderId": "AAAAAAAA-0000-0000-0000-000000000001", "senderName": "Pixel 8",
                                 "name": "Holiday film.mov", "size": size})
            self.peer.send(meta + frames[:len(frames) // 2])
            deadline = time.monotonic() + LONG
            while not exe.partials():
                self.assertLess(time.monotonic(), deadline, "the file does not start")
                time.sleep(0.05)

            started = time.monotonic()
            exe.proc.send_signal(sig)
            self.goodbye(room)
            self.peer.close()  # as a phone does once the room is closed
            try:
                exe.proc.wait(QUIT_BOUND + EXIT_SLACK + LONG)
            except subprocess.TimeoutExpired:
                self.fail("the application did not quit")
            took = time.monotonic() - started
            print("%s: the application quit in %.2f s" % (signal.Signals(sig).name, took))
            self.assertEqual(0, exe.proc.returncode)
            self.assertLess(took, QUIT_BOUND + EXIT_SLACK)
            self.assertEqual([], os.listdir(exe.received))
        finally:
            exe.close()

    def test_second_signal_ends_at_once(self):
        """SIGINT starts the same wind-down; the member keeps its side open, so it would last its whole bound,
        but a SIGTERM meanwhile ends the application there and then."""
        exe = Executable(self.x.display, self.home)
        try:
            room = self.admitted_member(exe)
            exe.proc.send_signal(signal.SIGINT)
            self.goodbye(room)
            exe.assert_running()
            exe.proc.send_signal(signal.SIGTERM)
            try:
                exe.proc.wait(LONG)
            except subprocess.TimeoutExpired:
                self.fail("the second signal did not end the application")
            self.assertEqual(-signal.SIGTERM, exe.proc.returncode)
        finally:
            exe.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
