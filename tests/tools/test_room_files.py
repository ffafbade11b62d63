"""Room files on the host, with raw-socket peers: storing, relaying, sending, and settling entries."""

import base64
import json
import os
import struct
import threading
import unittest
import uuid

from roomharness import Harness, Peer, drain, frame, record, room_proof, run
from test_room_admission import plain_hello


def file_frames(name, data, chunk=65536):
    raw = name.encode()
    out = frame(0x20, struct.pack(">I", len(raw)) + raw + struct.pack(">q", len(data)))
    for i in range(0, len(data), chunk):
        out += frame(0x21, data[i:i + chunk])
    return out + frame(0x22, b"")


def read_file(peer, timeout=30):
    """Reads a 0x63 announcement and the file after it; returns (meta, name, size, data)."""
    meta = peer.read_record(0x63, timeout)
    ftype, payload = peer.read_frame(timeout)
    assert ftype == 0x20, hex(ftype)
    n = struct.unpack(">I", payload[:4])[0]
    name = payload[4:4 + n].decode()
    size = struct.unpack(">q", payload[4 + n:12 + n])[0]
    data = bytearray()
    while True:
        ftype, payload = peer.read_frame(timeout)
        if ftype == 0x21:
            data += payload
        elif ftype == 0x22:
            return meta, name, size, bytes(data)
        else:
            raise AssertionError("unexpected frame 0x%02x in a file" % ftype)


