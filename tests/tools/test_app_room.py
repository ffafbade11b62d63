"""The room screen end to end under Xvfb: the application's window (app-harness, the same window the
executable makes) with a raw-socket peer admitted over 127.0.0.1 with the invite read from the QR code
on screen; texts and files both ways, and a 7 MiB text that must not freeze the window. Then the
real executable reaching the room phase from the keyboard.

TL_SCREENSHOT_DIR names a folder to keep pictures of the room screen in."""

import base64
import ctypes
import json
import os
import queue
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import uuid

from roomharness import LONG, Peer, frame, record
from test_room_files import file_frames, read_file

HARNESS = os.environ.get("APP_HARNESS", "app-harness")
BINARY = os.environ.get("APP_BINARY", "tandemleaf-velmoray")
SHOTS = os.environ.get("TL_SCREENSHOT_DIR", "")
START, ROOM = 1, 2  # the root view's phases
TEXT, FILE = 0, 1  # kinds of conversation entries
COMPLETED = 1
SHOWN_TEXT = 5000  # characters of a text its bubble shows before the ellipsis
# Xvfb has no GPU: the software renderer is far quicker there than GL drawn by the CPU.
# Scale 1: the room card then reads its QR code off a screen with the fewest pixels a module.
GUI_ENV = {"QT_QPA_PLATFORM": "xcb", "QT_QUICK_BACKEND": "software", "QT_SCALE_FACTOR": "1"}


def set_address(change, value):
    """Adds or deletes an address of the test namespace's tl0."""
    subprocess.run(["ip", "addr", change, value + "/24", "dev", "tl0"], check=True, timeout=30)


def restore_address():
    """tl0 back to the one address the namespace starts with."""
    subprocess.run(["ip", "addr", "flush", "dev", "tl0"], check=True, timeout=30)
    set_address("add", "192.0.2.10")


