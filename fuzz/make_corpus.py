#!/usr/bin/python3
"""Writes the seed corpus of every fuzz target from valid examples (and a few near misses).

Each seed starts with the control byte(s) its target reads first. Run from anywhere; it rewrites
fuzz/corpus/<target>/seed-*.
"""
import json
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
P = b"BVLN\x01"


def frame(t, payload):
    return bytes([t]) + struct.pack(">I", len(payload)) + payload


def js(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False).encode()


def write(target, seeds):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if name.startswith("seed-"):
            os.remove(os.path.join(folder, name))
    for i, seed in enumerate(seeds):
        with open(os.path.join(folder, "seed-%02d" % i), "wb") as f:
            f.write(seed)


# Direct link frames: a read-size byte, then the stream.
stream = P + b"".join(frame(t, bytes([t]) * t) for t in range(1, 12))
write("directlink_frames", [
    b"\x01" + stream,
    b"\x02" + stream,
    b"\x03" + P + frame(3, b"abc") + P + frame(9, b"") + P + frame(2, b"x" * 40),
    b"\x00" + P + P + frame(3, b"abc"),
    b"\x05" + P + frame(12, b"zz") + frame(1, b"ok"),
    b"\x04" + P + bytes([1]) + struct.pack(">I", 8388609),
    b"\x06" + b"GET / HTTP/1.1\r\n\r\n",
])

auth = {"v": 1, "sessionId": "5F2C0B6A-1D3E-4C1B-9A70-2B8E1F0C9D11", "host": "192.168.2.1", "port": 47123,
        "exp": 1765900000, "tok": "q1w2e3r4t5y6", "deviceName": "Ana\u2019s phone"}
offer = {"sessionId": "S1", "senderName": "Ana", "senderDeviceId": "D-42", "fileCount": 3, "totalBytes": 10485760,
         "messageCount": 2, "contactCount": 0}
invite = {"ssid": "Velmoray-4821", "password": "s3cret pass", "host": "10.42.0.1", "port": 65535, "sessionId": "S1",
          "v": 1, "exp": 1765900000, "tok": "abc/def"}
write("directlink_records", [
    b"\x00" + js(auth), b"\x01" + js(offer), b"\x02" + js(invite),
    b"\x00" + js(dict(auth, port=65536)), b"\x01" + js(dict(offer, extra=[1, {"a": None}])),
    b"\x02" + js(dict(invite, v=1.0)),
])

room_id = "0B7E3F52-9C1A-4D8E-A2B4-6F0C1D2E3A4B"
pid = "9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D"
participant = {"id": pid, "name": "Desk", "platform": "macos", "isHost": True, "joinedAtMillis": 1765800000123}
hello = {"v": 1, "roomId": room_id, "participantId": pid, "displayName": "Desk", "platform": "macos",
         "isHost": False, "challenge": "bm9uY2U="}
roster = {"v": 1, "roomId": room_id, "participants": [participant, dict(participant, isHost=False, name="Phone")]}
text = {"v": 1, "roomId": room_id, "messageId": "M1", "senderId": pid, "senderName": "Desk", "text": "hi \u00b7 there",
        "sentAtMillis": 1765800000999}
meta = {"v": 1, "roomId": room_id, "fileId": "F1", "senderId": pid, "senderName": "Desk", "name": "report.pdf",
        "size": 123456}
bye = {"v": 1, "roomId": room_id, "participantId": pid, "displayName": "Desk", "closingRoom": True, "reason": "bye"}
rauth = {"v": 1, "roomId": room_id, "proof": "a" * 43 + "="}
room_records = [hello, roster, text, meta, bye, rauth]
write("room_records", [bytes([i]) + js(r) for i, r in enumerate(room_records)]
      + [b"\x00" + js({k: v for k, v in hello.items() if k != "challenge"}), b"\x04" + js(dict(bye, reason=None)),
         # structure and numbers in a member the record ignores
         b"\x02" + js(dict(text, x=[[1, -0.5e-3], {"y": [[[]]]}, [True, None]]))])

