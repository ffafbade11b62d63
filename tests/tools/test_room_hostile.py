"""The host under hostile peers: floods, bursts of silent or oversized connections, the proof deadline."""

import json
import os
import resource
import selectors
import socket
import statistics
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


class Reconnecting:
    """Holds per_source connections from each source address, each with all but the last byte of a frame
    sent, and opens a new one whenever the host turns one away."""

    def __init__(self, port, sources, per_source, partial):
        self.port, self.partial = port, partial
        self.selector = selectors.DefaultSelector()
        self.turned_away = 0
        self.changed = threading.Condition()
        self.reopen = [src for src in sources for _ in range(per_source)]
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _open(self, source):
        try:
            s = raw_connect(self.port, source)
        except OSError:
            return False
        try:
            s.sendall(self.partial)
        except OSError:
            s.close()
            self._turned_away()
            return False
        self.selector.register(s, selectors.EVENT_READ, source)
        return True

    def _run(self):
        while not self.stopped.is_set():
            self.reopen = [src for src in self.reopen if not self._open(src)]
            for key, _ in self.selector.select(timeout=0.05):
                try:
                    data = key.fileobj.recv(65536)  # the challenge, the host's goodbye or its end
                except OSError:
                    data = b""
                if not data:
                    self.selector.unregister(key.fileobj)
                    key.fileobj.close()
                    self._turned_away()
                    self.reopen.append(key.data)

    def _turned_away(self):
        with self.changed:
            self.turned_away += 1
            self.changed.notify_all()

    def wait_turned_away(self, count, timeout=LONG):
        with self.changed:
            return self.changed.wait_for(lambda: self.turned_away >= count, timeout)

    def stop(self):
        self.stopped.set()
        self.thread.join(timeout=LONG)
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()


