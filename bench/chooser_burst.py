#!/usr/bin/env python3
"""The received-folder chooser open on a large folder while a burst of new folders comes in, for each
app-harness given, one after the other in one run (the reference's first, then this build's).

Round "rows": N subfolders, then M new ones made as fast as the disk takes them, the last one made sorting
first. Reports how long after the burst that one shows at the top of the list, the processor time the
application used from the burst until it went idle (or the cap), and how far its peak memory grew.
Round "exit": the same burst, then the window manager's close request at once; reports how long the
application took to exit.

Usage: bench/chooser_burst.py HARNESS [HARNESS ...] [--folders 50000] [--new 5000]
       [--exit-folders 20000] [--exit-new 4000] [--cap 90]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools"))

import test_app_room  # noqa: E402
from test_app_room import App, Xvfb  # noqa: E402
from test_app_quit import request_close, window_id  # noqa: E402


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def shown(app, text):
    return any(t["text"] == text for t in app.do("texts")["texts"])


def open_chooser(x, home, harness, folders):
    received = os.path.join(home, "Downloads", "Brevalune")
    for i in range(folders):
        os.makedirs(os.path.join(received, "%07d" % (i * 10 + 5)))
    test_app_room.HARNESS = harness
    app = App(x.display, home)
    app.wait(lambda s: s["phase"] == 1, "the start screen")
    app.do("keys", sequence="Ctrl+,")
    app.wait_shown("Change…")
    app.do("click", name="changeButton")
    app.wait_shown("%07d" % 5, timeout=120)
    return app, received


def burst(received, count):
    """New folders between the old ones, the one that sorts first made last."""
    started = time.monotonic()
    for i in reversed(range(count)):
        os.mkdir(os.path.join(received, "%07d" % (i * 10)))
    return time.monotonic() - started


def round_rows(harness, folders, new, cap):
    home = tempfile.mkdtemp(prefix="chooser-bench-")
    x = Xvfb()
    app = None
    try:
        app, received = open_chooser(x, home, harness, folders)
        pid = app.proc.pid
        time.sleep(2)
        rss_before = memory_kib(pid, "VmRSS")
        cpu_before = cpu_seconds(pid)
        made = burst(received, new)
        ended = time.monotonic()
        rows = None
        while time.monotonic() - ended < cap:
            answer, _ = app("texts", timeout=cap)
            if any(t["text"] == "0000000" for t in answer["texts"]):
                rows = time.monotonic() - ended
                break
            time.sleep(0.05)
        # Idle: under 5 % of a core over a second.
        while time.monotonic() - ended < cap:
            c = cpu_seconds(pid)
            time.sleep(1)
            if cpu_seconds(pid) - c < 0.05:
                break
        cpu = cpu_seconds(pid) - cpu_before
        grown = (memory_kib(pid, "VmHWM") - rss_before) / 1024
        return made, rows, cpu, grown
    finally:
        if app:
            app.proc.kill()
            app.proc.wait()
        x.close()
        shutil.rmtree(home, ignore_errors=True)


def round_exit(harness, folders, new, cap):
    home = tempfile.mkdtemp(prefix="chooser-bench-")
    x = Xvfb()
    app = None
    try:
        app, received = open_chooser(x, home, harness, folders)
        time.sleep(2)
        burst(received, new)
        started = time.monotonic()
        request_close(x.display, window_id(x.display))
        try:
            app.proc.wait(cap)
            return time.monotonic() - started
        except subprocess.TimeoutExpired:
            return None
    finally:
        if app:
            app.proc.kill()
            app.proc.wait()
        x.close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("harness", nargs="+")
    parser.add_argument("--folders", type=int, default=50000)
    parser.add_argument("--new", type=int, default=5000)
    parser.add_argument("--exit-folders", type=int, default=20000)
    parser.add_argument("--exit-new", type=int, default=4000)
    parser.add_argument("--cap", type=float, default=90)
    args = parser.parse_args()
    os.environ.setdefault("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session_bus")
    os.environ.setdefault("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus")
    fmt = lambda v: (">%.0f s (cap)" % args.cap) if v is None else "%.2f s" % v
    for harness in args.harness:
        made, rows, cpu, grown = round_rows(harness, args.folders, args.new, args.cap)
        took = round_exit(harness, args.exit_folders, args.exit_new, args.cap)
        print("%s\n  %d + %d folders (burst %.2f s): new rows after %s, %.1f s of processor time, peak memory +%.0f MiB"
              "\n  %d + %d folders, then close: exit after %s"
              % (harness, args.folders, args.new, made, fmt(rows), cpu, grown, args.exit_folders, args.exit_new,
                 fmt(took)), flush=True)


if __name__ == "__main__":
    main()
