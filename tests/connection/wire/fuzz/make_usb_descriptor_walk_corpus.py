#!/usr/bin/python3
"""Writes the seed corpus of the descriptor walker fuzz target
(corpus/UsbDescriptorWalk).

Each seed is the type looked for, then a block of descriptors: whole
configurations of common devices and a few cut short. The bytes are written
out here by hand, not by the C++ code under test. Run it again after
changing the seeds; the output is the same on every run.
"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "UsbDescriptorWalk")

CONFIGURATION = bytes([9, 2, 32, 0, 1, 1, 0, 0x80, 50])
STICK_INTERFACE = bytes([9, 4, 0, 0, 2, 8, 6, 0x50, 0])
UAS_INTERFACE = bytes([9, 4, 0, 1, 4, 8, 6, 0x62, 0])
BULK_IN = bytes([7, 5, 0x81, 2, 0, 2, 0])
BULK_OUT = bytes([7, 5, 0x02, 2, 0, 2, 0])
KEYBOARD = bytes([9, 4, 0, 0, 1, 3, 1, 1, 0, 9, 0x21, 0x11, 1, 0, 1, 0x22, 63, 0, 7, 5, 0x81, 3, 8, 0, 10])
DEVICE = bytes([18, 1, 0, 2, 0, 0, 0, 64, 0x81, 0x07, 0x81, 0x55, 0, 1, 1, 2, 3, 1])

stick = CONFIGURATION + STICK_INTERFACE + BULK_IN + BULK_OUT
seeds = {
    "stick_interfaces": bytes([4]) + stick,
    "stick_endpoints": bytes([5]) + stick,
    "uas_alternate": bytes([4]) + stick + UAS_INTERFACE + BULK_IN + BULK_OUT,
    "keyboard": bytes([4]) + CONFIGURATION + KEYBOARD,
    "bind_reply": bytes([2]) + DEVICE + stick,
    "zero_length": bytes([4]) + CONFIGURATION + bytes([0, 4]) + STICK_INTERFACE,
    "length_past_end": bytes([4]) + CONFIGURATION + STICK_INTERFACE[:6],
    "truncated_header": bytes([4]) + CONFIGURATION + bytes([9]),
    "empty": bytes([4]),
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
