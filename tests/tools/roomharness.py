"""Drives tests/tools/room-harness: JSON commands in, snapshots out, plus raw-socket room peers."""

import base64
import hashlib
import hmac
import json
import os
import queue
import resource
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

HARNESS = os.environ.get("ROOM_HARNESS", "room-harness")
APP_KEY = os.environ.get("TL_APP_KEY", "")
LONG = 20.0  # generous: the machine is shared and loaded


class Harness:
    def __init__(self, *args, name="Test Host", addresses=("192.0.2.10",), env=None, workdir=None, limits=None,
                 prefix=()):
        # A folder this harness made is removed on close; one passed in belongs to the caller.
        self.own_workdir = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="room-harness-")
        self.received = os.path.join(self.workdir, "received")
        os.makedirs(self.received, exist_ok=True)
        # prefix: what the harness runs under, e.g. ip netns exec.
        cmd = list(prefix) + [HARNESS, "--name", name, "--received-dir", self.received,
               "--config-dir", os.path.join(self.workdir, "config")]
        for a in addresses:
            cmd += ["--address", a]
        cmd += list(args)
        full_env = dict(os.environ)
        full_env.update(env or {})
        # limits: the (soft, hard) open-descriptor limit the harness starts with.
        preexec = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, limits)) if limits else None
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=full_env, preexec_fn=preexec)
        self.lines = queue.Queue()
        self.last = None
        self.events = []
        threading.Thread(target=self._read, daemon=True).start()
        self.stderr = []
        threading.Thread(target=self._read_err, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            try:
                self.lines.put(json.loads(raw))
            except ValueError:
                self.lines.put({"event": "garbage", "raw": raw.decode(errors="replace")})
        self.lines.put(None)

    def _read_err(self):
        for raw in self.proc.stderr:
            self.stderr.append(raw.decode(errors="replace"))

    def send(self, **cmd):
        self.proc.stdin.write((json.dumps(cmd) + "\n").encode())
        self.proc.stdin.flush()

    def next_event(self, timeout=LONG):
        item = self.lines.get(timeout=timeout)
        if item is None:
            raise AssertionError("harness exited: " + "".join(self.stderr[-20:]))
        self.events.append(item)
        if item.get("event") == "snapshot":
            self.last = item
        return item

    def wait(self, predicate, timeout=LONG, what="condition"):
        """The first snapshot (the current one included) for which predicate holds."""
        if self.last is not None and predicate(self.last):
            return self.last
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out waiting for %s; last snapshot: %s" % (what, json.dumps(self.last)))
            try:
                ev = self.next_event(timeout=left)
            except queue.Empty:
                continue
            if ev.get("event") == "snapshot" and predicate(ev):
                return ev

    def wait_event(self, name, timeout=LONG):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                ev = self.next_event(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                continue
            if ev.get("event") == name:
                return ev
        raise AssertionError("no %s event" % name)

    def settle(self, seconds=0.3):
        """Reads whatever arrives within the given time."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                self.next_event(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                pass
        return self.last

    def close(self):
        if self.proc.poll() is None:
            try:
                self.send(cmd="quit")
                self.proc.wait(timeout=10)
            except Exception:
                self.proc.kill()
                self.proc.wait()
        if self.own_workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def standby_invite(self):
        self.send(cmd="standby")
        snap = self.wait(lambda s: s["state"] == "hosting" and s["invite"], what="standby invite")
        return snap, json.loads(snap["invite"])


def invite_token(host, port):
    text = "com.example.myapplication|%s|%d|wifi|%s" % (host, port, APP_KEY)
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def room_proof(key, room_id, challenge):
    mac = hmac.new(key, ("tandemleaf-room-auth|%s|%s" % (room_id, challenge)).encode(), hashlib.sha256)
    return base64.b64encode(mac.digest()).decode()


def frame(ftype, payload):
    if isinstance(payload, str):
        payload = payload.encode()
    return struct.pack(">BI", ftype, len(payload)) + payload


def record(ftype, obj):
    return frame(ftype, json.dumps(obj, separators=(",", ":")))


class Peer:
    """A raw-socket room peer on 127.0.0.1."""

    def __init__(self, port, timeout=LONG, source=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def read_frame(self, timeout=LONG, skip_heartbeats=True):
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buf) >= 5:
                ftype, length = struct.unpack(">BI", self.buf[:5])
                if len(self.buf) >= 5 + length:
                    payload = self.buf[5:5 + length]
                    self.buf = self.buf[5 + length:]
                    if skip_heartbeats and ftype == 0x30:
                        continue
                    return ftype, payload
            left = deadline - time.monotonic()
            if left <= 0:
                raise socket.timeout("no frame")
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buf += chunk

    def read_record(self, ftype, timeout=LONG):
        """The next frame, which must be of the given type; JSON payloads are decoded."""
        got, payload = self.read_frame(timeout)
        if got != ftype:
            raise AssertionError("expected frame 0x%02x, got 0x%02x %r" % (ftype, got, payload[:200]))
        if 0x60 <= ftype <= 0x65:
            return json.loads(payload)
        return payload

    def frames_until_closed(self, timeout=LONG):
        out = []
        try:
            while True:
                out.append(self.read_frame(timeout))
        except (ConnectionError, OSError):
            pass
        return out

    def join(self, key, name="Peer", participant_id=None, platform="android", hello_first=True):
        """Reads the challenge, introduces itself and proves the key; returns the host's hello."""
        hello = self.read_record(0x60)
        pid = participant_id or "11111111-2222-3333-4444-%012X" % (id(self) & 0xFFFFFFFFFFFF)
        mine = {"v": 1, "roomId": hello["roomId"], "participantId": pid, "displayName": name,
                "platform": platform, "isHost": False}
        auth = {"v": 1, "roomId": hello["roomId"], "proof": room_proof(key, hello["roomId"], hello["challenge"])}
        if hello_first:
            self.send(record(0x60, mine))
            self.send(record(0x65, auth))
        else:
            self.send(record(0x65, auth))
            self.send(record(0x60, mine))
        self.participant_id = pid
        return hello

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def drain(peer, seconds=0.5):
    """Frames that arrive at the peer until none came for the given time (heartbeats skipped)."""
    got = []
    try:
        while True:
            got.append(peer.read_frame(timeout=seconds))
    except (socket.timeout, TimeoutError):
        pass
    return got


class RoomCase(unittest.TestCase):
    """A host in standby (self.h, self.room, self.key) and the raw-socket peers a test opens."""

    def start_host(self, name="Host Desk", limits=None, env=None, args=()):
        self.h = Harness(*args, name=name, limits=limits, env=env)
        snap, inv = self.h.standby_invite()
        self.room = snap["roomId"]
        self.key = base64.b64decode(inv["pk"])
        self.peers = []

    def tearDown(self):
        for p in getattr(self, "peers", []):
            p.close()
        if hasattr(self, "h"):
            self.h.close()

    def peer(self):
        p = Peer(9898)
        self.peers.append(p)
        return p

    def member(self, name, pid, **join):
        """A peer admitted under the given name and participant id, its first roster read."""
        p = self.peer()
        p.join(self.key, name=name, participant_id=pid, **join)
        p.read_record(0x61)
        return p

    def quiet(self, peer, seconds=0.7):
        return drain(peer, seconds)


def run():
    unittest.main(verbosity=2)