class FilesTest(unittest.TestCase):
    def setUp(self):
        self.h = Harness(name="Host Desk")
        snap, inv = self.h.standby_invite()
        self.room = snap["roomId"]
        self.key = base64.b64decode(inv["pk"])
        self.h.send(cmd="open")
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            p.close()
        self.h.close()

    def room_peer(self, name, pid):
        p = Peer(9898)
        self.peers.append(p)
        p.join(self.key, name=name, participant_id=pid)
        p.read_record(0x61)
        return p

    def plain_peer(self, name):
        p = Peer(9898)
        self.peers.append(p)
        hello = p.read_record(0x60)
        p.send(plain_hello(name))
        p.send(record(0x65, {"v": 1, "roomId": self.room, "proof": room_proof(self.key, self.room, hello["challenge"])}))
        p.read_record(0x61)
        return p

    def meta(self, name, size, sender_id="SPOOF", sender_name="Spoofed"):
        return record(0x63, {"v": 1, "roomId": self.room, "fileId": str(uuid.uuid4()).upper(), "senderId": sender_id,
                             "senderName": sender_name, "name": name, "size": size})

    def test_peer_file_is_stored_and_relayed_with_the_listed_author(self):
        anna = self.room_peer("Anna", "AAAAAAAA-0000-0000-0000-000000000001")
        ben = self.room_peer("Ben", "BBBBBBBB-0000-0000-0000-000000000002")
        drain(anna)
        phone = self.plain_peer("Phone")
        drain(anna)
        drain(ben)
        with open(os.path.join(self.h.received, "notes.txt"), "wb") as f:
            f.write(b"already here")
        data = os.urandom(200_000)
        anna.send(self.meta("../../notes.txt", len(data)) + file_frames("../../notes.txt", data))
        relayed = {}
        for name, peer in (("ben", ben), ("phone", phone)):
            relayed[name] = read_file(peer)
        for meta, fname, size, got in relayed.values():
            self.assertEqual(("notes (1).txt", "notes (1).txt", len(data), data), (meta["name"], fname, size, got))
            self.assertEqual(("AAAAAAAA-0000-0000-0000-000000000001", "Anna"), (meta["senderId"], meta["senderName"]))
        self.assertEqual(relayed["ben"][0]["fileId"], relayed["phone"][0]["fileId"])  # one announced id per relay
        self.assertEqual([], drain(anna))  # never back to its author
        snap = self.h.wait(lambda s: any(m.get("fileState") == "completed" for m in s["messages"]))
        entry = [m for m in snap["messages"] if m["kind"] == "file"][0]
        self.assertEqual(("notes.txt", "Anna", "AAAAAAAA-0000-0000-0000-000000000001", len(data)),
                         (entry["fileName"], entry["senderName"], entry["senderId"], entry["transferred"]))
        self.assertEqual(os.path.join(self.h.received, "notes (1).txt"), entry["localPath"])
        with open(entry["localPath"], "rb") as f:
            self.assertEqual(data, f.read())
        self.assertEqual(sorted(["notes.txt", "notes (1).txt"]), sorted(os.listdir(self.h.received)))

    def test_unverified_peer_writes_nothing(self):
        lurker = Peer(9898)
        self.peers.append(lurker)
        lurker.read_record(0x60)
        lurker.send(self.meta("evil.bin", 5) + file_frames("evil.bin", b"evil!"))
        self.h.settle(1.0)
        self.assertEqual([], os.listdir(self.h.received))
        self.assertEqual([], [m for m in self.h.last["messages"] if m["kind"] == "file"])

    def test_host_files_reach_every_verified_peer(self):
        anna = self.room_peer("Anna", "AAAAAAAA-0000-0000-0000-000000000001")
        phone = self.plain_peer("Phone")
        drain(anna)
        lurker = Peer(9898)
        self.peers.append(lurker)
        lurker.read_record(0x60)
        paths = []
        for i, content in enumerate((b"first", os.urandom(100_000))):
            paths.append(os.path.join(self.h.workdir, "pick%d.bin" % i))
            with open(paths[-1], "wb") as f:
                f.write(content)
        self.h.send(cmd="files", paths=paths)
        for peer in (anna, phone):
            for i, path in enumerate(paths):
                meta, name, size, data = read_file(peer)
                with open(path, "rb") as f:
                    self.assertEqual((os.path.basename(path), f.read()), (name, data))
                self.assertEqual(("Host Desk", len(data), name), (meta["senderName"], meta["size"], meta["name"]))
        self.assertEqual([], drain(lurker))
        snap = self.h.wait(lambda s: sum(m.get("fileState") == "completed" for m in s["messages"]) == 2)
        self.assertEqual([True, True], [m["isOutgoing"] for m in snap["messages"] if m["kind"] == "file"])

    def test_file_without_targets_completes_at_once(self):
        path = os.path.join(self.h.workdir, "alone.txt")
        with open(path, "wb") as f:
            f.write(b"12345")
        self.h.send(cmd="files", paths=[path])
        snap = self.h.wait(lambda s: any(m["kind"] == "file" for m in s["messages"]))
        entry = [m for m in snap["messages"] if m["kind"] == "file"][0]
        self.assertEqual(("completed", 5, 5, path), (entry["fileState"], entry["size"], entry["transferred"], entry["localPath"]))

    def test_target_leaving_mid_file_settles_the_entry(self):
        peers = [self.room_peer(n, "%s-0000-0000-0000-000000000000" % n.upper() * 1) for n in ("a", "b", "c")]
        for p in peers:
            drain(p)
        path = os.path.join(self.h.workdir, "big.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(48 * 1024 * 1024))
        results = {}

        def reader(i, p):
            try:
                results[i] = read_file(p, timeout=60)[3]
            except Exception as e:  # noqa: BLE001
                results[i] = e

        self.h.send(cmd="files", paths=[path])
        leaver = peers[0]
        leaver.read_record(0x63)
        leaver.read_frame()  # the start frame
        leaver.sock.close()
        threads = [threading.Thread(target=reader, args=(i, p)) for i, p in enumerate(peers[1:])]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for got in results.values():
            self.assertIsInstance(got, bytes)
            self.assertEqual(48 * 1024 * 1024, len(got))
        snap = self.h.wait(lambda s: any(m.get("fileState") == "completed" for m in s["messages"]), timeout=60)
        entry = [m for m in snap["messages"] if m["kind"] == "file"][0]
        self.assertEqual("completed", entry["fileState"])
        failures = [m["text"] for m in snap["messages"] if m["kind"] == "system" and " failed — " in m["text"]]
        self.assertEqual(1, len(failures), snap["messages"])
        self.assertTrue(failures[0].startswith("big.bin failed — "), failures)
        self.h.settle(1.0)
        self.assertEqual(1, len([m for m in self.h.last["messages"] if " failed — " in m["text"]]))

    def file_entries(self, snap):
        return [m for m in snap["messages"] if m["kind"] == "file"]

    def test_completed_entry_shows_the_bytes_that_arrived(self):
        anna = self.room_peer("Anna", "AAAAAAAA-0000-0000-0000-000000000001")
        for name, announced in (("big claim.bin", 10 ** 12), ("negative.bin", -5)):
            raw = name.encode()
            anna.send(frame(0x20, struct.pack(">I", len(raw)) + raw + struct.pack(">q", announced))
                      + frame(0x21, b"0123456789") + frame(0x22, b""))
        snap = self.h.wait(lambda s: sum(m.get("fileState") == "completed" for m in s["messages"]) == 2)
        self.assertEqual([("big claim.bin", 10, 10), ("negative.bin", 10, 10)],
                         [(m["fileName"], m["size"], m["transferred"]) for m in self.file_entries(snap)])

    def test_cut_off_file_leaves_nothing_in_the_folder(self):
        anna = self.room_peer("Anna", "AAAAAAAA-0000-0000-0000-000000000001")
        raw = b"report.pdf"
        anna.send(frame(0x20, struct.pack(">I", len(raw)) + raw + struct.pack(">q", 1000))
                  + frame(0x21, b"x" * 400))
        self.h.wait(lambda s: any(m.get("transferred") == 400 for m in s["messages"]))
        anna.sock.close()
        snap = self.h.wait(lambda s: any(m.get("fileState") == "failed" for m in s["messages"]))
        self.assertEqual("report.pdf failed — peer closed the connection",
                         [m["text"] for m in snap["messages"] if " failed — " in m["text"]][0])
        self.assertEqual([], os.listdir(self.h.received))

    def test_closing_the_room_settles_every_file_entry(self):
        anna = self.room_peer("Anna", "AAAAAAAA-0000-0000-0000-000000000001")
        ben = self.room_peer("Ben", "BBBBBBBB-0000-0000-0000-000000000002")  # never reads
        raw = b"incoming.bin"
        anna.send(self.meta("incoming.bin", 300_000) + frame(0x20, struct.pack(">I", len(raw)) + raw
                                                           + struct.pack(">q", 300_000)) + frame(0x21, b"x" * 100_000))
        self.h.wait(lambda s: any(m.get("transferred") == 100_000 for m in s["messages"]))
        path = os.path.join(self.h.workdir, "outgoing.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(30 * 1024 * 1024))
        self.h.send(cmd="files", paths=[path])
        self.h.wait(lambda s: any(m.get("isOutgoing") and m["kind"] == "file" for m in s["messages"]))
        self.h.send(cmd="leave")
        snap = self.h.wait(lambda s: s["state"] == "idle" and all(m["fileState"] == "failed"
                                                                  for m in self.file_entries(s)), timeout=5)
        self.assertEqual([("incoming.bin", 300_000, 100_000), "outgoing.bin"],
                         [(m["fileName"], m["size"], m["transferred"]) if not m["isOutgoing"] else m["fileName"]
                          for m in self.file_entries(snap)])
        self.assertEqual(["incoming.bin failed — Host Desk closed the room",
                          "outgoing.bin failed — Host Desk closed the room"],
                         [m["text"] for m in snap["messages"] if " failed — " in m["text"]])
        self.h.settle(2.0)
        self.assertEqual(snap["messages"], self.h.last["messages"])  # nothing moves afterwards
        self.assertEqual([], os.listdir(self.h.received))  # the partial went meanwhile

    def test_partials_of_a_killed_host_go_at_the_next_file_start(self):
        def partials():
            return sorted(os.path.getsize(os.path.join(self.h.received, n))
                          for n in os.listdir(self.h.received) if n.startswith(".incoming-"))

        def start(peer, name, size, data):
            raw = name.encode()
            peer.send(frame(0x20, struct.pack(">I", len(raw)) + raw + struct.pack(">q", size)) + frame(0x21, data))

        def other_host(port):
            h = Harness("--port", str(port), name="Other Desk", workdir=self.h.workdir)
            self.extra.append(h)
            _, inv = h.standby_invite()
            h.send(cmd="open")
            p = Peer(port)
            self.peers.append(p)
            p.join(base64.b64decode(inv["pk"]), name="Cleo", participant_id="CCCCCCCC-0000-0000-0000-000000000003")
            p.read_record(0x61)
            return h, p

        owner = self.h  # made the shared folder: closed last
        self.extra = []
        try:
            anna = self.room_peer("Anna", "AAAAAAAA-0000-0000-0000-000000000001")
            start(anna, "cut.bin", 300_000, b"x" * 100_000)
            self.h.wait(lambda s: any(m.get("transferred") == 100_000 for m in s["messages"]))
            # A live writer in another process, on the same folder.
            live, cleo = other_host(9899)
            live_data = os.urandom(80_000)
            start(cleo, "live.bin", 80_000, live_data[:50_000])
            live.wait(lambda s: any(m.get("transferred") == 50_000 for m in s["messages"]))
            self.h.proc.kill()
            self.h.proc.wait()
            self.assertEqual([50_000, 100_000], partials())
            # The next host on that folder leaves the live partial alone and removes the dead one's.
            self.h, ben = other_host(9898)
            start(ben, "next.bin", 10, b"")
            self.h.wait(lambda s: any(m["kind"] == "file" for m in s["messages"]))
            self.assertEqual([0, 50_000], partials())
            cleo.send(frame(0x21, live_data[50_000:]) + frame(0x22, b""))
            snap = live.wait(lambda s: any(m.get("fileState") == "completed" for m in s["messages"]))
            with open([m for m in snap["messages"] if m["kind"] == "file"][0]["localPath"], "rb") as f:
                self.assertEqual(live_data, f.read())
        finally:
            for h in self.extra + [owner]:
                h.close()

    def test_two_files_after_one_announcement(self):
        anna = self.room_peer("Anna", "AAAAAAAA-0000-0000-0000-000000000001")
        anna.send(self.meta("one.txt", 3) + file_frames("one.txt", b"one") + file_frames("two.txt", b"two"))
        snap = self.h.wait(lambda s: sum(m.get("fileState") == "completed" for m in s["messages"]) == 2)
        self.assertEqual([("one.txt", "Anna", "AAAAAAAA-0000-0000-0000-000000000001"), ("two.txt", None, None)],
                         [(m["fileName"], m["senderName"], m["senderId"]) for m in self.file_entries(snap)])

    def test_relayed_file_names_the_connection_that_remains_on_a_shared_id(self):
        # Two connections on one participant id share one entry; when one goes, the other keeps it.
        shared = "AAAAAAAA-0000-0000-0000-000000000001"
        anna = self.room_peer("Anna", shared)
        twin = self.room_peer("Anna again", shared)
        ben = self.room_peer("Ben", "BBBBBBBB-0000-0000-0000-000000000002")
        twin.sock.close()
        self.h.wait(lambda s: [p["name"] for p in s["participants"]] == ["Host Desk", "Anna", "Ben"])
        drain(ben)
        anna.send(self.meta("shared.txt", 6) + file_frames("shared.txt", b"shared"))
        meta, name, size, data = read_file(ben)
        self.assertEqual((shared, "Anna", "shared.txt", b"shared"), (meta["senderId"], meta["senderName"], name, data))
        snap = self.h.wait(lambda s: any(m.get("fileState") == "completed" for m in s["messages"]))
        entry = self.file_entries(snap)[0]
        self.assertEqual(("Anna", shared), (entry["senderName"], entry["senderId"]))

    def test_a_borrowed_id_does_not_rename_its_owners_texts_or_files(self):
        # Mallory introduces itself under Anna's id while Anna is still there: the entry is shared, but each
        # connection's texts and files carry the name it introduced itself with.
        anna_id = "AAAAAAAA-0000-0000-0000-000000000001"
        anna = self.room_peer("Anna", anna_id)
        mallory = self.room_peer("Mallory", anna_id)
        ben = self.room_peer("Ben", "BBBBBBBB-0000-0000-0000-000000000002")
        drain(ben)
        for author, name in ((anna, "Anna"), (mallory, "Mallory"), (anna, "Anna")):
            text = "from %s %s" % (name, uuid.uuid4())
            author.send(record(0x62, {"v": 1, "roomId": self.room, "messageId": str(uuid.uuid4()).upper(),
                                      "senderId": anna_id, "senderName": "Spoofed", "text": text,
                                      "sentAtMillis": 1}))
            got = ben.read_record(0x62)
            self.assertEqual((text, anna_id, name), (got["text"], got["senderId"], got["senderName"]))
            author.send(self.meta(name + ".txt", 2) + file_frames(name + ".txt", b"hi"))
            meta = read_file(ben)[0]
            self.assertEqual((anna_id, name), (meta["senderId"], meta["senderName"]))
        snap = self.h.wait(lambda s: sum(m.get("fileState") == "completed" for m in s["messages"]) == 3)
        self.assertEqual(["Anna", "Anna", "Mallory", "Mallory", "Anna", "Anna"],
                         [m["senderName"] for m in snap["messages"] if m["kind"] in ("text", "file")])

if __name__ == "__main__":
    run()