class TextCounter:
    """Reads a member's connection as fast as it can from a thread, noting the label that starts each
    relayed text ("S3#0" for sender 3's first) without decoding the whole record."""

    def __init__(self, peer):
        self.sock = peer.sock
        self.sock.settimeout(None)
        self.labels = []
        self.cut = False
        self.pending = peer.buf
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _exact(self, n):
        out = bytearray(n)
        got = min(n, len(self.pending))
        out[:got] = self.pending[:got]
        self.pending = self.pending[got:]
        view = memoryview(out)
        while got < n:
            k = self.sock.recv_into(view[got:], n - got)
            if k == 0:
                raise ConnectionError("closed")
            got += k
        return out

    def _run(self):
        try:
            while True:
                ftype, length = struct.unpack(">BI", self._exact(5))
                body = self._exact(length)
                if ftype == 0x62:
                    at = body.find(b'"text":"') + 8
                    self.labels.append(bytes(body[at:body.find(b":", at)]).decode())
        except (OSError, ConnectionError):
            self.cut = True

    def stop(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(timeout=LONG)


class HostileTest(RoomCase):
    def start(self, limits=None):
        self.start_host(limits=limits)

    def start_measured(self):
        """A host whose growth measures what it holds: a sanitizer build keeps freed blocks in a quarantine,
        here a small one."""
        asan = ":".join(o for o in (os.environ.get("ASAN_OPTIONS", ""), "quarantine_size_mb=16") if o)
        self.start_host(env={"ASAN_OPTIONS": asan})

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
        self.start_measured()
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
            # Buffers for the announced frames would be 1 GiB; what stays is the sessions themselves, which a
            # sanitizer build pads (about 26 MiB there).
            self.assertLess(grown, 48 * 1024, "the host grew by %d KiB" % grown)
        finally:
            for s in held:
                s.close()

    def test_members_leaving_large_frames_half_sent_stay_within_a_budget(self):
        self.start_measured()
        raise_own_descriptor_limit()
        anna = self.member("Anna", "AAAAAAAA-0000-0000-0000-000000000001")
        ben = self.member("Ben", "BBBBBBBB-0000-0000-0000-000000000002")
        anna.read_record(0x61)  # Ben's arrival
        pid = self.h.proc.pid
        before = rss_kib(pid)
        # 64 more connections from one address prove the key, then each sends all but the last byte of an
        # 8 MiB frame from a thread of its own; whatever the host leaves unread stays with the sender.
        partial = memoryview(frame(0x10, b"x" * (8 * MIB))[:-1])
        finished = threading.Semaphore(0)
        held, senders = [], []

        def send_partial(sock):
            try:
                sock.sendall(partial)
                finished.release()
            except OSError:
                pass

        try:
            for n in range(64):
                p = Peer(9898, source="127.0.0.2")
                held.append(p)
                p.join(self.key, name="Mallory %d" % n, participant_id="DDDDDDDD-0000-0000-0000-%012d" % n)
                while p.read_frame()[0] != 0x61:
                    pass
                p.sock.settimeout(None)
                senders.append(threading.Thread(target=send_partial, args=(p.sock,), daemon=True))
                senders[-1].start()
            # The senders the host reads in full are done within moments; the others wait for good.
            done = 0
            while done < 64 and finished.acquire(timeout=3):
                done += 1
            # Texts between the two members meanwhile.
            latencies = []
            for k in range(20):
                text = {"v": 1, "roomId": self.room, "messageId": "M-%d" % k, "senderId": "x", "senderName": "x",
                        "text": "ping %d" % k, "sentAtMillis": 1}
                sent = time.monotonic()
                anna.send(record(0x62, text))
                while True:
                    got, payload = ben.read_frame()
                    if got == 0x62 and json.loads(payload)["messageId"] == "M-%d" % k:
                        break
                latencies.append(time.monotonic() - sent)
            samples = []
            for _ in range(5):
                time.sleep(0.2)
                samples.append(rss_kib(pid))
            grown = max(samples) - before
            self.assertLess(grown, 192 * 1024, "the host grew by %d MiB" % (grown // 1024))
            self.assertLess(statistics.median(latencies), 0.5, "latencies %r" % latencies)
        finally:
            for p in held:
                try:
                    p.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                p.close()
            for t in senders:
                t.join(timeout=LONG)

    def test_reconnecting_connections_do_not_keep_newcomers_out(self):
        self.start_measured()
        raise_own_descriptor_limit()
        pid = self.h.proc.pid
        before = rss_kib(pid)
        # 16 connections from each of 17 addresses, more than the 256 places, each holding all but the
        # last byte of a 64 KiB frame and replaced as soon as the host turns it away.
        partial = frame(0x10, b"x" * (64 * 1024))[:-1]
        attack = Reconnecting(9898, ["127.0.0.%d" % (2 + n) for n in range(17)], 16, partial)
        try:
            self.assertTrue(attack.wait_turned_away(64), "the host never turned anyone away")
            # Newcomers from an 18th address get in, one after another, while the attack goes on.
            for n in range(5):
                started = time.monotonic()
                p = Peer(9898, source="127.0.0.19")
                self.peers.append(p)
                p.join(self.key, name="Newcomer %d" % n, participant_id="EEEEEEEE-0000-0000-0000-%012d" % n)
                while p.read_frame()[0] != 0x61:
                    pass
                self.assertLess(time.monotonic() - started, 10.0)
            turned_away = attack.turned_away
            grown = rss_kib(pid) - before
            self.assertGreater(turned_away, 64)
            # 272 partial frames of 64 KiB, however often they were replaced.
            self.assertLess(grown, 96 * 1024, "the host grew by %d MiB" % (grown // 1024))
        finally:
            attack.stop()

    def test_turning_silent_reconnecting_peers_away_stays_cheap(self):
        # Keyless peers from 300 addresses, more than the unproven places, each reconnecting the moment it
        # is turned away and sending nothing, for 25 s: members keep talking, and the host holds little
        # once they stop.
        self.start_measured()
        raise_own_descriptor_limit()
        pid = self.h.proc.pid
        anna = self.member("Anna", "AAAAAAAA-0000-0000-0000-000000000001")
        ben = self.member("Ben", "BBBBBBBB-0000-0000-0000-000000000002")
        anna.read_record(0x61)
        before = rss_kib(pid)
        sources = ["127.0.%d.%d" % (1 + n // 200, 2 + n % 200) for n in range(300)]
        attack = Reconnecting(9898, sources, 1, b"")
        latencies = []
        try:
            self.assertTrue(attack.wait_turned_away(300), "the host never turned anyone away")
            ends = time.monotonic() + 25
            n = 0
            while time.monotonic() < ends:
                n += 1
                sent = time.monotonic()
                anna.send(record(0x62, {"v": 1, "roomId": self.room, "messageId": "T%d" % n, "senderId": "",
                                        "senderName": "", "text": "ping %d" % n, "sentAtMillis": 1}))
                while ben.read_record(0x62, timeout=60)["text"] != "ping %d" % n:
                    pass
                latencies.append(time.monotonic() - sent)
                time.sleep(0.2)
            turned_away = attack.turned_away
            # Connections that never said anything never reached the room: no one shows as being verified.
            self.assertIsNone(self.h.settle(0.5)["verifying"])
        finally:
            attack.stop()
        time.sleep(5)
        grown = rss_kib(pid) - before
        print("\nturned away %d; texts %d, median %.3f s, max %.3f s; host +%d MiB 5 s after"
              % (turned_away, len(latencies), statistics.median(latencies), max(latencies), grown // 1024))
        self.assertGreater(turned_away, 1000)
        self.assertLess(grown, 96 * 1024, "the host grew by %d MiB" % (grown // 1024))
        # The room goes on: a newcomer gets in once the attack is over.
        self.assertTrue(self.member("Cleo", "CCCCCCCC-0000-0000-0000-000000000003"))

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

    def test_large_texts_sent_together_reach_every_member(self):
        # Members that read as fast as they can are never cut for what the others send at once; the host
        # holds senders back instead. Each shape: senders, near-limit texts each, their size.
        shapes = (("eight members, one 8 MiB text each", 8, 1, 8 * MIB - 1024),
                  ("twelve members, one 4 MiB text each", 12, 1, 4 * MIB),
                  ("one member, eight 8 MiB texts", 1, 8, 8 * MIB - 1024))
        for name, senders, each, size in shapes:
            with self.subTest(name):
                self.start_host(args=("--snapshot-text-limit", "100"))  # snapshots stay small
                counters = []
                try:
                    members = [self.member("Member %d" % n, "EEEEEEEE-0000-0000-0000-%012d" % n)
                               for n in range(senders + 1)]  # the last one only reads
                    self.h.wait(lambda s: len(s["participants"]) == senders + 2)
                    for m in members:
                        while True:  # the rosters of later arrivals
                            try:
                                m.read_frame(timeout=0.3)
                            except socket.timeout:
                                break
                    counters = [TextCounter(m) for m in members]

                    def send_all(n, sock):
                        out = []
                        for k in range(each + 1):
                            text = "S%d#%d:" % (n, k) + ("x" * (size - 200) if k < each else "short")
                            out.append(record(0x62, {"v": 1, "roomId": self.room, "messageId": "M-%d-%d" % (n, k),
                                                     "senderId": "x", "senderName": "x", "text": text,
                                                     "sentAtMillis": 1}))
                        sock.sendall(b"".join(out))

                    threads = [threading.Thread(target=send_all, args=(n, members[n].sock), daemon=True)
                               for n in range(senders)]
                    for t in threads:
                        t.start()
                    expected = [(each + 1) * (senders - 1)] * senders + [(each + 1) * senders]
                    deadline = time.monotonic() + 6 * LONG
                    while time.monotonic() < deadline and not any(c.cut for c in counters):
                        if [len(c.labels) for c in counters] == expected:
                            break
                        time.sleep(0.05)
                    self.assertEqual(expected, [len(c.labels) for c in counters],
                                     "cut: %r" % [c.cut for c in counters])
                    watcher = counters[-1].labels
                    for n in range(senders):
                        self.assertEqual(["S%d#%d" % (n, k) for k in range(each + 1)],
                                         [x for x in watcher if x.startswith("S%d#" % n)])
                    for t in threads:
                        t.join(timeout=LONG)
                    snap = self.h.settle()
                    self.assertEqual(senders + 2, len(snap["participants"]))
                    self.assertFalse([m for m in snap["messages"] if "lost connection" in m["text"]])
                finally:
                    for c in counters:
                        c.stop()
                    self.tearDown()

    def test_the_soft_descriptor_limit_is_raised_to_the_hard_one(self):
        self.start(limits=(1024, 4096))
        with open("/proc/%d/limits" % self.h.proc.pid) as f:
            line = [l for l in f if l.startswith("Max open files")][0]
        self.assertEqual(["4096", "4096"], line.split()[3:5])


if __name__ == "__main__":
    run()
