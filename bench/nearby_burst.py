#!/usr/bin/python3
"""Memory of the real application, and how fast it answers a phone, after bursts of nearby advertisers.

Runs each given executable in turn (alternated over --runs rounds, so the machine's load falls on all alike) on
a private Xvfb display with a private system bus on which tests/fakes/fake_bluetoothd.py plays bluetoothd. Once
the start screen scans, a burst brings --advertisers phones advertising the invite service and removes them again
within about 2.5 s (ten waves, each removing the one before). Right after each burst a phone already linked says
hello to the pairing service and the time to its answer is taken. --bursts bursts per run (2 by default); the
resident memory (VmRSS) is read before, 5 s after each burst and --after seconds after the last.

Usage: /usr/bin/python3 bench/nearby_burst.py NEW_EXE [REFERENCE_EXE] [--runs 3] [--advertisers 3000] [--bursts 2]
"""
import argparse
import base64
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "..", "tests", "fakes", "fake_bluetoothd.py")
CONTROL = "com.tandemleaf.FakeBluez"
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir={dir}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
"""


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def free_display():
    for n in range(90, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free X display")


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise RuntimeError(f"timed out waiting for {what}")


class Rig:
    def __init__(self, folder):
        conf = os.path.join(folder, "bus.conf")
        with open(conf, "w") as f:
            f.write(BUS_CONFIG.format(dir=folder))
        self.bus_daemon = subprocess.Popen(["dbus-daemon", f"--config-file={conf}", "--nofork", "--print-address=1"],
                                           stdout=subprocess.PIPE, text=True)
        self.address = self.bus_daemon.stdout.readline().strip()
        self.fake = subprocess.Popen(["/usr/bin/python3", FAKE, self.address], stdout=subprocess.PIPE, text=True)
        self.fake.stdout.readline()  # "ready"
        self.bus = dbus.bus.BusConnection(self.address)
        wait_for(lambda: self.bus.name_has_owner("org.bluez"), 15, "the fake bluetoothd")
        self.control = dbus.Interface(self.bus.get_object("org.bluez", "/", introspect=False), CONTROL)

    def close(self):
        for process in (self.fake, self.bus_daemon):
            process.terminate()
            process.wait(10)


def burst(rig, count, waves=10, seconds=2.5):
    previous = []
    per_wave = max(count // waves, 1)
    for _ in range(waves):
        started = time.monotonic()
        added = list(rig.control.AddAdvertisers(dbus.UInt32(per_wave), dbus.Int16(-30), dbus.Int16(-95),
                                                timeout=60))
        if previous:
            rig.control.RemoveDevices(dbus.Array(previous, signature="o"), timeout=60)
        previous = added
        time.sleep(max(0.0, seconds / waves - (time.monotonic() - started)))
    rig.control.RemoveDevices(dbus.Array(previous, signature="o"), timeout=60)


def hello_seconds(rig, device):
    pub = base64.b64encode(os.urandom(91)).decode()
    hello = json.dumps({"t": "hello", "app": "com.example.myapplication", "v": 1, "name": "Bench", "pub": pub},
                       separators=(",", ":")).encode()
    rig.control.TakeNotifications(device)
    started = time.monotonic()
    rig.control.PhoneSend(device, dbus.ByteArray(hello), dbus.UInt16(185), timeout=120)
    message = b""
    while time.monotonic() - started < 120:
        for chunk in rig.control.TakeNotifications(device):
            chunk = bytes(chunk)
            message += chunk[1:]
            if chunk[:1] == b"\x00":
                if json.loads(message).get("t") == "hello":
                    return time.monotonic() - started
                message = b""
        time.sleep(0.01)
    return float("inf")


def measure(exe, advertisers, after, bursts):
    folder = tempfile.mkdtemp(prefix="tl-burst-")
    display = free_display()
    xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rig = Rig(folder)
    app = None
    try:
        wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{display}"), 10, "Xvfb")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_QUICK_", "QSG_", "QT_QPA_"))}
        env.update({"DISPLAY": f":{display}", "HOME": folder, "XDG_CONFIG_HOME": os.path.join(folder, ".config"),
                    "QT_QPA_PLATFORM": "xcb", "DBUS_SYSTEM_BUS_ADDRESS": rig.address})
        app = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: bool(rig.control.Stats().get("app_registered")) and bool(rig.control.Stats().get("discovering")),
                 30, "registration and scanning")
        device = rig.control.AddDevice("Bench phone")
        time.sleep(3)
        result = {"before": rss_mib(app.pid), "hello before": hello_seconds(rig, device)}
        for n in range(1, bursts + 1):
            time.sleep(0.5)
            burst(rig, advertisers)
            result[f"hello after burst {n}"] = hello_seconds(rig, device)
            time.sleep(after if n == bursts else 5)
            result[f"{after if n == bursts else 5:g} s after burst {n}"] = rss_mib(app.pid)
        if app.poll() is not None:
            raise RuntimeError("the application ended")
        return result
    finally:
        if app is not None:
            app.send_signal(signal.SIGTERM)
            try:
                app.wait(10)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()
        rig.close()
        xvfb.terminate()
        xvfb.wait(10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("executables", nargs="+")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--advertisers", type=int, default=3000)
    parser.add_argument("--after", type=float, default=30)
    parser.add_argument("--bursts", type=int, default=2)
    args = parser.parse_args()
    for run in range(args.runs):
        for exe in args.executables:
            result = measure(exe, args.advertisers, args.after, args.bursts)
            figures = ", ".join(f"{k} {v:.1f} MiB" if "hello" not in k else f"{k} {v:.2f} s"
                                for k, v in result.items())
            print(f"run {run + 1} {exe}: {figures}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
