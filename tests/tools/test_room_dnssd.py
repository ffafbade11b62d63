"""DNS-SD through a private avahi-daemon. The test re-runs itself inside new network and mount namespaces
(a tmpfs on /run, loopback only), so nothing is announced outside them."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

from roomharness import Harness, run

BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=/run/dbus/system_bus_socket</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_type="method_call"/>
<allow send_type="signal"/><allow send_type="method_return"/><allow send_type="error"/>
<allow receive_type="method_call"/><allow receive_type="signal"/><allow receive_type="method_return"/>
<allow receive_type="error"/></policy></busconfig>"""

AVAHI_CONF = """[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
"""

BUS = "unix:path=/run/dbus/system_bus_socket"


def browse():
    out = subprocess.run(["avahi-browse", "-rtp", "_tandemleaf-room._tcp"], capture_output=True, text=True,
                         env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=BUS), timeout=30).stdout
    return [line.split(";") for line in out.splitlines() if line.startswith("=")]


def unescape(name):
    out, i = bytearray(), 0
    raw = name.encode()
    while i < len(raw):
        if raw[i:i + 1] == b"\\" and raw[i + 1:i + 4].isdigit():
            out.append(int(raw[i + 1:i + 4]))
            i += 4
        elif raw[i:i + 1] == b"\\":
            out += raw[i + 1:i + 2]
            i += 2
        else:
            out += raw[i:i + 1]
            i += 1
    return out.decode()


class DnsSdTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="avahi-")
        with open(os.path.join(cls.dir, "bus.conf"), "w") as f:
            f.write(BUS_CONF)
        with open(os.path.join(cls.dir, "avahi.conf"), "w") as f:
            f.write(AVAHI_CONF)
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
        os.makedirs("/run/dbus")
        os.makedirs("/run/avahi-daemon")
        subprocess.run(["ip", "link", "set", "lo", "multicast", "on"], check=True)
        cls.bus = subprocess.Popen(["dbus-daemon", "--config-file=" + os.path.join(cls.dir, "bus.conf"),
                                    "--nofork"])
        deadline = time.monotonic() + 20
        while not os.path.exists("/run/dbus/system_bus_socket"):
            assert time.monotonic() < deadline
            time.sleep(0.05)
        cls.avahi = subprocess.Popen(["avahi-daemon", "-f", os.path.join(cls.dir, "avahi.conf"), "--no-drop-root",
                                      "--no-chroot", "--no-rlimits"],
                                     env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=BUS),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.avahi.terminate()
        cls.avahi.wait()
        cls.bus.terminate()
        cls.bus.wait()

    def wait_browse(self, predicate, what):
        deadline = time.monotonic() + 30
        while True:
            found = browse()
            if predicate(found):
                return found
            self.assertLess(time.monotonic(), deadline, "%s; browse gave %r" % (what, found))
            time.sleep(0.2)

    def test_advertised_with_real_port_and_withdrawn_after_leave(self):
        blocker = __import__("socket").socket()
        blocker.bind(("0.0.0.0", 9898))
        blocker.listen()
        h = Harness(name="Desk", env={"DBUS_SYSTEM_BUS_ADDRESS": BUS})
        try:
            h.send(cmd="open")
            import json
            snap = h.wait(lambda s: s["invite"] and json.loads(s["invite"])["port"] != 9898, what="moved port")
            port = json.loads(snap["invite"])["port"]
            name = "Desk " + snap["roomId"][:4]
            self.assertEqual(name, json.loads(snap["invite"])["svc"])
            found = self.wait_browse(lambda f: any(unescape(x[3]) == name for x in f), "service advertised")
            entry = [x for x in found if unescape(x[3]) == name][0]
            self.assertEqual(str(port), entry[8])
            h.send(cmd="leave")
            h.wait(lambda s: s["state"] == "idle")
            self.wait_browse(lambda f: not any(unescape(x[3]) == name for x in f), "service withdrawn")
        finally:
            h.close()
            blocker.close()

    def test_room_opens_without_any_bus(self):
        h = Harness(env={"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/bus"})
        try:
            snap, inv = h.standby_invite()
            self.assertEqual(9898, inv["port"])
        finally:
            h.close()


if __name__ == "__main__":
    if os.environ.get("ROOM_DNSSD_INSIDE") != "1":
        os.environ["ROOM_DNSSD_INSIDE"] = "1"
        os.execvp("unshare", ["unshare", "-n", "-m", "--", "sh", "-c",
                              'ip link set lo up && exec "$0" "$@"', sys.executable] + sys.argv)
    run()
