#!/usr/bin/python3
"""Writes the seed corpus of the MIN receiver fuzz target
(corpus/MinReceiver).

Each seed is a series of the target's chunks (see MinReceiverFuzz.cc): line
bytes for context A or B, clock steps, queued frames, output room and loss
on the line. The frames on the line are built here from the wire format:
dongle reports, acknowledgements, a reset, stuffed payloads, garbage and a
frame cut short. Run it again after changing the seeds; the output is the
same on every run.
"""

import os
import random
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "MinReceiver")

ACK = 0xFF
RESET = 0xFE


def stuffed(body: bytes) -> bytes:
    """After every second 0xAA in a row, a 0x55 the reader drops."""
    out = bytearray()
    run = 0
    for byte in body:
        out.append(byte)
        if byte == 0xAA:
            run += 1
            if run == 2:
                out.append(0x55)
                run = 0
        else:
            run = 0
    return bytes(out)


def frame(id_control: int, payload: bytes = b"", seq: int = 0) -> bytes:
    body = bytes([id_control])
    if id_control & 0x80:
        body += bytes([seq])
    body += bytes([len(payload)]) + payload
    crc = zlib.crc32(body) & 0xFFFFFFFF
    return b"\xaa\xaa\xaa" + stuffed(body + crc.to_bytes(4, "big")) + b"\x55"


def report(app_id: int, seq: int, payload: bytes) -> bytes:
    return frame(0x80 | app_id, payload, seq)


def ack(seq: int, wanted: int = None) -> bytes:
    return frame(ACK, bytes([seq if wanted is None else wanted]), seq)


# The target's chunks.
def line_a(data: bytes, lumps: int = 0) -> bytes:
    """Line bytes into A; the last chunk of a seed may take the rest."""
    assert 0 < len(data) <= 255
    return bytes([lumps << 3, len(data)]) + data


def line_a_rest(data: bytes, lumps: int = 0) -> bytes:
    return bytes([lumps << 3, 0]) + data


def line_b(data: bytes, lumps: int = 0) -> bytes:
    assert 0 < len(data) <= 255
    return bytes([7 | lumps << 3, len(data)]) + data


def clock(step: int, shift: int = 0) -> bytes:
    return bytes([1 | shift << 3]) + step.to_bytes(2, "little")


def queue(side: str, app_id: int, payload: bytes, times: int = 1) -> bytes:
    assert 1 <= times <= 32
    kind = 2 if side == "a" else 3
    return bytes([kind | (times - 1) << 3, app_id, len(payload)]) + payload


def room(side: str, space: int) -> bytes:
    return bytes([4 if side == "a" else 5]) + space.to_bytes(2, "little")


def loss(offset: int, count: int, back_too: bool = False) -> bytes:
    return bytes([6 | (1 << 3 if back_too else 0), offset, count])


def crc_tail_aa() -> bytes:
    """A one-byte report whose CRC ends in AA AA after a byte other than
    AA, so a stuffing byte comes between the CRC and the end byte."""
    for value in range(1 << 16):
        payload = value.to_bytes(2, "big")
        body = bytes([0x80 | 3, 1, len(payload)]) + payload
        crc = zlib.crc32(body) & 0xFFFFFFFF
        if crc & 0xFFFF == 0xAAAA and (crc >> 16) & 0xFF != 0xAA:
            return payload
    raise RuntimeError("no payload found")


