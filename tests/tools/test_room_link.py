"""Two room-harnesses, a host and a guest, each in a network namespace of its own and joined by a veth pair:
leaving while a file crosses the link, and a peer whose link or address goes away without a word."""

import os
import re
import subprocess
import time
import unittest

from roomharness import LONG, Harness, run

HOST_ADDRESS = "10.49.0.1"
GUEST_ADDRESS = "10.49.0.2"
GOODBYE_BOUND = 5.0  # a leave's goodbye reaches the other desktop within this, whatever is being sent
# Short keepalive timings, and no heartbeats, so that only the kernel's probes can tell whether an idle peer is
# there; a short limit for texts that wait unacknowledged.
QUICK_KEEPALIVE = "heartbeat=600000,keepaliveIdle=1000,keepaliveInterval=1000,keepaliveProbes=2,writeProgress=4000"
VANISH_BOUND = 15.0  # the limits above, with room to spare; the kernel's own are minutes


def ip(*args):
    subprocess.run(["ip"] + list(args), check=True, capture_output=True, timeout=30)


class Link:
    """Two namespaces joined by a veth pair: the host's side and the guest's side."""

    def __init__(self):
        tag = "tl49-%d-%d" % (os.getpid(), time.monotonic_ns() % 10 ** 6)
        self.ns = {"host": tag + "-h", "guest": tag + "-g"}
        self.dev = {"host": "vh%d" % os.getpid(), "guest": "vg%d" % os.getpid()}
        self.made = []
        for side in ("host", "guest"):
            ip("netns", "add", self.ns[side])
            self.made.append(self.ns[side])
        ip("link", "add", self.dev["host"], "netns", self.ns["host"], "type", "veth",
           "peer", "name", self.dev["guest"], "netns", self.ns["guest"])
        for side, address in (("host", HOST_ADDRESS), ("guest", GUEST_ADDRESS)):
            ip("-n", self.ns[side], "addr", "add", address + "/30", "dev", self.dev[side])
            ip("-n", self.ns[side], "link", "set", self.dev[side], "up")
            ip("-n", self.ns[side], "link", "set", "lo", "up")

    def prefix(self, side):
        return ["ip", "netns", "exec", self.ns[side]]

    def limit(self, side, rate):
        """What leaves this side goes no faster than rate."""
        subprocess.run(["ip", "netns", "exec", self.ns[side], "tc", "qdisc", "add", "dev", self.dev[side], "root",
                        "tbf", "rate", rate, "burst", "32kbit", "latency", "50ms"], check=True, timeout=30)

    def link_down(self, side):
        ip("-n", self.ns[side], "link", "set", self.dev[side], "down")

    def address_gone(self, side):
        ip("-n", self.ns[side], "addr", "flush", "dev", self.dev[side])

    def close(self):
        for ns in self.made:
            subprocess.run(["ip", "netns", "del", ns], capture_output=True, timeout=30)


