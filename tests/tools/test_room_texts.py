"""The room conversation on the host: relaying by peer kind, repeats, plain texts, sender fields."""

import base64
import json
import unittest
import uuid

from roomharness import Harness, Peer, drain, frame, record, room_proof, run
from test_room_admission import plain_hello


class TextsTest(unittest.TestCase):
    def setUp(self):
        self.h = Harness(name="Host Desk")
        snap, inv = self.h.standby_invite()
        self.room = snap["roomId"]
        self.key = base64.b64decode(inv["pk"])
        self.h.send(cmd="open")
        self.peers = []
        # Two room-capable peers, one plain peer, one that never proves the key.
        self.anna = self.room_peer("Anna", "AAAAAAAA-0000-0000-0000-000000000001")
        self.ben = self.room_peer("Ben", "BBBBBBBB-0000-0000-0000-000000000002")
        self.phone = Peer(9898)
        self.peers.append(self.phone)
        ph = self.phone.read_record(0x60)
        self.phone.send(plain_hello("Phone"))
        self.phone.send(record(0x65, {"v": 1, "roomId": self.room,
                                      "proof": room_proof(self.key, self.room, ph["challenge"])}))
        self.lurker = Peer(9898)
        self.peers.append(self.lurker)
        self.lurker.read_record(0x60)
        self.h.wait(lambda s: len(s["participants"]) == 4)
        for p in (self.anna, self.ben, self.phone):
            drain(p)

    def tearDown(self):
        for p in self.peers:
            p.close()
        self.h.close()

    def room_peer(self, name, pid):
        p = Peer(9898)
        self.peers.append(p)
        p.join(self.key, name=name, participant_id=pid)
        return p

    def text_record(self, text, message_id=None, sender_id="AAAAAAAA-0000-0000-0000-000000000001",
                    sender_name="Anna"):
        return {"v": 1, "roomId": self.room, "messageId": message_id or str(uuid.uuid4()).upper(),
                "senderId": sender_id, "senderName": sender_name, "text": text, "sentAtMillis": 1700000000123}

    def test_peer_text_is_shown_once_and_relayed_by_peer_kind(self):
        rec = self.text_record("hi / there")
        for _ in range(2):  # a repeat is shown once and relayed each time
            self.anna.send(record(0x62, rec))
            self.assertEqual(rec, self.ben.read_record(0x62))
            self.assertEqual(b"hi / there", self.phone.read_record(0x10))
        self.assertEqual([], drain(self.anna))
        self.assertEqual([], drain(self.lurker))
        snap = self.h.settle()
        texts = [m for m in snap["messages"] if m["kind"] == "text"]
        self.assertEqual([(rec["messageId"], "hi / there", "Anna", "AAAAAAAA-0000-0000-0000-000000000001", False)],
                         [(m["id"], m["text"], m["senderName"], m["senderId"], m["isOutgoing"]) for m in texts])

    def test_spoofed_sender_fields_are_replaced(self):
        rec = self.text_record("trust me", sender_id="BBBBBBBB-0000-0000-0000-000000000002", sender_name="Ben")
        self.anna.send(record(0x62, rec))
        relayed = self.ben.read_record(0x62)
        self.assertEqual(("AAAAAAAA-0000-0000-0000-000000000001", "Anna"), (relayed["senderId"], relayed["senderName"]))
        self.assertEqual((rec["messageId"], rec["text"], rec["sentAtMillis"]),
                         (relayed["messageId"], relayed["text"], relayed["sentAtMillis"]))
        snap = self.h.wait(lambda s: any(m["text"] == "trust me" for m in s["messages"]))
        shown = [m for m in snap["messages"] if m["text"] == "trust me"][0]
        self.assertEqual(("Anna", "AAAAAAAA-0000-0000-0000-000000000001"), (shown["senderName"], shown["senderId"]))

    def test_plain_texts_are_shown_from_verified_peers_and_never_relayed(self):
        self.lurker.send(frame(0x10, "from the lurker"))
        self.lurker.send(record(0x62, self.text_record("lurker record")))
        self.phone.send(frame(0x10, "from the phone"))
        snap = self.h.wait(lambda s: any(m["text"] == "from the phone" for m in s["messages"]))
        self.assertEqual([], drain(self.anna))
        self.assertEqual([], drain(self.ben))
        shown = [m["text"] for m in self.h.settle()["messages"] if m["kind"] == "text"]
        self.assertEqual(["from the phone"], shown)
        self.assertIsNone([m for m in snap["messages"] if m["kind"] == "text"][0]["senderName"])

    def test_host_text_is_trimmed_and_sent_to_every_verified_peer(self):
        self.h.send(cmd="text", text="  hello \n")
        a = self.anna.read_record(0x62)
        self.assertEqual(a, self.ben.read_record(0x62))
        self.assertEqual(("hello", self.room, "Host Desk"), (a["text"], a["roomId"], a["senderName"]))
        self.assertEqual(b"hello", self.phone.read_record(0x10))
        self.assertEqual([], drain(self.lurker))
        snap = self.h.wait(lambda s: any(m["kind"] == "text" for m in s["messages"]))
        mine = [m for m in snap["messages"] if m["kind"] == "text"][0]
        self.assertEqual((a["messageId"], True, "hello", None), (mine["id"], mine["isOutgoing"], mine["text"], mine["senderName"]))
        self.h.send(cmd="text", text=" \n\t ")
        self.assertEqual([], drain(self.anna))

    def test_nothing_over_the_frame_limit_is_relayed(self):
        # 4.5 MiB of "/" arrives within the limit, but the host writes "/" as "\/": 9 MiB going out.
        slashes = "/" * (4_500_000)
        self.anna.send(record(0x62, self.text_record(slashes)))
        self.anna.send(record(0x62, self.text_record("after")))
        self.assertEqual("after", self.ben.read_record(0x62)["text"])
        self.assertEqual(slashes.encode(), self.phone.read_record(0x10))  # the plain form fits
        self.assertEqual(b"after", self.phone.read_record(0x10))
        self.h.wait(lambda s: any(m["text"] == "after" for m in s["messages"]))
        self.assertTrue(any("exceeds the frame limit" in line for line in self.h.stderr), self.h.stderr[-5:])
        # A display name as long is cut where it enters, so the roster still fits.
        self.anna.send(record(0x60, {"v": 1, "roomId": self.room, "participantId": "AAAAAAAA-0000-0000-0000-000000000001",
                                     "displayName": slashes, "platform": "android", "isHost": False}))
        roster = self.ben.read_record(0x61)
        names = {x["id"]: x["name"] for x in roster["participants"]}
        self.assertEqual("/" * 120, names["AAAAAAAA-0000-0000-0000-000000000001"])
        self.assertEqual(4, len(roster["participants"]))

    def test_only_the_plain_uuid_form_is_a_message_id(self):
        mid = str(uuid.uuid4()).upper()
        for text, message_id in (("braced", "{%s}" % mid), ("trailing", mid + "-00"), ("plain", mid),
                                 ("lower repeat", mid.lower())):
            self.anna.send(record(0x62, self.text_record(text, message_id=message_id)))
        snap = self.h.wait(lambda s: any(m["text"] == "plain" for m in s["messages"]))
        snap = self.h.settle(0.5)
        shown = {m["text"]: m["id"] for m in snap["messages"] if m["kind"] == "text"}
        self.assertEqual(["braced", "trailing", "plain"], list(shown))  # the lower-case form repeats "plain"
        self.assertEqual(mid, shown["plain"])
        self.assertEqual(3, len(set(shown.values())))


if __name__ == "__main__":
    run()