xp_hello = {"proto": 2, "minProto": 1, "platform": "ANDROID", "deviceId": "dev", "deviceName": "Pixel",
            "sessionId": "S", "token": "T", "fileCount": 1, "totalBytes": 42, "appVersion": "1.2"}
xp_ack = {"proto": 2, "accepted": True, "reason": "", "platform": "MACOS", "deviceId": "d", "deviceName": "Desk",
          "sessionId": "S"}
xp_complete = {"sessionId": "S", "fileCount": 1, "totalBytes": 42}
xp_cancel = {"sessionId": "S", "reason": "user"}
xp_end = {"sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}
payloads = [xp_hello, xp_ack, xp_complete, xp_cancel, xp_end]
write("room_payloads", [bytes([i]) + js(r) for i, r in enumerate(payloads)] + [b"\x00{}", b"\x01" + js({"proto": None})])


def peer_hello(name, skip=b""):
    return struct.pack(">I", len(skip)) + skip + struct.pack(">I", len(name)) + name


def file_start(name, size):
    return struct.pack(">I", len(name)) + name + struct.pack(">q", size)


session = [
    frame(0x40, peer_hello("Desk".encode(), b"\x00" * 16)),
    frame(0x10, "hello \u2014 there".encode()),
    frame(0x20, file_start(b"notes.txt", 5)) + frame(0x21, b"hel") + frame(0x21, b"lo") + frame(0x22, b""),
    frame(0x30, b""),
]
write("room_session", [
    b"\x02" + b"".join(session),
    b"\x06" + b"".join(session),
    b"\x03" + frame(0x50, js(xp_hello)) + frame(0x20, file_start(b"../../etc/passwd", 3)) + frame(0x21, b"abc")
    + frame(0x22, js(xp_end)) + frame(0x52, js(xp_complete)),
    b"\x02" + b"".join(frame(0x60 + i, js(r)) for i, r in enumerate(room_records)) + frame(0x42, b"bye"),
    b"\x02" + frame(0x20, file_start(b"a.txt", 10)) + frame(0x21, b"12345") + frame(0x20, file_start(b"a.txt", 1)),
    b"\x00" + bytes([0x10]) + struct.pack(">I", 8388609),
])

write("room_filenames", [
    b"\x00report.pdf", b"\x03report.pdf", b"\x01../../etc/passwd", b"\x02.", b"\x00..", b"\x05a\x00b",
    b"\x07" + ("\u00e9" * 140).encode() + b".jpeg", b"\x09archive.tar.gz", b"\x00\xff\xfe", b"\x01dir/",
    b"\x02.hidden", b"\x04" + b"x" * 300,
])


def chunks(message, size):
    out = b""
    step = max(1, size - 1)
    parts = [message[i:i + step] for i in range(0, len(message), step)] or [b""]
    for i, part in enumerate(parts):
        piece = bytes([1 if i < len(parts) - 1 else 0]) + part
        out += bytes([len(piece)]) + piece
    return out


pair_hello = js({"t": "hello", "v": 1, "pk": "AAAA", "salt": "c2FsdHNhbHRzYWx0c2FsdA==", "name": "Pixel"})
write("pairing_chunks", [
    bytes([20]) + chunks(pair_hello, 20),
    bytes([185]) + chunks(pair_hello, 185),
    bytes([1]) + b"\x03\x01ab\x02\x00c",
    bytes([50]) + pair_hello,
])
write("pairing_messages", [
    b"\x00" + pair_hello,
    b"\x00" + js({"t": "proof", "mac": "3q2+7w==", "code": 123456}),
    b"\x00" + js({"t": "wifi", "ssid": "Net", "password": "pw", "n": 1.5, "b64": "=="}),
    b"\x00" + b'{"t":1}',
    b"\x00" + b"SGVsbG8gd29ybGQ=",
])
write("pairing_sealed", [
    b"\x00" + b"\x01" * 12 + b"payload" + b"\x02" * 16,
    b"\x01" + b"nonce-bytes!" + b"a secret message",
    b"\x02" + b"\x00" * 16 + bytes.fromhex(
        "3059301306072a8648ce3d020106082a8648ce3d03010703420004"
        "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
        "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"),
    b"\x02" + b"\x00" * 16 + b"\x30\x03\x02\x01\x00",
])
