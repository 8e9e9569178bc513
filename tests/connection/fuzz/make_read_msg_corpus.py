#!/usr/bin/python3
"""Writes the seed corpus of the readMsg fuzz target (corpus/ReadMsg).

Each seed is two control bytes (the largest read, 0 for none; EAGAIN and
compression-limit choice) followed by a stream built with the test peer's
framing module. Run it again after changing the seeds; the output is the
same on every run.
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peer"))

import lz4.block  # noqa: E402

from qvpeer.framing import PREFIX, Message, encode_frame  # noqa: E402

OUT = os.path.join(HERE, "corpus", "ReadMsg")

text = b"device 0x1234 on hub 3 port 2 reports state bound to this client\n"
hello_ack = Message(1, bytes([8]) + b"server".ljust(128, b"\0") + bytes(600), 0, 0).to_bytes()
device_event = Message(16, text * 40, 0, 7).to_bytes()
bind_ack = Message(39, struct.pack("<i", 0) + bytes([3]) + bytes(range(18)), 0, 0x1234).to_bytes()
pong = Message(11).to_bytes()
zeros = Message(55, bytes(65536)).to_bytes()


def block(message: bytes) -> bytes:
    return lz4.block.compress(message, store_size=False)


def control(chunk: int, eagain: bool = False, limit: int = 0) -> bytes:
    return bytes([chunk, (1 if eagain else 0) | (limit << 1)])


corrupt = bytearray(block(device_event))
corrupt[0] = 0xF0
mismatch = bytearray(bind_ack)
mismatch[29] ^= 1

seeds = {
    "raw_pong": control(0) + encode_frame(pong),
    "raw_hello_ack_in_small_reads": control(5) + encode_frame(hello_ack),
    "compressed_device_event": control(0, limit=1) + encode_frame(device_event, True),
    "compressed_zeros_high_ratio": control(64, eagain=True, limit=3) + encode_frame(zeros, True),
    "mixed_stream_with_eagain": control(3, eagain=True, limit=2)
    + encode_frame(pong) + encode_frame(bind_ack, True) + encode_frame(device_event),
    "prefix_over_limit": control(0) + PREFIX.pack(0, 52_428_801) + bytes(16),
    "prefix_below_header": control(0) + PREFIX.pack(0, 32) + bytes(32),
    "corrupt_block": control(0) + PREFIX.pack(len(corrupt), len(device_event)) + bytes(corrupt),
    "short_block": control(0) + PREFIX.pack(len(block(bind_ack)), len(bind_ack) + 1) + block(bind_ack),
    "payload_length_mismatch": control(0) + encode_frame(bytes(mismatch)),
    "truncated_body": control(0) + encode_frame(device_event)[:100],
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
print(f"wrote {len(seeds)} seeds to {OUT}")
