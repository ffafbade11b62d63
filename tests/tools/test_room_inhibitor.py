"""The idle inhibitor against a fake logind on a private system bus."""

import os
import subprocess
import tempfile
import time
import unittest

import dbus

import base64

from roomharness import Harness, Peer, run

BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=%s</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_type="method_call"/>
<allow send_type="signal"/><allow send_type="method_return"/><allow send_type="error"/>
<allow receive_type="method_call"/><allow receive_type="signal"/><allow receive_type="method_return"/>
<allow receive_type="error"/></policy></busconfig>"""


class InhibitorTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="logind-")
        conf = os.path.join(self.dir, "bus.conf")
        sock = os.path.join(self.dir, "bus")
        with open(conf, "w") as f:
            f.write(BUS_CONF % sock)
        self.bus_proc = subprocess.Popen(["dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address"],
                                         stdout=subprocess.PIPE)
        self.address = self.bus_proc.stdout.readline().decode().strip()
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"],
                                     env=env, stdout=subprocess.DEVNULL)
        self.bus = dbus.bus.BusConnection(self.address)
        deadline = time.monotonic() + 20
        while not self.bus.name_has_owner("org.freedesktop.login1"):
            self.assertLess(time.monotonic(), deadline, "fake logind did not start")
            time.sleep(0.05)
        self.harness = Harness(env={"DBUS_SYSTEM_BUS_ADDRESS": self.address})

    def tearDown(self):
        self.harness.close()
        self.mock.terminate()
        self.mock.wait()
        self.bus_proc.terminate()
        self.bus_proc.wait()

    def inhibitors(self):
        manager = self.bus.get_object("org.freedesktop.login1", "/org/freedesktop/login1")
        return [tuple(str(x) for x in i[:4]) for i in manager.ListInhibitors(
            dbus_interface="org.freedesktop.login1.Manager")]

    def wait_inhibitors(self, count):
        deadline = time.monotonic() + 20
        while len(self.inhibitors()) != count:
            self.assertLess(time.monotonic(), deadline, "inhibitors: %r" % self.inhibitors())
            time.sleep(0.05)
        return self.inhibitors()

    def test_taken_when_live_and_released_at_reset(self):
        h = self.harness
        h.standby_invite()
        time.sleep(0.5)
        self.assertEqual([], self.inhibitors())  # a standby room does not keep the machine awake
        h.send(cmd="open")
        h.wait(lambda s: s["state"] == "hosting" and not s["isStandby"])
        (what, who, why, mode), = self.wait_inhibitors(1)
        self.assertEqual(("idle", "Vuzir-Ozevo Vadi is open", "block"), (what, why, mode))
        h.send(cmd="open")  # a new live room: the old one's inhibitor goes, one is held
        h.settle(0.5)
        self.assertEqual(1, len(self.wait_inhibitors(1)))
        h.send(cmd="leave")
        h.wait(lambda s: s["state"] == "idle")
        self.wait_inhibitors(0)

    def test_first_admitted_peer_makes_the_room_live_once(self):
        h = self.harness
        _, inv = h.standby_invite()
        key = base64.b64decode(inv["pk"])
        peers = []
        for n in range(2):
            p = Peer(9898)
            peers.append(p)
            p.join(key, name="P%d" % n, participant_id="00000000-0000-0000-0000-00000000000%d" % n)
            h.wait(lambda s: len(s["participants"]) == n + 2)
            self.assertEqual(1, len(self.wait_inhibitors(1)))
        self.assertFalse(h.last["isStandby"])
        for p in peers:
            p.close()


if __name__ == "__main__":
    run()
