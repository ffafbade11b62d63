#!/usr/bin/env python3
"""Memory of the application hosting a room while one member floods it with large texts.

For each build given, in one run: the application's window (app-harness, the window and store the executable
makes) opens a room under a private Xvfb display; two raw-socket members join with the invite read from the
QR code on screen. One sends texts of --kb KB as fast as the host takes them for --seconds while the other
reads everything; the application's resident memory is sampled throughout. Then the flooder sends one short
text, which must reach the reader. Prints the growth over the room's resting memory, the memory once the
flood is over and whether (and how fast) the last text arrived; with two builds, the ratios of the second to
the first.

Needs root: a network namespace of its own holds port 9898 and the one LAN address a room needs.
  unshare -n -- sh -c 'ip link set lo up && ip link add tl0 type veth peer name tl1 &&
    ip addr add 192.0.2.10/24 dev tl0 && ip link set tl1 up && ip link set tl0 up &&
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent
    /usr/bin/python3 bench/app_text_flood.py REF/tests/app-harness NEW/tests/app-harness'
"""
import argparse
import base64
import json
import os
import shutil
import socket
import struct
import sys
import tempfile
import threading
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))

import test_app_room  # noqa: E402
from roomharness import LONG, Peer, record  # noqa: E402


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def text_record(room, member, text):
    return record(0x62, {"v": 1, "roomId": room, "messageId": str(uuid.uuid4()).upper(), "senderId": member,
                         "senderName": "Flood", "text": text, "sentAtMillis": int(time.time() * 1000)})


def read_invite(app, tmp):
    app.do("click", name="showInviteCodeButton")
    picture = os.path.join(tmp, "invite.png")
    deadline = time.monotonic() + LONG
    while time.monotonic() < deadline:
        time.sleep(0.5)
        app.do("grab", path=picture)
        code = test_app_room.decode_qr(picture)
        if code:
            return json.loads(code)
    raise AssertionError("no QR code on screen")


def run_one(harness, seconds, kb, shot=None):
    tmp = tempfile.mkdtemp(prefix="text-flood-")
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    x = test_app_room.Xvfb()
    test_app_room.HARNESS = harness
    app = test_app_room.App(x.display, home)
    flooder = reader = None
    try:
        app.wait(lambda s: s["phase"] == test_app_room.START, "the start screen")
        app.wait_shown("Open Room")
        app.do("keys", sequence="Ctrl+O")
        app.wait(lambda s: s["phase"] == test_app_room.ROOM and s["live"], "the room screen")
        app.wait_shown("Waiting for devices…")
        invite = read_invite(app, tmp)
        key = base64.b64decode(invite["pk"])
        flooder, reader = Peer(invite["port"]), Peer(invite["port"])
        ids = ("AAAAAAAA-0000-0000-0000-00000000000F", "AAAAAAAA-0000-0000-0000-00000000000E")
        room = flooder.join(key, name="Flood", participant_id=ids[0])["roomId"]
        reader.join(key, name="Reader", participant_id=ids[1])
        app.wait(lambda s: s["others"] == 2, "both members in the room")
        time.sleep(2)
        pid = app.proc.pid
        resting = rss_kib(pid)

        marker = "the last text " + str(uuid.uuid4())
        got = {"texts": 0, "marker": None, "closed": False}

        def read():
            # Skips through frames without keeping them, so the reader keeps up with the host.
            sock, buf, at = reader.sock, bytearray(reader.buf), 0
            sock.settimeout(120)
            try:
                while got["marker"] is None:
                    while len(buf) - at >= 5:
                        ftype, length = struct.unpack_from(">BI", buf, at)
                        if len(buf) - at < 5 + length:
                            break
                        if ftype == 0x62:
                            got["texts"] += 1
                            if length < 4096 and marker.encode() in buf[at + 5:at + 5 + length]:
                                got["marker"] = time.monotonic()
                        at += 5 + length
                    del buf[:at]
                    at = 0
                    chunk = sock.recv(1 << 20)
                    if not chunk:
                        raise ConnectionError("closed")
                    buf += chunk
            except (OSError, ConnectionError):
                got["closed"] = True

        reading = threading.Thread(target=read, daemon=True)
        reading.start()
        peak = [resting]
        stop = threading.Event()

        def sample():
            while not stop.is_set():
                peak[0] = max(peak[0], rss_kib(pid))
                time.sleep(0.1)

        sampling = threading.Thread(target=sample, daemon=True)
        sampling.start()
        # One record encoded once; only its message id changes, so the host keeps every one.
        body = ("x" * 1000 + "\n") * (kb * 1000 // 1001)
        template = text_record(room, ids[0], body)[5:]
        first_id = json.loads(template)["messageId"].encode()
        head, tail = template.split(first_id)
        sent = 0
        flooder.sock.settimeout(30)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            payload = head + str(uuid.uuid4()).upper().encode() + tail
            flooder.send(struct.pack(">BI", 0x62, len(payload)) + payload)
            sent += 1
        after_flood = rss_kib(pid)
        started = time.monotonic()
        flooder.send(text_record(room, ids[0], marker))
        reading.join(120)
        time.sleep(2)
        stop.set()
        sampling.join()
        settled = rss_kib(pid)
        if shot:
            app.do("grab", path=shot)
        arrived = got["marker"] - started if got["marker"] else None
        return {"sent": sent, "relayed": got["texts"], "resting_mib": resting / 1024,
                "growth_mib": (peak[0] - resting) / 1024, "after_flood_mib": (after_flood - resting) / 1024,
                "settled_mib": (settled - resting) / 1024, "last_text_s": arrived, "reader_cut": got["closed"]}
    finally:
        for p in (flooder, reader):
            if p:
                p.close()
        app.close()
        x.close()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("harness", nargs="+")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--kb", type=int, default=200)
    parser.add_argument("--shots", help="a folder for a picture of each window after the flood")
    args = parser.parse_args()
    results = []
    for i, harness in enumerate(args.harness):
        shot = os.path.join(args.shots, "flood-%d.png" % i) if args.shots else None
        r = run_one(harness, args.seconds, args.kb, shot)
        results.append(r)
        last = "%.2f s" % r["last_text_s"] if r["last_text_s"] is not None else "never"
        print("%s\n  texts sent %d, relayed to the reader %d; resting %.0f MiB; growth at peak %.0f MiB, "
              "right after the flood %.0f MiB, 2 s later %.0f MiB; last text arrived: %s%s"
              % (harness, r["sent"], r["relayed"], r["resting_mib"], r["growth_mib"], r["after_flood_mib"],
                 r["settled_mib"], last, " (reader cut)" if r["reader_cut"] else ""), flush=True)
    if len(results) == 2:
        a, b = results
        print("ratios second/first: peak growth %.3f, growth 2 s after %.3f, texts taken per second %.3f"
              % (b["growth_mib"] / max(a["growth_mib"], 1e-9), b["settled_mib"] / max(a["settled_mib"], 1e-9),
                 b["sent"] / max(a["sent"], 1)))


if __name__ == "__main__":
    main()
