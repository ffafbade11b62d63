#!/usr/bin/env python3
"""The room screen's own costs: typing into a huge draft, and processor time while it sits idle.

For each build given, in one run, under a private Xvfb display: the application's window (app-harness) opens a
room and shows the invite card. Then
  idle      processor time of the window over --seconds with the card showing its code, and again after the
            machine's address went (the card with no address), as a percentage of one core;
  typing    the time one key takes in the message field (the keystroke, the bindings that follow it and the next
            frame) holding a pasted draft: 900,000 letters (under the limit by its length), 600,000 emoji (1.2
            million UTF-16 units, counted on every change) and 1,000,001 emoji (over twice the limit in units).
With two builds, prints the ratios of the second to the first.

Needs root: a network namespace of its own holds port 9898 and the one LAN address a room needs.
  unshare -n -- sh -c 'ip link set lo up && ip link add tl0 type veth peer name tl1 &&
    ip addr add 192.0.2.10/24 dev tl0 && ip link set tl1 up && ip link set tl0 up &&
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent
    /usr/bin/python3 bench/room_screen_idle.py REF/tests/app-harness NEW/tests/app-harness'
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))

import test_app_room  # noqa: E402

DRAFTS = {
    "900,000 letters": "x" * 900_000,
    "600,000 emoji": "\U0001F600" * 600_000,
    "1,000,001 emoji": "\U0001F600" * 1_000_001,
}


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_percent(pid, seconds):
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start)


def run_one(harness, seconds, keys):
    tmp = tempfile.mkdtemp(prefix="room-idle-")
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    x = test_app_room.Xvfb()
    test_app_room.HARNESS = harness
    app = test_app_room.App(x.display, home)
    result = {}
    try:
        app.wait(lambda s: s["phase"] == test_app_room.START, "the start screen")
        app.wait_shown("Open Room")
        app.do("keys", sequence="Ctrl+O")
        app.wait(lambda s: s["phase"] == test_app_room.ROOM and s["live"], "the room screen")
        app.wait_shown("Waiting for devices…")
        app.do("click", name="showInviteCodeButton")
        app.wait(lambda s: "192.0.2.10" in s["invite"], "the invite")
        time.sleep(3)
        result["idle with the code"] = idle_percent(app.proc.pid, seconds)

        for name, draft in DRAFTS.items():
            app.do("click", name="messageField")
            app.do("keys", sequence="Ctrl+A")
            app.do("paste", text=draft)
            app.do("grab", path=os.path.join(tmp, "draft.png"))
            took = []
            for i in range(keys):
                _, t = app("keys", sequence="Backspace" if i % 2 else "a")
                _, g = app("grab", path=os.path.join(tmp, "draft.png"))
                took.append(t + g)
            result["typing, " + name] = 1000 * statistics.median(took)
        app.do("keys", sequence="Ctrl+A")
        app.do("keys", sequence="Backspace")

        subprocess.run(["ip", "addr", "del", "192.0.2.10/24", "dev", "tl0"], check=True, timeout=30)
        time.sleep(5)
        result["idle with no address"] = idle_percent(app.proc.pid, seconds)
        subprocess.run(["ip", "addr", "add", "192.0.2.10/24", "dev", "tl0"], check=True, timeout=30)
        return result
    finally:
        app.close()
        x.close()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("harness", nargs="+")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--keys", type=int, default=20, help="keystrokes timed per draft")
    args = parser.parse_args()
    results = []
    for harness in args.harness:
        r = run_one(harness, args.seconds, args.keys)
        results.append(r)
        print(harness)
        for name, value in r.items():
            unit = "% of one core" if name.startswith("idle") else "ms a key (median, with the next frame)"
            print("  %-28s %8.2f %s" % (name, value, unit), flush=True)
    if len(results) == 2:
        a, b = results
        print("ratios second/first:")
        for name in a:
            print("  %-28s %.3f" % (name, b[name] / a[name] if a[name] > 0 else float("nan")))


if __name__ == "__main__":
    main()
