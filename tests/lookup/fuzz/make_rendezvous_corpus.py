#!/usr/bin/python3
"""Writes the seed corpus of the rendezvous datagram fuzz target.

Each seed is one road byte (odd: read as it arrives; even: deciphered
first with the target's fixed key) and a datagram of each of the twelve
types, plus a few of the wrong size. Run it again after changing the
seeds; the output is the same on every run.
"""

import os
import warnings

warnings.simplefilter("ignore")  # Blowfish is deprecated in the library

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "RendezvousDatagram")
KEY = bytes([0x5A] * 32)
IV = bytes(8)


def encipher(plain):
    worker = Cipher(algorithms.Blowfish(KEY), modes.CFB(IV)).encryptor()
    return worker.update(plain) + worker.finalize()


def datagram(kind):
    body = bytearray((kind * 37 + i * 11) % 256 for i in range(90))
    body[0] = kind
    return bytes(body)


seeds = {}
for kind in range(1, 13):
    seeds["plain_type_%d" % kind] = b"\x01" + datagram(kind)
    seeds["enciphered_type_%d" % kind] = b"\x00" + encipher(datagram(kind))
seeds["short"] = b"\x01" + datagram(2)[:89]
seeds["long"] = b"\x01" + datagram(2) + b"\x00"
seeds["long_enciphered"] = b"\x00" + encipher(datagram(9)) + b"tail"
seeds["unknown_type"] = b"\x00" + encipher(datagram(13))

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