class Xvfb:
    """A private X server on a display number of its own.

    Each test runs in a network namespace of its own, where every abstract X socket is free, so Xvfb's own
    search (-displayfd alone) gives every test running beside it display 0: they then share the socket file in
    /tmp/.X11-unix and the keymap file the server compiles, a server fails to start or a client hangs. The
    lock file in /tmp claims the number for the whole machine, as the X servers themselves do."""

    def __init__(self, timeout=60):
        self.lock = None
        first = 100 + os.getpid() % 800
        for n in list(range(first, 900)) + list(range(100, first)):
            try:
                fd = os.open("/tmp/.X%d-lock" % n, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
            except FileExistsError:
                continue  # held, or left behind by a killed run: never taken over
            os.write(fd, b"%10d\n" % os.getpid())
            os.close(fd)
            self.lock, self.display = "/tmp/.X%d-lock" % n, ":%d" % n
            break
        assert self.lock, "no free X display number"
        self.log = tempfile.TemporaryFile()
        read, write = os.pipe()
        # -displayfd with a number only tells when the server is ready; the lock above is ours. -noreset: a window
        # started after another one closed finds the server up, not resetting.
        self.proc = subprocess.Popen(["Xvfb", self.display, "-displayfd", str(write), "-screen", "0", "2048x1800x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                     stderr=self.log)
        os.close(write)
        with os.fdopen(read, "rb") as f:
            ready = select.select([f], [], [], timeout)[0] and f.readline().strip()
        if ready != self.display[1:].encode():
            self.log.seek(0)
            said = self.log.read()[-2000:].decode(errors="replace")
            how = "no answer in %d s" % timeout if self.proc.poll() is None else "exited with %d" % self.proc.returncode
            self.close()
            raise AssertionError("Xvfb did not start on %s (%s): %s" % (self.display, how, said))

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        os.unlink(self.lock)


class XKeys:
    """Real key presses through the X server (XTEST), sent to one focused window."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        assert self.dpy, "no X display"

    def focus(self, window_id):
        self.x11.XSetInputFocus(self.dpy, window_id, 2, 0)  # RevertToParent, CurrentTime
        self.x11.XFlush(self.dpy)

    def press(self, *keysyms):
        codes = [self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(k.encode())) for k in keysyms]
        for c in codes:
            self.xtst.XTestFakeKeyEvent(self.dpy, c, 1, 0)
        for c in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.dpy, c, 0, 0)
        self.x11.XFlush(self.dpy)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


class App:
    """app-harness: JSON commands in, answers out."""

    def __init__(self, display, home, scale=GUI_ENV["QT_SCALE_FACTOR"]):
        env = dict(os.environ, DISPLAY=display, HOME=home, **dict(GUI_ENV, QT_SCALE_FACTOR=scale),
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"))
        self.proc = subprocess.Popen([HARNESS], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.lines = queue.Queue()
        self.serial = 0
        threading.Thread(target=self._read, daemon=True).start()
        try:
            self.next_line(LONG)  # ready
        except BaseException:
            self.proc.kill()
            self.proc.wait()
            raise

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(json.loads(raw))
        self.lines.put(None)

    def next_line(self, timeout):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("the application did not answer within %.0f s" % timeout) from None
        if line is None:
            raise AssertionError("the application exited with %s" % self.proc.wait())
        return line

    def __call__(self, cmd, timeout=LONG, **args):
        """Sends a command; returns its answer and how long it took."""
        self.serial += 1
        started = time.monotonic()
        self.proc.stdin.write((json.dumps(dict(args, cmd=cmd, id=self.serial)) + "\n").encode())
        self.proc.stdin.flush()
        while True:
            answer = self.next_line(max(0.01, started + timeout - time.monotonic()))
            if answer.get("id") == self.serial:
                return answer, time.monotonic() - started

    def do(self, cmd, **args):
        answer, _ = self(cmd, **args)
        assert answer["ok"], (cmd, args, answer)
        return answer

    def wait(self, predicate, what, timeout=LONG):
        deadline = time.monotonic() + timeout
        while True:
            state = self.do("state")
            if predicate(state):
                return state
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s: %s" % (what, json.dumps(state)[:2000]))
            time.sleep(0.1)

    def wait_shown(self, text, timeout=LONG):
        """Waits until a visible text item shows exactly this text."""
        deadline = time.monotonic() + timeout
        while not any(t["text"] == text for t in self.do("texts")["texts"]):
            if time.monotonic() > deadline:
                raise AssertionError("%r is not shown" % text)
            time.sleep(0.1)

    def close(self):
        if self.proc.poll() is None:
            try:
                self("quit", timeout=10)
                self.proc.wait(10)
            except Exception:
                self.proc.kill()
                self.proc.wait()


def decode_qr(path):
    out = subprocess.run(["zbarimg", "--raw", "-q", path], capture_output=True, timeout=30)
    return out.stdout.decode().strip()


class RoomScreenTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="app-room-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.x = Xvfb()
        self.peer = None

    def tearDown(self):
        if self.peer:
            self.peer.close()
        self.x.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def shot(self, app, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            app.do("grab", path=os.path.join(SHOTS, name + ".png"))

    def admit_peer(self, app):
        """Reads the invite from the QR code on screen; the peer proves its key over 127.0.0.1."""
        app.do("click", name="showInviteCodeButton")
        picture = os.path.join(self.tmp, "invite.png")
        code = ""
        deadline = time.monotonic() + LONG
        # The picture may hold the code twice, or two codes while the card changes: wait for one.
        while len(set(code.splitlines())) != 1 and time.monotonic() < deadline:
            time.sleep(0.5)  # the card slides in
            app.do("grab", path=picture)
            code = decode_qr(picture)
        code = code.splitlines()[0] if code else code
        self.assertTrue(code, "no QR code on screen")
        invite = json.loads(code)
        self.assertEqual(("192.0.2.10", 9898), (invite["host"], invite["port"]))
        self.peer = Peer(invite["port"])
        hello = self.peer.join(base64.b64decode(invite["pk"]), name="Pixel 8",
                               participant_id="AAAAAAAA-0000-0000-0000-000000000001")
        roster = self.peer.read_record(0x61)
        self.assertEqual(2, len(roster["participants"]))
        app.wait(lambda s: s["others"] == 1, "the peer in the room")
        return hello["roomId"]

    def peer_text(self, room, text):
        return record(0x62, {"v": 1, "roomId": room, "messageId": str(uuid.uuid4()).upper(),
                             "senderId": "AAAAAAAA-0000-0000-0000-000000000001", "senderName": "Pixel 8",
                             "text": text, "sentAtMillis": int(time.time() * 1000)})

    def peer_file_meta(self, room, name, size):
        return record(0x63, {"v": 1, "roomId": room, "fileId": str(uuid.uuid4()).upper(),
                             "senderId": "AAAAAAAA-0000-0000-0000-000000000001", "senderName": "Pixel 8",
                             "name": name, "size": size})

    def test_room_with_a_peer(self):
        app = App(self.x.display, self.home)
        try:
            app.wait(lambda s: s["phase"] == START, "the start screen")
            app.wait_shown("Open Room")
            app.do("keys", sequence="Ctrl+O")
            app.wait(lambda s: s["phase"] == ROOM and s["live"], "the room screen")
            app.wait_shown("Waiting for devices…")
            room = self.admit_peer(app)

            # Texts both ways: the peer's is shown, the one typed into the field reaches the peer.
            self.peer.send(self.peer_text(room, "Hello from the phone"))
            app.wait(lambda s: any(m["text"] == "Hello from the phone" for m in s["messages"]), "the peer's text")
            app.wait_shown("Hello from the phone")
            app.do("click", name="messageField")
            app.do("keys", text="Hi from the desk")
            app.do("keys", sequence="Return")
            got = self.peer.read_record(0x62)
            self.assertEqual("Hi from the desk", got["text"])
            app.wait_shown("Hi from the desk")

            # A long pasted draft, many lines with emoji and Hebrew, goes out whole and is kept whole.
            pasted = "Pasted notes " + "x" * 300 + "\n" + "\n".join(
                "%d 😀 שלום עולם%s" % (i, " words" * (i % 7)) for i in range(2300))
            app.do("paste", text=pasted)
            app.do("keys", sequence="Return")
            got = self.peer.read_record(0x62)
            self.assertEqual(len(pasted.encode()), len(got["text"].encode()))
            self.assertEqual(pasted, got["text"])
            units = len(pasted.encode("utf-16-le")) // 2
            state = app.wait(lambda s: any(m["text"] == pasted[:200] for m in s["messages"]), "the pasted text")
            self.assertEqual([units], [m["textLength"] for m in state["messages"] if m["text"] == pasted[:200]])
            app.wait_shown(pasted[:300])

            # A file each way: the peer's lands in the received-files folder, the desk's reaches the peer.
            data = os.urandom(300_000)
            self.peer.send(self.peer_file_meta(room, "holiday.jpg", len(data)) + file_frames("holiday.jpg", data))
            state = app.wait(lambda s: any(m["kind"] == FILE and m["fileState"] == COMPLETED for m in s["messages"]),
                             "the peer's file")
            received = os.path.join(self.home, "Downloads", "Brevalune", "holiday.jpg")
            self.assertEqual([received], [m["localPath"] for m in state["messages"] if m["kind"] == FILE])
            with open(received, "rb") as f:
                self.assertEqual(data, f.read())
            app.wait_shown("holiday.jpg")
            mine = os.path.join(self.tmp, "Quarterly report.pdf")
            sent = os.urandom(200_000)
            with open(mine, "wb") as f:
                f.write(sent)
            app.do("call", name="roomView", method="importFiles", arg=["file://" + mine])
            meta, name, size, got = read_file(self.peer)
            self.assertEqual(("Quarterly report.pdf", len(sent), sent), (name, size, got))
            app.wait(lambda s: sum(m["kind"] == FILE and m["fileState"] == COMPLETED for m in s["messages"]) == 2,
                     "the desk's file completed")

            # A file on its way, in both appearances, when pictures are asked for; then it completes.
            if SHOTS:
                part = os.urandom(4_800_000)
                name = "Screen Recording 2026-12-17 at 09.41.12 (final version).mov"
                frames = file_frames(name, part)
                cut = 5 + 4 + len(name.encode()) + 8 + 30 * (5 + 65536)  # whole frames, about 40 %
                self.peer.send(self.peer_file_meta(room, name, len(part)) + frames[:cut])
                app.wait(lambda s: any(m["fileName"] == name for m in s["messages"]), "a file in progress")
                time.sleep(1)
                for look in ("light", "dark"):
                    app.do("appearance", value=look)
                    time.sleep(0.5)
                    self.shot(app, "e2e-room-" + look)
                app.do("appearance", value="system")
                self.peer.send(frames[cut:])
                app.wait(lambda s: sum(m["kind"] == FILE and m["fileState"] == COMPLETED for m in s["messages"]) == 3,
                         "the third file completed")

            # A text as long as a peer may send: the conversation keeps it whole, its bubble shows it cut
            # with an ellipsis, and the window keeps answering while it arrives and is laid out.
            big = ("The quick brown fox jumps over the lazy dog. " * 170000)[:7 * 1024 * 1024]
            sender = threading.Thread(target=self.peer.send, args=(self.peer_text(room, big),))
            slowest = 0.0
            sender.start()
            shown_at = None
            deadline = time.monotonic() + LONG
            while time.monotonic() < deadline:
                answer, took = app("texts")
                slowest = max(slowest, took)
                if any(t["text"] == big[:300] for t in answer["texts"]):
                    shown_at = shown_at or time.monotonic()
                    if time.monotonic() - shown_at > 2:
                        break
                _, took = app("ping")
                slowest = max(slowest, took)
                time.sleep(0.05)
            sender.join()
            self.assertIsNotNone(shown_at, "the long text is not shown")
            shown = [t for t in app.do("texts")["texts"] if t["text"] == big[:300]]
            self.assertEqual([SHOWN_TEXT + 1], [t["length"] for t in shown])
            stored = [m for m in app.do("state")["messages"] if m["text"] == big[:200]]
            self.assertEqual([len(big)], [m["textLength"] for m in stored])
            grabbed = app.do("grab", path=os.path.join(self.tmp, "long.png"))
            print("slowest answer while the long text came in: %.2f s; a frame after it: %d ms"
                  % (slowest, grabbed["ms"]))
            self.assertLess(slowest, 2.0)
            self.assertLess(grabbed["ms"], 2000)
            # And the room still works after it.
            self.peer.send(self.peer_text(room, "still here"))
            app.wait(lambda s: any(m["text"] == "still here" for m in s["messages"]), "a text after the long one")
        finally:
            app.close()

    def code_on_screen(self, app):
        """The invite read from the QR code on screen, once the picture holds a single code."""
        picture = os.path.join(self.tmp, "invite.png")
        deadline = time.monotonic() + LONG
        while time.monotonic() < deadline:
            app.do("grab", path=picture)
            codes = set(decode_qr(picture).splitlines())
            if len(codes) == 1:
                return json.loads(codes.pop())
            time.sleep(0.2)
        raise AssertionError("no QR code on screen")

    def test_invite_card_without_an_address(self):
        """The host's last address goes: the card says there is no network, with no code to scan and no
        address to copy. An address that comes back is in the code at the next address check, 3 s apart."""
        app = App(self.x.display, self.home)
        self.addCleanup(restore_address)
        try:
            app.wait(lambda s: s["phase"] == START, "the start screen")
            app.wait_shown("Open Room")
            app.do("keys", sequence="Ctrl+O")
            app.wait(lambda s: s["phase"] == ROOM and s["live"], "the room screen")
            app.wait_shown("Waiting for devices…")
            app.do("click", name="showInviteCodeButton")
            self.assertEqual("192.0.2.10", self.code_on_screen(app)["host"])
            app.wait_shown("192.0.2.10:9898")

            set_address("del", "192.0.2.10")
            gone = time.monotonic()
            app.wait_shown("No code without a network")
            took = time.monotonic() - gone
            picture = os.path.join(self.tmp, "no-address.png")
            app.do("grab", path=picture)
            self.assertEqual("", decode_qr(picture))
            shown = [t["text"] for t in app.do("texts")["texts"]]
            self.assertNotIn("192.0.2.10:9898", shown)
            self.assertNotIn("Try Again", shown)
            self.assertLess(took, 5, "the card still offered the address that was gone")
            for look in ("light", "dark"):
                app.do("appearance", value=look)
                time.sleep(0.5)
                self.shot(app, "e2e-room-no-address-" + look)
            app.do("appearance", value="system")

            set_address("add", "192.0.2.11")
            back = time.monotonic()
            invite = self.code_on_screen(app)
            took = time.monotonic() - back
            self.assertEqual(("192.0.2.11", ["192.0.2.11"]), (invite["host"], invite["hosts"]))
            self.assertLess(took, 5, "the address that came back is not offered at the next check")
            app.wait_shown("192.0.2.11:9898")
        finally:
            app.close()

    def test_real_executable_reaches_the_room_from_the_keyboard(self):
        env = dict(os.environ, DISPLAY=self.x.display, HOME=self.home, **GUI_ENV,
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        # Its log goes to a file: a pipe nobody reads would stop the application once it is full.
        with open(os.path.join(self.tmp, "app.log"), "wb") as log:
            proc = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=log)
        keys = None
        try:
            window = None
            deadline = time.monotonic() + LONG
            while window is None and time.monotonic() < deadline:
                out = subprocess.run(["xwininfo", "-display", self.x.display, "-name", "Tandemleaf: Velmoray"],
                                     capture_output=True, text=True, timeout=30)
                for line in out.stdout.splitlines():
                    if "Window id:" in line and "Map State: IsViewable" in out.stdout:
                        window = int(line.split()[3], 16)
                time.sleep(0.2)
            self.assertIsNotNone(window, "no window")
            time.sleep(3)  # the splash
            before = os.path.join(self.tmp, "start.png")
            if SHOTS:
                os.makedirs(SHOTS, exist_ok=True)
            after = os.path.join(SHOTS or self.tmp, "e2e-executable-room.png")
            subprocess.run(["import", "-display", self.x.display, "-window", "root", before], check=True, timeout=30)
            # The standby room answers before the room opens; Ctrl+O opens it and the room screen shows.
            deadline = time.monotonic() + LONG
            while True:
                try:
                    probe = Peer(9898)
                    break
                except ConnectionRefusedError:
                    self.assertLess(time.monotonic(), deadline, "the standby room does not listen")
                    time.sleep(0.2)
            self.assertEqual(0x60, probe.read_frame()[0])
            probe.close()
            keys = XKeys(self.x.display)
            keys.focus(window)
            time.sleep(0.3)
            keys.press("Control_L", "o")
            time.sleep(2)
            subprocess.run(["import", "-display", self.x.display, "-window", "root", after], check=True, timeout=30)
            with open(before, "rb") as a, open(after, "rb") as b:
                self.assertNotEqual(a.read(), b.read())
            self.assertIsNone(proc.poll())
        finally:
            if keys:
                keys.close()
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)
