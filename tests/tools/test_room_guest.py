"""A room-harness joining as a guest: another room-harness (desktop to desktop) and a raw-socket host."""

import base64
import hashlib
import json
import os
import socket
import struct
import time
import unittest

from roomharness import Harness, Peer, drain, frame, record, room_proof, run
from test_room_admission import plain_hello


class RawHost:
    """A listening socket on 127.0.0.1 playing the host."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen()
        self.port = self.server.getsockname()[1]

    def accept(self):
        self.server.settimeout(20)
        conn, _ = self.server.accept()
        p = Peer.__new__(Peer)
        p.sock, p.buf = conn, b""
        return p

    def close(self):
        self.server.close()


class GuestTest(unittest.TestCase):
    def setUp(self):
        self.closers = []

    def tearDown(self):
        for c in reversed(self.closers):
            c.close()

    def harness(self, name):
        h = Harness(name=name)
        self.closers.append(h)
        return h

    def desk_pair(self):
        host = self.harness("Host Desk")
        snap, inv = host.standby_invite()
        guest = self.harness("Guest Desk")
        inv["host"] = "127.0.0.1"  # the listener takes every address; tests stay on loopback
        guest.send(cmd="join", invite=inv)
        guest.wait(lambda s: s["state"] == "joined")
        host.wait(lambda s: len(s["participants"]) == 2)
        return host, guest, snap["roomId"]

    def test_desktop_joins_desktop_and_exchanges_texts_and_files(self):
        host, guest, room = self.desk_pair()
        hs = host.wait(lambda s: s["messages"])
        self.assertFalse(hs["isStandby"])
        self.assertEqual("Guest Desk joined the room", hs["messages"][0]["text"])
        gs = guest.wait(lambda s: len(s["participants"]) == 2)
        self.assertEqual(hs["participants"], gs["participants"])  # the host's roster, exactly
        self.assertEqual(room, gs["roomId"])
        self.assertFalse(gs["isHost"])

        guest.send(cmd="text", text="hello host")
        host.wait(lambda s: any(m["text"] == "hello host" and m["senderName"] == "Guest Desk" for m in s["messages"]))
        host.send(cmd="text", text="hello guest")
        guest.wait(lambda s: any(m["text"] == "hello guest" and m["senderName"] == "Host Desk" for m in s["messages"]))

        data = os.urandom(300_000)
        path = os.path.join(guest.workdir, "from guest.bin")
        with open(path, "wb") as f:
            f.write(data)
        guest.send(cmd="files", paths=[path])
        done = host.wait(lambda s: any(m.get("fileState") == "completed" and not m["isOutgoing"] for m in s["messages"]),
                         what="file at the host")
        entry = [m for m in done["messages"] if m["kind"] == "file" and not m["isOutgoing"]][0]
        self.assertEqual(("from guest.bin", len(data), len(data), "Guest Desk"),
                         (entry["fileName"], entry["size"], entry["transferred"], entry["senderName"]))
        with open(entry["localPath"], "rb") as f:
            self.assertEqual(data, f.read())
        guest.wait(lambda s: any(m.get("fileState") == "completed" and m["isOutgoing"] for m in s["messages"]))

        path2 = os.path.join(host.workdir, "from host.txt")
        with open(path2, "wb") as f:
            f.write(b"host file")
        host.send(cmd="files", paths=[path2])
        got = guest.wait(lambda s: any(m.get("fileState") == "completed" and not m["isOutgoing"] for m in s["messages"]))
        entry = [m for m in got["messages"] if m["kind"] == "file" and not m["isOutgoing"]][0]
        self.assertEqual(("from host.txt", "Host Desk"), (entry["fileName"], entry["senderName"]))
        with open(entry["localPath"], "rb") as f:
            self.assertEqual(b"host file", f.read())

        # The guest leaves: one goodbye that does not close the room.
        guest.send(cmd="leave")
        guest.wait(lambda s: s["state"] == "idle")
        hs = host.wait(lambda s: len(s["participants"]) == 1)
        self.assertEqual("Guest Desk left the room", hs["messages"][-1]["text"])
        self.assertEqual("hosting", hs["state"])

    def test_host_closing_the_room(self):
        host, guest, room = self.desk_pair()
        host.send(cmd="leave")
        gs = guest.wait(lambda s: s["state"] == "failed")
        self.assertEqual("Host Desk closed the room", gs["failure"])
        self.assertEqual("Host Desk closed the room", gs["messages"][-1]["text"])
        guest.settle(0.5)
        self.assertEqual("Host Desk closed the room", guest.last["failure"])  # the end adds nothing

    def test_raw_host_goodbyes_and_drops(self):
        raw = RawHost()
        self.closers.append(raw)
        guest = self.harness("Guest Desk")
        key = bytes(range(16))
        guest.send(cmd="join", invite={"ssid": "", "password": "", "host": "127.0.0.1", "port": raw.port,
                                       "sessionId": "INVITE-ROOM", "pk": base64.b64encode(key).decode()})
        conn = raw.accept()
        hello = conn.read_record(0x60)
        self.assertEqual(("INVITE-ROOM", "Guest Desk", "macos", False), (hello["roomId"], hello["displayName"],
                                                                          hello["platform"], hello["isHost"]))
        self.assertNotIn("challenge", hello)
        self.assertEqual("joined", guest.wait(lambda s: s["state"] == "joined")["state"])
        # Each challenge is answered over the hello's room id.
        for challenge in ("c1", "c2"):
            conn.send(record(0x60, {"v": 1, "roomId": "HOST-ROOM", "participantId": "H", "displayName": "Phone",
                                    "platform": "android", "isHost": True, "challenge": challenge}))
            auth = conn.read_record(0x65)
            self.assertEqual({"v": 1, "roomId": "HOST-ROOM", "proof": room_proof(key, "HOST-ROOM", challenge)}, auth)
        self.assertEqual("INVITE-ROOM", guest.settle()["roomId"])
        roster = {"v": 1, "roomId": "HOST-ROOM", "participants": [
            {"id": "H", "name": "Phone", "platform": "android", "isHost": True, "joinedAtMillis": 5},
            {"id": "G", "name": "Someone", "platform": "macos", "isHost": False, "joinedAtMillis": 7},
            {"id": "X" * 129, "name": "Big", "platform": "p" * 65, "isHost": False, "joinedAtMillis": 9}]}
        conn.send(record(0x61, roster))
        gs = guest.wait(lambda s: s["roomId"] == "HOST-ROOM")
        shown = [dict(p) for p in roster["participants"]]
        shown[2].update(id="", platform="p" * 64)  # an overlong id counts as absent; a platform is cut
        self.assertEqual(shown, gs["participants"])
        conn.send(record(0x64, {"v": 1, "roomId": "HOST-ROOM", "participantId": "H", "displayName": "Phone",
                                "closingRoom": False, "reason": "brb"}))
        gs = guest.wait(lambda s: s["messages"])
        self.assertEqual("Phone left the room — brb", gs["messages"][-1]["text"])
        self.assertEqual("joined", gs["state"])

        # A typed address carries no key: no proof is ever sent.
        guest.send(cmd="join", host="127.0.0.1", port=raw.port)
        conn2 = raw.accept()
        hello = conn2.read_record(0x60)
        self.assertEqual("", hello["roomId"])
        conn2.send(record(0x60, {"v": 1, "roomId": "R", "participantId": "H", "displayName": "Phone",
                                 "platform": "android", "isHost": True, "challenge": "c"}))
        with self.assertRaises((socket.timeout, TimeoutError)):
            conn2.read_frame(timeout=1.5)
        conn.close()  # the previous connection's end must not fail the new join
        guest.settle(0.5)
        self.assertEqual(("joined", "R"), (guest.last["state"], guest.last["roomId"]))
        guest.send(cmd="leave")
        bye = conn2.read_record(0x64)
        self.assertEqual((False, "Guest Desk", "R"), (bye["closingRoom"], bye["displayName"], bye["roomId"]))
        guest.wait(lambda s: s["state"] == "idle")

        # An abrupt end of the host's connection.
        guest.send(cmd="join", host="127.0.0.1", port=raw.port)
        conn3 = raw.accept()
        conn3.read_record(0x60)
        guest.wait(lambda s: s["state"] == "joined")
        conn3.close()
        gs = guest.wait(lambda s: s["state"] == "failed")
        self.assertEqual("Lost the room — peer closed the connection", gs["failure"])
    def test_leaving_settles_every_file_entry(self):
        raw = RawHost()
        self.closers.append(raw)
        guest = self.harness("Guest Desk")
        guest.send(cmd="join", host="127.0.0.1", port=raw.port)
        conn = raw.accept()  # reads nothing more: the guest's file stalls
        self.closers.append(conn)
        guest.wait(lambda s: s["state"] == "joined")
        conn.send(record(0x61, {"v": 1, "roomId": "R", "participants": []}))  # admitted: its sends go out
        name = b"incoming.bin"
        conn.send(frame(0x20, struct.pack(">I", len(name)) + name + struct.pack(">q", 300_000))
                  + frame(0x21, b"x" * 100_000))
        guest.wait(lambda s: any(m.get("transferred") == 100_000 for m in s["messages"]))
        path = os.path.join(guest.workdir, "outgoing.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(30 * 1024 * 1024))
        guest.send(cmd="files", paths=[path])
        guest.wait(lambda s: any(m.get("isOutgoing") and m["kind"] == "file" for m in s["messages"]))
        guest.send(cmd="leave")
        gs = guest.wait(lambda s: s["state"] == "idle" and all(m["fileState"] == "failed" for m in s["messages"]
                                                               if m["kind"] == "file"), timeout=5)
        self.assertEqual(["incoming.bin failed — Guest Desk left the room",
                          "outgoing.bin failed — Guest Desk left the room"],
                         [m["text"] for m in gs["messages"] if " failed — " in m["text"]])
        deadline = time.monotonic() + 10  # the partial goes on the network thread, a moment later
        while os.listdir(guest.received) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual([], os.listdir(guest.received))

    def test_eight_guests_sending_the_moment_they_join_all_get_through(self):
        host = self.harness("Host Desk")
        _, inv = host.standby_invite()
        inv["host"] = "127.0.0.1"
        host.send(cmd="open")
        long_text = "".join(chr(0x41 + i % 26) for i in range(100_000))
        guests = []
        for i in range(8):
            guest = self.harness("Guest %d" % i)
            data = os.urandom(1024 * 1024)
            path = os.path.join(guest.workdir, "file %d.bin" % i)
            with open(path, "wb") as f:
                f.write(data)
            # Sent in the very turn the guest shows "joined", before the host has seen its proof.
            guest.send(cmd="join", invite=inv, whenJoined=[{"cmd": "text", "text": "hi from %d" % i},
                                                           {"cmd": "text", "text": long_text},
                                                           {"cmd": "files", "paths": [path]}])
            name = "Guest %d" % i

            def arrived(s, name=name):
                mine = [m for m in s["messages"] if m["senderName"] == name and not m["isOutgoing"]]
                return len(mine) == 3 and mine[2].get("fileState") == "completed"
            snap = host.wait(arrived, timeout=60, what="texts and file of " + name)
            mine = [m for m in snap["messages"] if m["senderName"] == name and not m["isOutgoing"]]
            self.assertEqual(["hi from %d" % i, long_text], [m["text"] for m in mine[:2]])
            with open(mine[2]["localPath"], "rb") as f:
                self.assertEqual(data, f.read())
            gs = guest.wait(lambda s: any(m.get("fileState") == "completed" and m["isOutgoing"]
                                          for m in s["messages"]), timeout=60)
            self.assertEqual("joined", gs["state"])
            guests.append(guest)
        self.assertEqual(9, len(host.last["participants"]))
        for guest in guests:
            guest.wait(lambda s: len(s["participants"]) == 9, what="the last roster")
            gs = guest.settle(0.2)
            self.assertEqual("joined", gs["state"])
            self.assertEqual([], [m["text"] for m in gs["messages"] if m["kind"] == "system"])

    def test_sends_wait_for_the_first_roster(self):
        raw = RawHost()
        self.closers.append(raw)
        guest = self.harness("Guest Desk")
        key = bytes(range(16))
        path = os.path.join(guest.workdir, "early.bin")
        with open(path, "wb") as f:
            f.write(b"early file")
        guest.send(cmd="join", invite={"ssid": "", "password": "", "host": "127.0.0.1", "port": raw.port,
                                       "sessionId": "R", "pk": base64.b64encode(key).decode()},
                   whenJoined=[{"cmd": "text", "text": "first"}, {"cmd": "files", "paths": [path]}])
        conn = raw.accept()
        self.closers.append(conn)
        conn.read_record(0x60)
        conn.send(record(0x60, {"v": 1, "roomId": "R", "participantId": "H", "displayName": "Phone",
                                "platform": "android", "isHost": True, "challenge": "c"}))
        conn.read_record(0x65)
        guest.send(cmd="text", text="second")
        # Held until the host lists the guest, then sent in the order the user sent them.
        with self.assertRaises((socket.timeout, TimeoutError)):
            conn.read_frame(timeout=1.0)
        conn.send(record(0x61, {"v": 1, "roomId": "R", "participants": []}))
        self.assert_held_sends_in_order(conn)
        guest.send(cmd="text", text="third")  # from now on at once
        self.assertEqual("third", conn.read_record(0x62)["text"])

        # A room lost before the roster: what was held fails with it, the texts are said to be unsent, and
        # nothing goes to a later room.
        guest.send(cmd="join", invite={"ssid": "", "password": "", "host": "127.0.0.1", "port": raw.port,
                                       "sessionId": "R", "pk": base64.b64encode(key).decode()},
                   whenJoined=[{"cmd": "text", "text": "lost"}, {"cmd": "files", "paths": [path]},
                               {"cmd": "text", "text": "lost too"}])
        conn2 = raw.accept()
        self.closers.append(conn2)
        conn2.read_record(0x60)
        guest.wait(lambda s: sum(m["kind"] == "text" for m in s["messages"]) == 2)
        conn2.close()
        gs = guest.wait(lambda s: s["state"] == "failed")
        self.assertEqual(["failed"], [m["fileState"] for m in gs["messages"] if m["kind"] == "file"])
        self.assertEqual(["2 messages weren’t sent", "early.bin failed — peer closed the connection"],
                         [m["text"] for m in gs["messages"] if m["kind"] == "system"])
        guest.send(cmd="join", host="127.0.0.1", port=raw.port)
        conn3 = raw.accept()
        self.closers.append(conn3)
        conn3.read_record(0x60)
        conn3.send(record(0x61, {"v": 1, "roomId": "R", "participants": []}))
        self.assertEqual([], drain(conn3, 1.0))

    def assert_held_sends_in_order(self, conn):
        # "first", the early file whole, then "second": the order the user sent them in.
        self.assertEqual("first", conn.read_record(0x62)["text"])
        self.assertEqual("early.bin", conn.read_record(0x63)["name"])
        self.assertEqual(0x20, conn.read_frame()[0])
        self.assertEqual((0x21, b"early file"), conn.read_frame())
        self.assertEqual(0x22, conn.read_frame()[0])
        self.assertEqual("second", conn.read_record(0x62)["text"])

    def test_sends_go_at_once_when_no_roster_can_follow(self):
        # A typed address has no key to prove; a host that asks for no proof sends no roster. Either way the
        # user's sends go in order, the first ones at once when the room opens.
        key = base64.b64encode(bytes(range(16))).decode()
        no_challenge = record(0x60, {"v": 1, "roomId": "R", "participantId": "H", "displayName": "Phone",
                                     "platform": "android", "isHost": True})
        cases = [("typed address, host silent", None, b""),
                 ("typed address, hello without challenge", None, no_challenge),
                 ("typed address, plain hello", None, plain_hello("Phone")),
                 ("key, hello without challenge", key, no_challenge),
                 ("key, plain hello", key, plain_hello("Phone"))]
        raw = RawHost()
        self.closers.append(raw)
        guest = self.harness("Guest Desk")
        path = os.path.join(guest.workdir, "early.bin")
        with open(path, "wb") as f:
            f.write(b"early file")
        for label, pk, reply in cases:
            with self.subTest(label):
                invite = {"ssid": "", "password": "", "host": "127.0.0.1", "port": raw.port, "sessionId": ""}
                if pk:
                    invite["pk"] = pk
                guest.send(cmd="join", invite=invite,
                           whenJoined=[{"cmd": "text", "text": "first"}, {"cmd": "files", "paths": [path]}])
                conn = raw.accept()
                self.closers.append(conn)
                conn.read_record(0x60)
                conn.send(reply)
                guest.send(cmd="text", text="second")
                self.assert_held_sends_in_order(conn)
                gs = guest.wait(lambda s: any(m.get("fileState") == "completed" for m in s["messages"]))
                self.assertEqual("joined", gs["state"])

    def test_end_after_a_goodbye_that_keeps_the_room_is_a_lost_room(self):
        raw = RawHost()
        self.closers.append(raw)
        guest = self.harness("Guest Desk")
        guest.send(cmd="join", host="127.0.0.1", port=raw.port)
        conn = raw.accept()
        conn.read_record(0x60)
        guest.wait(lambda s: s["state"] == "joined")
        conn.send(record(0x64, {"v": 1, "roomId": "R", "participantId": "H", "displayName": "Phone",
                                "closingRoom": False}))
        self.assertEqual("Phone left the room", guest.wait(lambda s: s["messages"])["messages"][-1]["text"])
        conn.close()
        gs = guest.wait(lambda s: s["state"] == "failed")
        self.assertEqual("Lost the room — peer closed the connection", gs["failure"])


if __name__ == "__main__":
    run()
