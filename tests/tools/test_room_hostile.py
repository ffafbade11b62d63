"""The host under hostile peers: floods, bursts of silent or oversized connections, the proof deadline."""

import os
import resource
import socket
import struct
import threading
import time

from roomharness import LONG, Peer, RoomCase, frame, record, room_proof, run

PROOF_TIMEOUT = 12.0
MIB = 1024 * 1024


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int([line for line in f if line.startswith("VmRSS:")][0].split()[1])


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def raise_own_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def raw_connect(port, source="127.0.0.1"):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(5)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


class Flooder:
    """Writes the same block over and over from a thread until stopped or cut off."""

    def __init__(self, sock, block):
        self.sock, self.block = sock, block
        sock.settimeout(None)
        self.stopped = threading.Event()
        self.cut = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            while not self.stopped.is_set():
                self.sock.sendall(self.block)
        except OSError:
            self.cut.set()

    def stop(self):
        self.stopped.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(timeout=LONG)
        self.sock.close()


class HostileTest(RoomCase):
    def start(self, limits=None):
        self.start_host(limits=limits)

    def test_a_flooding_member_neither_stalls_the_room_nor_blocks_quitting(self):
        self.start()
        anna = self.member("Anna", "AAAAAAAA-0000-0000-0000-000000000001")
        ben = self.member("Ben", "BBBBBBBB-0000-0000-0000-000000000002")
        anna.read_record(0x61)  # Ben's arrival
        # Anna floods empty file chunks as fast as the socket takes them.
        flood = Flooder(anna.sock, frame(0x21, b"") * 20000)
        try:
            time.sleep(0.5)
            text = {"v": 1, "roomId": self.h.last["roomId"], "messageId": "M-1", "senderId": "x", "senderName": "x",
                    "text": "during the flood", "sentAtMillis": 1}
            ben.send(record(0x62, text))
            snap = self.h.wait(lambda s: any(m["text"] == "during the flood" for m in s["messages"]),
                               what="the text sent during the flood")
            self.assertTrue(snap)
            # A new joiner is challenged.
            joiner = Peer(9898)
            self.peers.append(joiner)
            self.assertEqual(0x60, joiner.read_frame()[0])
            # Quitting does not wait for the flood to stop.
            self.h.send(cmd="quit")
            self.h.proc.wait(timeout=LONG)
        finally:
            flood.stop()

    def test_a_keyless_flooder_is_cut_off_and_the_room_goes_on(self):
        self.start()
        flooder_sock = raw_connect(9898, "127.0.0.2")
        flood = Flooder(flooder_sock, frame(0x10, b"x") * 20000)
        try:
            self.assertTrue(flood.cut.wait(PROOF_TIMEOUT), "the flooder is still connected")
            anna = self.member("Anna", "AAAAAAAA-0000-0000-0000-000000000001")
            self.assertTrue(anna)
        finally:
            flood.stop()

    def test_the_proof_deadline_is_not_early(self):
        self.start()
        p = Peer(9898)
        self.peers.append(p)
        self.assertEqual(0x60, p.read_frame()[0])
        challenged = time.monotonic()
        frames = p.frames_until_closed(timeout=PROOF_TIMEOUT + LONG)
        waited = time.monotonic() - challenged
        self.assertEqual([0x42], [f[0] for f in frames])
        # The challenge left the host before it arrived here, so this can only read short, never long.
        self.assertGreaterEqual(waited, PROOF_TIMEOUT - 0.05)

    def test_a_burst_of_silent_connections_does_not_lock_a_member_out(self):
        # The usual descriptor limit, with no room above it.
        self.start(limits=(1024, 1024))
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        burst = []
        try:
            for _ in range(1500):
                try:
                    burst.append(raw_connect(9898, "127.0.0.2"))
                except OSError:
                    break
            self.assertEqual(1500, len(burst))
            started = time.monotonic()
            p = Peer(9898)
            self.peers.append(p)
            p.join(self.key, name="Anna", participant_id="AAAAAAAA-0000-0000-0000-000000000001")
            self.assertEqual(0x61, p.read_frame()[0])
            # Admitted before the burst's own proof deadline could have freed anything.
            self.assertLess(time.monotonic() - started, PROOF_TIMEOUT / 2)
        finally:
            for s in burst:
                s.close()

    def test_unproven_connections_announcing_large_frames_stay_cheap(self):
        self.start()
        raise_own_descriptor_limit()
        before = rss_kib(self.h.proc.pid)
        header = struct.pack(">BI", 0x10, 8 * MIB)
        block = b"x" * (256 * 1024)
        held = []
        try:
            # 16 connections from each of 8 addresses, each sending all but the last byte of an 8 MiB frame.
            for n in range(128):
                s = raw_connect(9898, "127.0.0.%d" % (2 + n % 8))
                held.append(s)
                try:
                    s.sendall(header)
                    for _ in range(8 * MIB // len(block) - 1):
                        s.sendall(block)
                    s.sendall(block[:-1])
                except OSError:
                    pass  # reset by the host
            anna = self.member("Anna", "AAAAAAAA-0000-0000-0000-000000000001")
            self.assertTrue(anna)
            samples = []
            for _ in range(5):
                time.sleep(0.2)
                samples.append(rss_kib(self.h.proc.pid))
            grown = max(samples) - before
            self.assertLess(grown, 24 * 1024, "the host grew by %d KiB" % grown)
        finally:
            for s in held:
                s.close()

    def test_rejected_connections_that_stay_open_cost_few_descriptors(self):
        self.start()
        raise_own_descriptor_limit()
        pid = self.h.proc.pid
        base = peak = descriptors(pid)
        wrong = record(0x65, {"v": 1, "roomId": self.room, "proof": "A" * 44}) + frame(0x10, b"y" * 60000)
        held = []
        try:
            for n in range(800):
                s = raw_connect(9898, "127.0.0.2")
                held.append(s)  # never read past the challenge, never closed
                try:
                    if s.recv(65536):  # the challenge, unless the host turned the connection away at once
                        s.sendall(wrong)
                except OSError:
                    pass
                if n % 25 == 0:
                    peak = max(peak, descriptors(pid))
            peak = max(peak, descriptors(pid))
            self.assertLessEqual(peak - base, 64, "the host held %d more descriptors" % (peak - base))
            # A member from another address gets in meanwhile.
            anna = self.member("Anna", "AAAAAAAA-0000-0000-0000-000000000001")
            self.assertTrue(anna)
        finally:
            for s in held:
                s.close()

    def test_an_oversized_hello_does_not_stop_the_rosters(self):
        big = 8 * MIB - 400
        mallory_id = "DDDDDDDD-0000-0000-0000-000000000004"
        for field in ("participantId", "platform"):
            with self.subTest(field):
                self.start()
                try:
                    anna = self.member("Anna", "AAAAAAAA-0000-0000-0000-000000000001")
                    mallory = self.member("Mallory", mallory_id)
                    anna.read_record(0x61)
                    hello = {"v": 1, "roomId": self.room, "participantId": mallory_id, "displayName": "Mallory",
                             "platform": "android", "isHost": False}
                    hello[field] = "z" * big
                    mallory.send(record(0x60, hello))
                    # An overlong id counts as absent: the peer keeps its entry; a platform is cut.
                    listed = (mallory_id, "android") if field == "participantId" else (mallory_id, "z" * 64)
                    for p in (anna, mallory):
                        entry = p.read_record(0x61)["participants"][2]
                        self.assertEqual(listed, (entry["id"], entry["platform"]))
                    ben = self.member("Ben", "BBBBBBBB-0000-0000-0000-000000000002")
                    self.assertTrue(ben)
                    for p in (anna, mallory):
                        self.assertEqual(["Host Desk", "Anna", "Mallory", "Ben"],
                                         [x["name"] for x in p.read_record(0x61)["participants"]])
                    mallory.close()
                    for p in (anna, ben):
                        self.assertEqual(["Host Desk", "Anna", "Ben"],
                                         [x["name"] for x in p.read_record(0x61)["participants"]])
                finally:
                    self.tearDown()

    def test_the_soft_descriptor_limit_is_raised_to_the_hard_one(self):
        self.start(limits=(1024, 4096))
        with open("/proc/%d/limits" % self.h.proc.pid) as f:
            line = [l for l in f if l.startswith("Max open files")][0]
        self.assertEqual(["4096", "4096"], line.split()[3:5])


if __name__ == "__main__":
    run()