def seeds():
    rng = random.Random(4)
    version = report(1, 0, b"\x05\x02\x07")
    state = report(3, 1, b"\x11")
    sync = frame(13, b"\x01")
    gpio = report(30, 2, b"\x25")
    dongle = version + state + sync + gpio

    yield "dongle_reports", clock(10) + line_a_rest(dongle)
    yield "dongle_reports_in_lumps", line_a(dongle, lumps=1) + clock(10) + line_a_rest(dongle, lumps=5)

    # B stays silent, so only the acknowledgements on the line move A's
    # window: one that wants two frames again, one beyond the window, one
    # without a payload, one that wants more than was sent, then one for
    # everything.
    yield "acks", (room("b", 0) + queue("a", 2, b"", times=4) + clock(10) * 4
                   + line_a(ack(1, 3)) + line_a(ack(200)) + line_a(frame(ACK, b"", 2)) + line_a(ack(2, 120))
                   + clock(60) + line_a_rest(ack(4)))

    yield "reset", (queue("a", 5, bytes(range(8)), times=3) + clock(10)
                    + line_a(report(3, 0, b"\x01") + report(3, 1, b"\x02"))
                    + line_a(frame(RESET, b"", 0)) + clock(10)
                    + line_a_rest(report(3, 0, b"\x03")))

    long_aa = report(16, 0, b"\xaa" * 255)
    yield "stuffed", (queue("a", 16, b"\xaa" * 255) + queue("a", 7, b"\xaa\xaa\xaa")
                      + queue("a", 7, b"\xaa\x01\xaa\x02\xaa\xaa\x03\xaa")
                      + line_a(report(7, 0, b"\xaa\xaa\xaa"))
                      + line_a(report(3, 1, crc_tail_aa()))
                      # Four 0xAA: the fourth is the id/control byte.
                      + line_a(frame(0xAA, b"\x01", 2))
                      + line_a_rest(long_aa, lumps=31))

    garbage = bytes(rng.choice([0xAA, 0x55, 0x00, 0xFF, rng.randrange(256)]) for _ in range(700))
    yield "garbage_line", line_a_rest(garbage, lumps=7)
    yield "garbage_ops", bytes(rng.randrange(256) for _ in range(400))

    # Cut short, broken by AA AA and another byte, a CRC that does not
    # match, an end byte that is not 0x55; then a good frame.
    cut = report(3, 0, bytes(range(40)))
    bad_crc = bytearray(report(3, 0, b"\x41"))
    bad_crc[7] ^= 0x01
    bad_end = report(3, 0, b"\x41")[:-1] + b"\x56"
    yield "truncated", (line_a(cut[:25]) + line_a(b"\xaa\xaa\x12" + cut[:8])
                        + line_a(bytes(bad_crc) + bad_end)
                        + line_a_rest(report(3, 0, b"\x42")))

    payloads = bytes(rng.randrange(256) for _ in range(20))
    yield "loss_resend_clock_wrap", (queue("a", 6, payloads, times=5) + loss(0, 200, back_too=True)
                                     + clock(60) * 3 + loss(10, 5) + clock(0xFFFF, shift=16)
                                     + clock(60) * 3 + clock(0xFFFF, shift=16) + clock(60) * 4)

    yield "both_ways", (room("a", 20) + queue("a", 6, b"\x01\x02\x03", times=20) + queue("b", 3, b"\x09")
                        + queue("a", 16, bytes(range(30))) + clock(30) * 3 + room("a", 0) + clock(30)
                        + room("a", 512) + clock(30) * 6 + line_b(report(3, 0, b"\x07")) + clock(1000) + clock(30))

    # Steps onto the timers' edges: acknowledgements every 25 ms, resends
    # after 50 ms, the peer given up after 1000 ms.
    edges = [25, 25, 1, 24, 26, 49, 1, 50, 25, 999, 1, 1000, 50]
    yield "timer_edges", (queue("a", 4, b"\x10\x20", times=10) + clock(0) + loss(0, 255, back_too=True)
                          + b"".join(clock(step) for step in edges)
                          + line_b(report(9, 0, b"\x01")) + b"".join(clock(step) + loss(0, 255) for step in edges)
                          + b"".join(clock(step) for step in edges))

    # One frame whose acknowledgement is lost: sent again at 50 ms, not 49.
    # Then, without room, not at all until there is room again.
    yield "resend_edge", (queue("a", 4, b"\x10") + loss(255, 255, back_too=True)
                          + clock(49) + clock(1) + clock(49) + clock(1)
                          + room("a", 11) + clock(60) + room("a", 12) + clock(1))

    # B never acknowledges: A's window fills at 16 frames, its queue at 128
    # and B's ring at four frames of 255 bytes.
    yield "queue_full", (room("b", 0) + queue("a", 2, b"", times=32) * 4 + queue("a", 2, b"\x00") + clock(1) * 20
                         + room("a", 0) + queue("b", 16, bytes(255), times=5))


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(OUT, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
