"""Standby invite, QR code, listener port and the first frame a peer sees. Runs in its own network
namespace, so port 9898 is ours."""

import base64
import json
import os
import re
import socket
import subprocess
import time
import unittest

from roomharness import Harness, Peer, invite_token, run

REQUIRED_KEYS = {"ssid", "password", "host", "port", "sessionId", "room", "u", "hosts", "mac", "ble", "pk",
                 "app", "v", "type", "mode", "token"}


class InviteTest(unittest.TestCase):
    def setUp(self):
        self.harnesses = []

    def tearDown(self):
        for h in self.harnesses:
            h.close()

    def start(self, **kw):
        h = Harness(**kw)
        self.harnesses.append(h)
        return h

    def test_standby_invite_fields_token_and_qr(self):
        # A name with "/" and non-ASCII text shows the escaping and the UTF-8 in the QR payload.
        h = self.start(name="Zoë/Desk", addresses=["192.0.2.10", "172.20.10.3"])
        snap, inv = h.standby_invite()
        text = snap["invite"]
        self.assertTrue(snap["isStandby"])
        self.assertEqual(REQUIRED_KEYS | {"svc"}, set(inv))
        self.assertEqual(("", ""), (inv["ssid"], inv["password"]))
        self.assertEqual("192.0.2.10", inv["host"])
        self.assertEqual(9898, inv["port"])
        self.assertEqual(snap["roomId"], inv["sessionId"])
        self.assertRegex(inv["sessionId"], r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
        self.assertEqual("Zoë/Desk " + snap["roomId"][:4], inv["svc"])
        self.assertIs(True, inv["room"])
        self.assertEqual(2, inv["u"])
        self.assertEqual(["192.0.2.10", "172.20.10.3"], inv["hosts"])
        self.assertEqual("Zoë/Desk", inv["mac"])
        self.assertIs(False, inv["ble"])
        self.assertEqual(16, len(base64.b64decode(inv["pk"], validate=True)))
        self.assertEqual("com.example.myapplication", inv["app"])
        self.assertEqual(1, inv["v"])
        self.assertEqual(("wifi", "wifi"), (inv["type"], inv["mode"]))
        self.assertEqual(invite_token("192.0.2.10", 9898), inv["token"])
        self.assertNotIn("hotspot", inv)
        # Every "/" is written as "\/", and the text is compact.
        self.assertIsNone(re.search(r'(?<!\\)/', text), text)
        self.assertIn('Zoë\\/Desk', text)
        self.assertNotIn(" ,", text)
        self.assertNotIn('": ', text)

        png = os.path.join(h.workdir, "invite.png")
        h.send(cmd="qr", path=png)
        ev = h.wait_event("qr")
        self.assertEqual((420, 420), (ev["width"], ev["height"]))
        decoded = subprocess.run(["zbarimg", "--raw", "-q", "-Sbinary", png], capture_output=True, check=True).stdout
        if decoded.endswith(b"\n") and not text.endswith("\n"):
            decoded = decoded[:-1]
        self.assertEqual(text.encode("utf-8"), decoded)

        # Standby again changes nothing: same room.
        h.send(cmd="standby")
        h.send(cmd="snapshot")
        again = h.wait(lambda s: True)
        self.assertEqual(snap["roomId"], again["roomId"])

    def test_busy_port_moves_invite_and_stale_retry_does_nothing(self):
        blocker = socket.socket()
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("0.0.0.0", 9898))
        blocker.listen()
        try:
            h = self.start()
            first, inv = h.standby_invite()
            # The 9898 invite comes first; after the retries the listener takes another port.
            self.assertEqual(9898, inv["port"])
            moved = h.wait(lambda s: s["invite"] and json.loads(s["invite"])["port"] != 9898, what="new port")
            port = json.loads(moved["invite"])["port"]
            self.assertEqual(invite_token("192.0.2.10", port), json.loads(moved["invite"])["token"])
            self.assertEqual(first["roomId"], moved["roomId"])
            peer = Peer(port)
            self.assertEqual(0x60, peer.read_frame()[0])
            peer.close()

            # A live room left while its retries are pending: nothing comes back to life.
            h.send(cmd="open")  # goes live
            h.wait(lambda s: s["state"] == "hosting" and not s["isStandby"])
            h2 = self.start()
            h2.send(cmd="open")
            h2.wait(lambda s: s["state"] == "hosting" and s["invite"])
            h2.send(cmd="leave")
            h2.wait(lambda s: s["state"] == "idle")
            time.sleep(3.5)  # well past eight 250 ms retries
            h2.send(cmd="snapshot")
            after = h2.wait(lambda s: True)
            self.assertEqual(("idle", "", ""), (after["state"], after["invite"], after["roomId"]))
        finally:
            blocker.close()

    def test_no_free_port_at_all(self):
        # This namespace hands out a single port for port 0, and it is taken, as is 9898.
        range_path = "/proc/sys/net/ipv4/ip_local_port_range"
        with open(range_path) as f:
            saved = f.read()
        blockers = []
        try:
            for port in (9898, 40000):
                b = socket.socket()
                b.bind(("0.0.0.0", port))
                b.listen()
                blockers.append(b)
            with open(range_path, "w") as f:
                f.write("40000 40000")
            h = self.start()
            h.send(cmd="open")
            snap = h.wait(lambda s: s["state"] == "failed", what="failure")
            self.assertEqual("Couldn’t open the room: no network port is free. Quit other copies of Tandemleaf "
                             "and try again.", snap["failure"])
        finally:
            with open(range_path, "w") as f:
                f.write(saved)
            for b in blockers:
                b.close()

    def test_peer_receives_challenge_hello_first(self):
        h = self.start(name="Host Desk")
        snap, inv = h.standby_invite()
        challenges = set()
        for _ in range(2):
            peer = Peer(9898)
            hello = peer.read_record(0x60)
            self.assertEqual(snap["roomId"], hello["roomId"])
            self.assertEqual("Host Desk", hello["displayName"])
            self.assertEqual("macos", hello["platform"])
            self.assertIs(True, hello["isHost"])
            self.assertEqual(1, hello["v"])
            self.assertEqual(16, len(base64.b64decode(hello["challenge"], validate=True)))
            self.assertEqual(24, len(hello["challenge"]))
            challenges.add(hello["challenge"])
            peer.close()
        self.assertEqual(2, len(challenges))


if __name__ == "__main__":
    run()
