#!/usr/bin/python3
"""Writes the seed corpus of the protocol handler's dispatch fuzz target
(corpus/Dispatch).

Each seed is one or more server messages back to back, built with the test
peer's framing module from the message layouts: replies and announcements
of each kind the handler reads, traffic for the client driver, and a
mass-storage device followed by its configuration descriptor. Run it again
after changing the seeds; the output is the same on every run.
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peer"))

from qvpeer.framing import Message  # noqa: E402
from qvpeer.messages import HelloReply  # noqa: E402

OUT = os.path.join(HERE, "corpus", "Dispatch")
DEVICE = 0x01020304


def at(fields, length):
    """A payload of length bytes with each (offset, bytes) placed at its
    offset from the start of the message."""
    payload = bytearray(length)
    for offset, data in fields:
        payload[offset - 33:offset - 33 + len(data)] = data
    return bytes(payload)


def cstring(text: bytes, width: int) -> bytes:
    return text[:width].ljust(width, b"\0")


def device_event(length: int, interface_class: int = 8, state: int = 1) -> bytes:
    return Message(16, at([
        (33, struct.pack("<HH", 0x1234, 0x5678)),
        (37, cstring(b"Maker", 64)),
        (101, cstring(b"Stick", 64)),
        (165, struct.pack("<I", DEVICE)),
        (169, bytes([state])),
        (190, cstring(b"Nick", 64)),
        (254, bytes([1, 1, interface_class, 6, 0x50])),
        (259, cstring(b"client-7", 64)),
        (339, cstring(b"SER-123", 128)),
        (467, cstring(b"holder", 64)),
        (531, bytes([0, 3])),
        (533, struct.pack("<I", 77)),
        (570, bytes([0, 4])),
    ], length), 0, 0).to_bytes()


def descriptor_reply(interface_protocol: int = 0x62) -> bytes:
    descriptors = (bytes([9, 2, 32, 0, 1, 1, 0, 0x80, 50])
                   + bytes([9, 4, 0, 0, 2, 8, 6, interface_protocol, 0])
                   + bytes([7, 5, 0x81, 2, 0, 2, 0])
                   + bytes([7, 5, 0x02, 2, 0, 2, 0]))
    setup = bytes([0x80, 6, 0, 2, 0, 0, 0xFF, 0])
    return Message(14, setup + struct.pack("<iI", 0, len(descriptors)) + descriptors, 0, DEVICE).to_bytes()


def iso_completion() -> bytes:
    packets = [(4, 4), (8, 2)]
    data = bytes([1] * 4 + [2] * 2)
    block = struct.pack("<iQ", len(data), 0x1122334455667788)
    descriptors = b"".join(struct.pack("<III", buffer, actual, 0) for buffer, actual in packets)
    return Message(76, block + descriptors + data, 0, DEVICE).to_bytes()


def gadgets(count: int, records: int) -> bytes:
    body = b"".join(struct.pack("<H", 0x0100 + i) + cstring(b"user", 64) + cstring(b"desk", 64)
                    for i in range(records))
    return Message(90, struct.pack("<i", count) + body, 0, DEVICE).to_bytes()


def config_changed(length: int) -> bytes:
    return Message(41, at([
        (33, cstring(b"Lab server", 128)),
        (161, cstring(b"SRV-1", 37)),
        (202, bytes([1, 1])),
        (204, bytes(range(16))),
        (220, bytes([1, 2, 3, 4, 1])),
    ], length)).to_bytes()


seeds = {
    "device_event_base": device_event(226),
    "device_event_full": device_event(539),
    "device_event_left": device_event(226, state=0),
    "mass_storage_then_uas_descriptor": device_event(226) + descriptor_reply(),
    "mass_storage_then_bulk_only_descriptor": device_event(226) + descriptor_reply(0x50),
    "other_class_then_uas_descriptor": device_event(226, interface_class=3) + descriptor_reply(),
    "bind_ack_bound": Message(39, struct.pack("<i", 1) + bytes([3]) + bytes(range(18)), 0, DEVICE).to_bytes(),
    "bind_ack_pending": Message(39, struct.pack("<i", -6), 0, DEVICE).to_bytes(),
    "unbind_ack_failed": Message(7, struct.pack("<i", -1), 0, DEVICE).to_bytes(),
    "unbind_ack": Message(7, struct.pack("<i", 0), 0, DEVICE).to_bytes(),
    "coalescable_message": Message(24, b"SERVER_BUSY\0").to_bytes(),
    "notice": Message(45, bytes(32) + b"Maintenance at five\0").to_bytes(),
    "config_changed_base": config_changed(165),
    "config_changed_skylane": config_changed(192),
    "port_power_ack": Message(49, struct.pack("<i", 0), 0, DEVICE).to_bytes(),
    "admin_package": Message(55, bytes(range(64))).to_bytes(),
    "remote_exec_reply": Message(57, bytes(range(17))).to_bytes(),
    "async_ctrl_ack_untagged": Message(60, struct.pack("<i", 0), 0, DEVICE).to_bytes(),
    "async_ctrl_ack_tagged": Message(60, struct.pack("<i", 0), 99, DEVICE).to_bytes(),
    "reverse_clients": Message(65, b"10.0.0.1:7573,10.0.0.2:7573\0").to_bytes(),
    "ignored_devices": Message(79, b"1234/5678/SER,abcd/ef01/\0").to_bytes(),
    "in_use_time": Message(82, struct.pack("<q", 3600), 0, DEVICE).to_bytes(),
    "last_accessed": Message(86, struct.pack("<i", -5), 0, DEVICE).to_bytes(),
    "gadgets": gadgets(2, 2),
    "gadgets_count_beyond_records": gadgets(3, 2),
    "use_request": Message(67, b"", 0, DEVICE).to_bytes(),
    "gadget_use_request": Message(91, b"", 0, DEVICE).to_bytes(),
    "iso_completion": iso_completion(),
    "driver_reply": Message(19, bytes(20), 7, DEVICE).to_bytes(),
    "repeated_hello_reply": Message(1, HelloReply().payload()).to_bytes(),
    "claims_more_than_sent": Message(16, bytes(40)).to_bytes()[:33 + 20],
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
print(f"wrote {len(seeds)} seeds to {OUT}")
