"""The start screen end to end under Xvfb: in the application's window (app-harness, the same window the
executable makes) the QR Code tab shows a code that zbarimg reads back as the room's own invite, on 1x and
2x screens, in both appearances; a raw-socket peer that joins with that invite over 127.0.0.1 is admitted and
the window turns to the room.

TL_SCREENSHOT_DIR names a folder to keep pictures of the QR Code tab in."""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from roomharness import LONG, Peer
from test_app_room import App, Xvfb, restore_address, set_address

SHOTS = os.environ.get("TL_SCREENSHOT_DIR", "")
START, ROOM = 1, 2  # the root view's phases


def decode_bytes(path):
    """The code's bytes exactly as encoded (zbarimg adds one line break)."""
    out = subprocess.run(["zbarimg", "--raw", "-q", "-Sbinary", path], capture_output=True, timeout=30).stdout
    return out[:-1] if out.endswith(b"\n") else out


class StartScreenTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="app-start-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.x = Xvfb()
        self.peer = None

    def tearDown(self):
        if self.peer:
            self.peer.close()
        self.x.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def code_on_screen(self, app, look):
        """The code read from the window's picture once the given appearance is shown."""
        picture = os.path.join(self.tmp, "start-qr-%s.png" % look)
        deadline = time.monotonic() + LONG
        while True:
            time.sleep(0.5)  # the pane fades in; the appearance follows on the next frame
            app.do("grab", path=picture)
            code = decode_bytes(picture)
            if code or time.monotonic() > deadline:
                break
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            shutil.copy(picture, SHOTS)
        return code

    def modules_on_screen(self, app):
        """Pixels a module as drawn and as measured on screen, once they agree (the pane may still be scaling in)."""
        deadline = time.monotonic() + LONG
        while True:
            modules = app.do("qrModules")
            if modules["measured"] == modules["drawn"] or time.monotonic() > deadline:
                return modules
            time.sleep(0.2)

    def show_code(self, app, scale):
        """The QR Code tab's code reads back as the invite in both appearances."""
        state = app.wait(lambda s: s["phase"] == START and s["invite"], "the standby room's invite")
        app.do("click", name="qrTab")
        for look in ("light", "dark"):
            app.do("appearance", value=look)
            self.assertEqual(state["invite"].encode(), self.code_on_screen(app, look + "-" + scale), look + " " + scale)
            modules = self.modules_on_screen(app)
            self.assertEqual(float(scale), modules["ratio"])
            self.assertGreaterEqual(modules["drawn"], 2, look + " " + scale)
            self.assertEqual(modules["drawn"], modules["measured"], look + " " + scale)
        return state

    def test_scanned_code_admits_a_peer_and_opens_the_room(self):
        # First on 1x, 1.25x and 1.5x screens, then on a 2x one where the peer joins.
        for scale in ("1", "1.25", "1.5"):
            app = App(self.x.display, self.home, scale=scale)
            try:
                self.show_code(app, scale)
            finally:
                app.close()
        app = App(self.x.display, self.home, scale="2")
        try:
            state = self.show_code(app, "2")
            invite = json.loads(state["invite"])
            self.assertEqual(("192.0.2.10", 9898), (invite["host"], invite["port"]))

            self.peer = Peer(invite["port"])
            hello = self.peer.join(base64.b64decode(invite["pk"]), name="Pixel 8",
                                   participant_id="AAAAAAAA-0000-0000-0000-000000000001")
            self.assertEqual(invite["sessionId"], hello["roomId"])
            roster = self.peer.read_record(0x61)
            self.assertEqual("Pixel 8", roster["participants"][-1]["name"])
            app.wait(lambda s: s["phase"] == ROOM and s["live"] and s["others"] == 1, "the room with the peer")
        finally:
            app.close()

    def test_code_card_without_an_address(self):
        """The standby room's last address goes: the card says there is no network, with no code to scan and
        no address to copy. An address that comes back is in the code at the next address check, 3 s apart."""
        app = App(self.x.display, self.home)
        self.addCleanup(restore_address)
        try:
            self.show_code(app, "1")
            app.wait_shown("192.0.2.10:9898")

            set_address("del", "192.0.2.10")
            gone = time.monotonic()
            app.wait_shown("No code without a network")
            took = time.monotonic() - gone
            picture = os.path.join(self.tmp, "start-no-address.png")
            app.do("grab", path=picture)
            self.assertEqual(b"", decode_bytes(picture))
            self.assertNotIn("192.0.2.10:9898", [t["text"] for t in app.do("texts")["texts"]])
            self.assertLess(took, 5, "the card still offered the address that was gone")
            if SHOTS:
                shutil.copy(picture, SHOTS)

            set_address("add", "192.0.2.11")
            back = time.monotonic()
            code = self.code_on_screen(app, "address-back")
            took = time.monotonic() - back
            invite = json.loads(code)
            self.assertEqual(("192.0.2.11", ["192.0.2.11"]), (invite["host"], invite["hosts"]))
            self.assertLess(took, 5, "the address that came back is not offered at the next check")
            app.wait_shown("192.0.2.11:9898")
        finally:
            app.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