class LinkTest(unittest.TestCase):
    def setUp(self):
        self.closers = []

    def tearDown(self):
        for c in reversed(self.closers):
            c.close()

    def desks(self, timings=None):
        """A host and a guest joined over a fresh link; (link, host, guest)."""
        link = Link()
        self.closers.append(link)
        extra = ["--timings", timings] if timings else []
        host = Harness(*extra, name="Host Desk", addresses=(HOST_ADDRESS,), prefix=link.prefix("host"))
        self.closers.append(host)
        _, invite = host.standby_invite()
        self.assertEqual(HOST_ADDRESS, invite["host"])
        guest = Harness(*extra, name="Guest Desk", addresses=(GUEST_ADDRESS,), prefix=link.prefix("guest"))
        self.closers.append(guest)
        guest.send(cmd="join", invite=invite)
        guest.wait(lambda s: s["state"] == "joined" and len(s["participants"]) == 2, what="the guest admitted")
        host.wait(lambda s: len(s["participants"]) == 2, what="the guest listed")
        return link, host, guest

    def test_leaving_during_a_file(self):
        """Whoever leaves, the other desktop sees a departure, not a lost connection: a file that keeps up
        goes first, whole, with the text after it; one on a slow link is cut, so that the goodbye arrives
        within the bound."""
        cases = [  # who sends and leaves, the link's rate from that side, the file's size, whether it arrives
            ("host", None, 8 << 20, True),
            ("guest", None, 8 << 20, True),
            ("host", "40mbit", 128 << 20, False),
            ("guest", "40mbit", 128 << 20, False),
        ]
        for leaver, rate, size, whole in cases:
            with self.subTest(leaver=leaver, rate=rate, size=size):
                # Where the file should arrive whole, the order is what counts, not how fast this machine
                # moves it: the goodbye's bound is longer there.
                link, host, guest = self.desks(None if rate else "goodbyeQueue=10000")
                if rate:
                    link.limit(leaver, rate)
                sender, receiver = (host, guest) if leaver == "host" else (guest, host)
                path = os.path.join(sender.workdir, "film.mov")
                with open(path, "wb") as f:
                    f.truncate(size)
                sender.send(cmd="files", paths=[path])
                if not whole:
                    receiver.wait(lambda s: any(m.get("transferred", 0) > (1 << 20) for m in s["messages"]),
                                  what="the file moving")
                sender.send(cmd="text", text="that was all")
                started = time.monotonic()
                sender.send(cmd="leave")
                line = "Host Desk closed the room" if leaver == "host" else "Guest Desk left the room"
                receiver.wait(lambda s: any(m["text"] == line for m in s["messages"]),
                                     timeout=GOODBYE_BOUND if rate else LONG, what="the goodbye")
                took = time.monotonic() - started
                print("%s left with a %d MiB file under way at %s: goodbye after %.2f s"
                      % (leaver, size >> 20, rate or "full speed", took))
                receiver.settle(0.5)
                texts = [m["text"] for m in receiver.last["messages"]]
                self.assertFalse([t for t in texts if "lost connection" in t or t.startswith("Lost the room")], texts)
                entry = [m for m in receiver.last["messages"] if m["kind"] == "file"][0]
                if whole:
                    self.assertEqual(("completed", size), (entry["fileState"], entry["transferred"]))
                    self.assertLess(texts.index("that was all"), texts.index(line))
                else:
                    self.assertEqual("failed", entry["fileState"])
                    self.assertLess(entry["transferred"], size)
                    self.assertNotIn("that was all", texts)
                if leaver == "host":
                    self.assertEqual(("failed", line), (receiver.last["state"], receiver.last["failure"]))
                else:
                    self.assertEqual(1, len(receiver.last["participants"]))
                for c in (guest, host, link):
                    c.close()
                    self.closers.remove(c)

    def test_vanished_peer_is_noticed(self):
        """A link or address that goes away ends the room on both sides within the bound, whether the
        connection was idle or had texts waiting to go."""
        cases = [  # what goes, on which side, and whether each side then sends a text
            ("link", "guest", False),
            ("link", "guest", True),
            ("address", "host", False),
        ]
        for what, side, queued in cases:
            with self.subTest(what=what, side=side, queued=queued):
                link, host, guest = self.desks(QUICK_KEEPALIVE)
                started = time.monotonic()
                (link.link_down if what == "link" else link.address_gone)(side)
                if queued:
                    guest.send(cmd="text", text="into the void")
                    host.send(cmd="text", text="nobody hears this")
                host.wait(lambda s: len(s["participants"]) == 1, timeout=VANISH_BOUND, what="the guest gone")
                self.assertEqual("Guest Desk lost connection", host.last["messages"][-1]["text"])
                gs = guest.wait(lambda s: s["state"] == "failed", timeout=VANISH_BOUND, what="the room lost")
                print("%s gone on the %s side%s: both ended after %.2f s (%s)"
                      % (what, side, ", texts queued" if queued else "", time.monotonic() - started, gs["failure"]))
                self.assertTrue(gs["failure"].startswith("Lost the room — "), gs["failure"])
                for c in (guest, host, link):
                    c.close()
                    self.closers.remove(c)

    def test_a_lost_link_is_reported_with_the_time_waited(self):
        """A file under way when the link goes: the sender ends once nothing has been taken for the limit,
        and its reason says how long that was."""
        link, host, guest = self.desks("writeProgress=4000")
        path = os.path.join(guest.workdir, "film.mov")
        with open(path, "wb") as f:
            f.truncate(64 << 30)  # more than crosses the link in the test
        guest.send(cmd="files", paths=[path])
        host.wait(lambda s: any(m.get("transferred", 0) > (16 << 20) for m in s["messages"]), what="the file moving")
        link.link_down("guest")
        started = time.monotonic()
        gs = guest.wait(lambda s: s["state"] == "failed", timeout=VANISH_BOUND, what="the room lost")
        took = time.monotonic() - started
        print("link gone mid-file: %s after %.2f s" % (gs["failure"], took))
        match = re.fullmatch(r"Lost the room — connection lost: the other device acknowledged nothing for (\d+(?:\.\d)?) s",
                             gs["failure"])
        self.assertTrue(match, gs["failure"])
        quoted = float(match.group(1))
        self.assertGreaterEqual(quoted, 4.0)
        self.assertLess(abs(took - quoted), 1.5)

    def test_idle_peer_that_is_still_there_stays(self):
        link, host, guest = self.desks(QUICK_KEEPALIVE)
        time.sleep(10)  # several keepalive rounds and more than the progress limit, with nothing sent
        self.assertEqual(2, len(host.settle(0.2)["participants"]))
        self.assertEqual("joined", guest.settle(0.2)["state"])
        guest.send(cmd="text", text="still here")
        host.wait(lambda s: any(m["text"] == "still here" for m in s["messages"]), what="the text")
        self.assertEqual(2, len(host.last["participants"]))


if __name__ == "__main__":
    run()
