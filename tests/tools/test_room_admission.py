"""Admission and membership on the host, with raw-socket peers against room-harness."""

import json
import socket
import struct
import time
import uuid

from roomharness import RoomCase, frame, record, room_proof, run

REJECTION = "This code is no longer valid. Scan the code on the Mac again."


def plain_hello(name):
    body = name.encode()
    return frame(0x40, b"\x00\x00\x00\x03abc" + len(body).to_bytes(4, "big") + body)


class AdmissionTest(RoomCase):
    def setUp(self):
        self.start_host()

    def expect_rejected(self, peer):
        frames = peer.frames_until_closed()
        self.assertEqual([(0x42, REJECTION.encode())], frames)

    def test_admission_with_hello_first_sends_one_roster_and_goes_live(self):
        p = self.peer()
        host_hello = p.join(self.key, name="Anna", participant_id="AAAAAAAA-0000-0000-0000-000000000001")
        roster = p.read_record(0x61)
        self.assertEqual(self.room, roster["roomId"])
        self.assertEqual([(host_hello["participantId"], "Host Desk", "macos", True),
                          ("AAAAAAAA-0000-0000-0000-000000000001", "Anna", "android", False)],
                         [(x["id"], x["name"], x["platform"], x["isHost"]) for x in roster["participants"]])
        self.assertEqual([], self.quiet(p))  # exactly one roster
        snap = self.h.wait(lambda s: len(s["participants"]) == 2 and s["messages"])
        self.assertFalse(snap["isStandby"])  # the first admitted peer makes the room live
        self.assertEqual(["Anna joined the room"], [m["text"] for m in snap["messages"]])
        self.assertIsNone(snap["verifying"])

    def test_admission_without_hello_lists_a_placeholder(self):
        p = self.peer()
        hello = p.read_record(0x60)
        p.send(record(0x60, {"v": 1, "roomId": self.room, "participantId": "x", "displayName": "Early",
                             "platform": "ios", "isHost": True}))
        snap = self.h.wait(lambda s: s["verifying"] == "Early")
        self.assertEqual(1, len(snap["participants"]))
        # A second connection only proves the key: its placeholder goes out in the one roster it gets.
        q = self.peer()
        qh = q.read_record(0x60)
        q.send(record(0x65, {"v": 1, "roomId": self.room, "proof": room_proof(self.key, self.room, qh["challenge"])}))
        roster = q.read_record(0x61)
        self.assertEqual(("Joining…", "unknown", False), tuple(roster["participants"][1][k] for k in ("name", "platform", "isHost")))
        self.assertRegex(roster["participants"][1]["id"], r"^[0-9A-F-]{36}$")
        self.assertEqual([], self.quiet(q))
        # The first peer still waits: the latest event (the second challenge) is what shows.
        self.assertEqual("a device", self.h.wait(lambda s: len(s["participants"]) == 2)["verifying"])
        # The first peer's early hello is used when it proves itself; its isHost claim is not.
        p.send(record(0x65, {"v": 1, "roomId": self.room, "proof": room_proof(self.key, self.room, hello["challenge"])}))
        snap = self.h.wait(lambda s: len(s["participants"]) == 3)
        self.assertEqual([True, False, False], [x["isHost"] for x in snap["participants"]])
        self.assertEqual(("x", "Early", "ios"), tuple(snap["participants"][2][k] for k in ("id", "name", "platform")))
        self.assertIsNone(snap["verifying"])

    def test_rejections(self):
        cases = {
            "wrong room id": lambda h: {"roomId": "OTHER", "proof": room_proof(self.key, "OTHER", h["challenge"])},
            "another key": lambda h: {"roomId": self.room, "proof": room_proof(b"k" * 16, self.room, h["challenge"])},
            "truncated proof": lambda h: {"roomId": self.room, "proof": room_proof(self.key, self.room, h["challenge"])[:43]},
            "altered proof": lambda h: {"roomId": self.room,
                                        "proof": "A" + room_proof(self.key, self.room, h["challenge"])[1:]
                                        if not room_proof(self.key, self.room, h["challenge"]).startswith("A")
                                        else "B" + room_proof(self.key, self.room, h["challenge"])[1:]},
        }
        for name, make in cases.items():
            with self.subTest(name):
                p = self.peer()
                hello = p.read_record(0x60)
                auth = dict(v=1, **make(hello))
                p.send(record(0x65, auth))
                self.expect_rejected(p)
        # A proof replayed on another connection answers the wrong challenge.
        first = self.peer()
        h1 = first.read_record(0x60)
        second = self.peer()
        second.read_record(0x60)
        second.send(record(0x65, {"v": 1, "roomId": self.room, "proof": room_proof(self.key, self.room, h1["challenge"])}))
        self.expect_rejected(second)
        snap = self.h.wait(lambda s: True)
        self.assertEqual(1, len(snap["participants"]))
        self.assertEqual([], snap["messages"])  # unverified peers leave silently

    def test_no_proof_within_twelve_seconds(self):
        p = self.peer()
        p.read_record(0x60)
        start = time.monotonic()
        frames = p.frames_until_closed(timeout=30)
        elapsed = time.monotonic() - start
        self.assertEqual([(0x42, REJECTION.encode())], frames)
        self.assertGreater(elapsed, 11.0)
        self.assertLess(elapsed, 25.0)
        self.assertIsNone(self.h.wait(lambda s: s["verifying"] is None)["verifying"])

    def test_rosters_only_to_verified_peers_and_departures(self):
        a = self.peer()
        a.join(self.key, name="Anna", participant_id="AAAAAAAA-0000-0000-0000-000000000001")
        a.read_record(0x61)
        lurker = self.peer()
        lurker.read_record(0x60)
        b = self.peer()
        b.join(self.key, name="Ben", participant_id="BBBBBBBB-0000-0000-0000-000000000002")
        roster = b.read_record(0x61)
        self.assertEqual(["Host Desk", "Anna", "Ben"], [x["name"] for x in roster["participants"]])
        self.assertEqual(roster, a.read_record(0x61))
        self.assertEqual([], self.quiet(lurker, 0.5))  # an unverified peer gets no roster
        # A goodbye that claims another name: the line uses the listed one.
        b.send(record(0x64, {"v": 1, "roomId": self.room, "participantId": "BBBBBBBB-0000-0000-0000-000000000002",
                             "displayName": "Mallory", "closingRoom": True}))
        self.assertEqual(["Host Desk", "Anna"], [x["name"] for x in a.read_record(0x61)["participants"]])
        # An abrupt drop.
        c = self.peer()
        c.join(self.key, name="Cleo", participant_id="CCCCCCCC-0000-0000-0000-000000000003")
        c.read_record(0x61)
        a.read_record(0x61)
        c.sock.close()
        self.assertEqual(["Host Desk", "Anna"], [x["name"] for x in a.read_record(0x61)["participants"]])
        lurker.sock.close()
        snap = self.h.wait(lambda s: len(s["messages"]) == 5)
        self.assertEqual(["Anna joined the room", "Ben joined the room", "Ben left the room",
                          "Cleo joined the room", "Cleo lost connection"], [m["text"] for m in snap["messages"]])
        self.assertEqual([], self.quiet(a, 0.5))  # the unverified peer's end changes nothing
        self.assertEqual(["Host Desk", "Anna"], [x["name"] for x in self.h.settle()["participants"]])

    def test_plain_peer(self):
        p = self.peer()
        hello = p.read_record(0x60)
        p.send(plain_hello("Phone"))
        p.send(record(0x65, {"v": 1, "roomId": self.room, "proof": room_proof(self.key, self.room, hello["challenge"])}))
        roster = p.read_record(0x61)
        entry = roster["participants"][1]
        self.assertEqual(("Phone", "android"), (entry["name"], entry["platform"]))
        snap = self.h.wait(lambda s: s["messages"])
        self.assertEqual("Phone joined the room", snap["messages"][0]["text"])
        # A plain goodbye: its text is the line.
        p.send(frame(0x42, "Phone went away"))
        snap = self.h.wait(lambda s: len(s["messages"]) == 2)
        self.assertEqual("Phone went away", snap["messages"][1]["text"])

    def test_second_proof_removes_the_peer(self):
        a = self.peer()
        a.join(self.key, name="Anna", participant_id="AAAAAAAA-0000-0000-0000-000000000001")
        a.read_record(0x61)
        b = self.peer()
        hb = b.join(self.key, name="Ben", participant_id="BBBBBBBB-0000-0000-0000-000000000002")
        b.read_record(0x61)
        a.read_record(0x61)
        b.send(record(0x65, {"v": 1, "roomId": self.room, "proof": room_proof(self.key, self.room, hb["challenge"])}))
        self.assertEqual([(0x42, REJECTION.encode())], b.frames_until_closed())
        self.assertEqual(["Host Desk", "Anna"], [x["name"] for x in a.read_record(0x61)["participants"]])
        snap = self.h.wait(lambda s: len(s["messages"]) == 3)
        self.assertEqual("Ben lost connection", snap["messages"][2]["text"])
        self.assertEqual(2, len(snap["participants"]))

    def test_host_id_takeover_refused(self):
        p = self.peer()
        hello = p.join(self.key, name="Anna", participant_id="AAAAAAAA-0000-0000-0000-000000000001")
        p.read_record(0x61)
        for pid in (hello["participantId"], hello["participantId"].lower(), ""):
            p.send(record(0x60, {"v": 1, "roomId": self.room, "participantId": pid, "displayName": "Impostor",
                                 "platform": "ios", "isHost": True}))
            roster = p.read_record(0x61)
            self.assertEqual([(hello["participantId"], "Host Desk", True),
                              ("AAAAAAAA-0000-0000-0000-000000000001", "Impostor", False)],
                             [(x["id"], x["name"], x["isHost"]) for x in roster["participants"]])

    def test_names_are_cleaned_where_they_enter(self):
        p = self.peer()
        hello = p.read_record(0x60)
        p.send(record(0x60, {"v": 1, "roomId": self.room, "participantId": "AAAAAAAA-0000-0000-0000-000000000001",
                             "displayName": "Ben\nHost Desk closed the room\u202e", "platform": "ios",
                             "isHost": False}))
        self.assertEqual("BenHost Desk closed the room", self.h.wait(lambda s: s["verifying"] not in (None, "a device"))["verifying"])
        p.send(record(0x65, {"v": 1, "roomId": self.room, "proof": room_proof(self.key, self.room, hello["challenge"])}))
        self.assertEqual("BenHost Desk closed the room", p.read_record(0x61)["participants"][1]["name"])
        # Nothing printable left: the fallback name.
        q = self.peer()
        qh = q.read_record(0x60)
        q.send(plain_hello("\u2066\r\n"))
        q.send(record(0x65, {"v": 1, "roomId": self.room, "proof": room_proof(self.key, self.room, qh["challenge"])}))
        self.assertEqual("A device", q.read_record(0x61)["participants"][2]["name"])
        snap = self.h.wait(lambda s: len(s["messages"]) == 2)
        self.assertEqual(["BenHost Desk closed the room joined the room", "A device joined the room"],
                         [m["text"] for m in snap["messages"]])

    def test_a_phone_back_under_its_id_stays_listed_when_its_old_connection_resets(self):
        phone_id = "AAAAAAAA-0000-0000-0000-000000000001"
        ben = self.member("Ben", "BBBBBBBB-0000-0000-0000-000000000002")
        old = self.member("Phone", phone_id)
        ben.read_record(0x61)
        # Back after a Wi-Fi blip, before its old connection has ended: one entry, the later hello's.
        new = self.member("Phone", phone_id.lower(), platform="ios")
        ben.read_record(0x61)
        old.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        old.sock.close()  # a reset
        # Every roster from then on still lists the phone, its own included.
        self.member("Cleo", "CCCCCCCC-0000-0000-0000-000000000003")
        for p in (ben, new):
            self.assertEqual([("Host Desk", "macos"), ("Ben", "android"), ("Phone", "ios"), ("Cleo", "android")],
                             [(x["name"], x["platform"]) for x in p.read_record(0x61)["participants"]])
        # Its texts still carry its name and id.
        new.send(record(0x62, {"v": 1, "roomId": self.room, "messageId": str(uuid.uuid4()).upper(), "senderId": "",
                               "senderName": "", "text": "back", "sentAtMillis": 1}))
        got = ben.read_record(0x62)
        self.assertEqual((phone_id.lower(), "Phone"), (got["senderId"], got["senderName"]))
        snap = self.h.wait(lambda s: any(m["text"] == "back" for m in s["messages"]))
        self.assertEqual(["Ben joined the room", "Phone joined the room", "Phone joined the room",
                          "Cleo joined the room", "back"], [m["text"] for m in snap["messages"]])
        self.assertEqual("Phone", snap["messages"][-1]["senderName"])

    def test_a_member_whose_id_another_peer_borrowed_is_listed_again_when_that_peer_moves_on(self):
        anna_id, own_id = "AAAAAAAA-0000-0000-0000-000000000001", "DDDDDDDD-0000-0000-0000-000000000004"
        anna = self.member("Anna", anna_id)
        mallory = self.member("Mallory", anna_id, platform="ios")
        self.assertEqual(["Host Desk", "Mallory"], [x["name"] for x in anna.read_record(0x61)["participants"]])

        def hello(pid):
            return record(0x60, {"v": 1, "roomId": self.room, "participantId": pid, "displayName": "Mallory",
                                 "platform": "ios", "isHost": False})

        def listed():
            return [(x["id"], x["name"], x["platform"]) for x in anna.read_record(0x61)["participants"][1:]]
        # It takes an id of its own, then Anna's again, then says goodbye: Anna's entry comes back each time.
        mallory.send(hello(own_id))
        self.assertEqual([(anna_id, "Anna", "android"), (own_id, "Mallory", "ios")], listed())
        mallory.send(hello(anna_id))
        self.assertEqual([(anna_id, "Mallory", "ios")], listed())
        mallory.send(record(0x64, {"v": 1, "roomId": self.room, "participantId": anna_id, "displayName": "Mallory",
                                   "closingRoom": False}))
        self.assertEqual([(anna_id, "Anna", "android")], listed())
        anna.send(record(0x62, {"v": 1, "roomId": self.room, "messageId": str(uuid.uuid4()).upper(),
                                "senderId": anna_id, "senderName": "Anna", "text": "still here", "sentAtMillis": 1}))
        snap = self.h.wait(lambda s: any(m["text"] == "still here" for m in s["messages"]))
        self.assertEqual(["Anna joined the room"] + ["Mallory joined the room"] * 3 + ["Mallory left the room",
                                                                                      "still here"],
                         [m["text"] for m in snap["messages"]])
        self.assertEqual(("Anna", anna_id), (snap["messages"][-1]["senderName"], snap["messages"][-1]["senderId"]))

    def test_leave_says_goodbye_to_everyone(self):
        self.h.send(cmd="open")
        room_peer = self.peer()
        room_peer.join(self.key, name="Anna", participant_id="AAAAAAAA-0000-0000-0000-000000000001")
        room_peer.read_record(0x61)
        plain = self.peer()
        ph = plain.read_record(0x60)
        plain.send(plain_hello("Phone"))
        plain.send(record(0x65, {"v": 1, "roomId": self.room, "proof": room_proof(self.key, self.room, ph["challenge"])}))
        plain.read_record(0x61)
        room_peer.read_record(0x61)
        waiting = self.peer()
        waiting.read_record(0x60)
        self.h.wait(lambda s: len(s["participants"]) == 3)
        self.h.send(cmd="leave")
        bye_frames = room_peer.frames_until_closed()
        self.assertEqual(1, len(bye_frames))
        self.assertEqual(0x64, bye_frames[0][0])
        bye = json.loads(bye_frames[0][1])
        self.assertEqual((self.room, "Host Desk", True), (bye["roomId"], bye["displayName"], bye["closingRoom"]))
        self.assertNotIn("reason", bye)
        self.assertEqual([(0x42, b"Host Desk closed the room")], plain.frames_until_closed())
        self.assertEqual([(0x42, b"Host Desk closed the room")], waiting.frames_until_closed())
        self.assertEqual("idle", self.h.wait(lambda s: s["state"] == "idle")["state"])

    def test_leave_in_standby_sends_nothing(self):
        p = self.peer()
        p.read_record(0x60)
        self.h.send(cmd="leave")
        self.assertEqual([], self.quiet(p, 1.0))
        self.h.send(cmd="snapshot")
        self.assertTrue(self.h.wait(lambda s: True)["isStandby"])


if __name__ == "__main__":
    run()
