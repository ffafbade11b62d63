#!/usr/bin/env python3
"""A host under silent reconnecting peers, side by side for two builds.

Keyless peers from 300 loopback addresses (127.0.1.2 on), one connection each, send nothing and reconnect
the moment the host turns them away, from several processes, for --seconds (25 by default). Meanwhile
one admitted member sends a text every 200 ms that the host relays to another. For each build's
room-harness, in one run, prints the connections turned away, the relayed texts' median and largest
latency, the host's processor time during the attack, its resident memory growth at the end of the attack
and 5 s after it stopped; then each figure of the first build as a ratio of the second's.

Usage: bench/room_reconnect_flood.py BUILD_DIR REFERENCE_BUILD_DIR [--seconds 25] [--processes 3]
"""
import argparse
import multiprocessing
import os
import resource
import selectors
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
import roomharness  # noqa: E402
from roomharness import Harness, Peer, record  # noqa: E402

SOURCES = ["127.0.%d.%d" % (1 + n // 200, 2 + n % 200) for n in range(300)]


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int([line for line in f if line.startswith("VmRSS:")][0].split()[1])


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def attacker(port, sources, stop, turned_away):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    sel = selectors.DefaultSelector()
    reopen = list(sources)
    while not stop.is_set():
        still = []
        for src in reopen:
            try:
                s = socket.socket()
                s.settimeout(2)
                s.bind((src, 0))
                s.connect(("127.0.0.1", port))
                s.setblocking(False)
                sel.register(s, selectors.EVENT_READ, src)
            except OSError:
                s.close()
                still.append(src)
        reopen = still
        for key, _ in sel.select(timeout=0.05):
            try:
                data = key.fileobj.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                sel.unregister(key.fileobj)
                key.fileobj.close()
                reopen.append(key.data)
                with turned_away.get_lock():
                    turned_away.value += 1
    for key in list(sel.get_map().values()):
        key.fileobj.close()


def member(h, key, name, pid):
    p = Peer(9898)
    p.join(key, name=name, participant_id=pid)
    p.read_record(0x61)
    return p


def measure(build, seconds, processes):
    roomharness.HARNESS = os.path.join(build, "tests", "room-harness")
    asan = ":".join(o for o in (os.environ.get("ASAN_OPTIONS", ""), "quarantine_size_mb=16") if o)
    h = Harness(name="Host Desk", env={"ASAN_OPTIONS": asan})
    try:
        snap, inv = h.standby_invite()
        import base64
        key = base64.b64decode(inv["pk"])
        anna = member(h, key, "Anna", "AAAAAAAA-0000-0000-0000-000000000001")
        ben = member(h, key, "Ben", "BBBBBBBB-0000-0000-0000-000000000002")
        anna.read_record(0x61)
        pid = h.proc.pid
        before, cpu_before = rss_kib(pid), cpu_seconds(pid)
        stop = multiprocessing.Event()
        turned = multiprocessing.Value("l", 0)
        workers = [multiprocessing.Process(target=attacker, args=(9898, SOURCES[i::processes], stop, turned))
                   for i in range(processes)]
        for w in workers:
            w.start()
        latencies, n = [], 0
        ends = time.monotonic() + seconds
        while time.monotonic() < ends:
            n += 1
            sent = time.monotonic()
            anna.send(record(0x62, {"v": 1, "roomId": snap["roomId"], "messageId": "T%d" % n, "senderId": "",
                                    "senderName": "", "text": "ping %d" % n, "sentAtMillis": 1}))
            while ben.read_record(0x62, timeout=120)["text"] != "ping %d" % n:
                pass
            latencies.append(time.monotonic() - sent)
            time.sleep(0.2)
        at_end, cpu = rss_kib(pid), cpu_seconds(pid) - cpu_before
        stop.set()
        for w in workers:
            w.join()
        time.sleep(5)
        after = rss_kib(pid)
        anna.close()
        ben.close()
        return {"turned away": turned.value, "median s": statistics.median(latencies), "max s": max(latencies),
                "host cpu s": cpu, "RSS + MiB at end": (at_end - before) / 1024,
                "RSS + MiB 5 s after": (after - before) / 1024}
    finally:
        h.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("reference")
    ap.add_argument("--seconds", type=float, default=25)
    ap.add_argument("--processes", type=int, default=3)
    args = ap.parse_args()
    os.environ.setdefault("TL_APP_KEY", "tandemleaf-dev-app-key-00001")
    results = [measure(b, args.seconds, args.processes) for b in (args.build, args.reference)]
    print("%-22s %14s %14s %10s" % ("", "build", "reference", "ratio"))
    for name in results[0]:
        a, b = results[0][name], results[1][name]
        print("%-22s %14.3f %14.3f %10s" % (name, a, b, "%.3f" % (a / b) if b else "-"))


if __name__ == "__main__":
    main()
