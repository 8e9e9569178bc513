#!/usr/bin/python3
"""Checks that the benchmark's native peer answers as the stand-in server
does: the same requests go to both, one client each, and every reply must
match byte for byte, frame prefix included.

    compare_with_stand_in.py <usb_bench_peer> <fake_server.py>

Ends with status 0 when every reply matched and both peers ended by
themselves with status 0 once their input closed; 1 with the first
difference or the peer's ending on standard error otherwise (a sanitized
native peer's report ends it with a status of its own).
"""

import os
import signal
import socket
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(sys.argv[2])))

from qvpeer.framing import HEADER, PREFIX, Message, encode_frame  # noqa: E402

ADDRESS = 7
HELLO, CLIENT_READY, PING = 0, 9, 10
CTRL, BULK, STREAM = 13, 18, 74
PORT_RESET, USE, EP_RESET, STOP, EP_RESET_V2, PORT_RESET_V2, USE_PASSWORD = 22, 25, 26, 35, 50, 51, 66


def read_exact(sock, count):
    data = bytearray()
    while len(data) < count:
        got = sock.recv(count - len(data))
        if not got:
            raise EOFError("the peer closed the stream")
        data += got
    return bytes(data)


def read_reply(sock):
    """The next reply as the bytes on the stream: prefix and body."""
    prefix = read_exact(sock, PREFIX.size)
    compressed, uncompressed = PREFIX.unpack(prefix)
    return prefix + read_exact(sock, compressed or uncompressed)


def setup(request_type, request, value, index, length):
    return struct.pack("<BBHHH", request_type, request, value, index, length)


def ctrl(tag, setup_packet, data=b"", address=ADDRESS):
    return Message(CTRL, bytes(8) + setup_packet + data, tag, address)


def bulk(tag, endpoint, length, data=b"", kind=3, type_=BULK):
    return Message(type_, struct.pack("<iBii", endpoint, 0, kind, length) + data, tag, ADDRESS)


# Each step: the message to send and how many replies it draws.
STEPS = [
    (Message(HELLO, bytes(132)), 1),
    (Message(PING), 1),
    (Message(CLIENT_READY), 0),
    (Message(USE, b"", 0, ADDRESS), 1),
    (Message(USE, b"", 0, ADDRESS + 1), 0),  # no device there
    (Message(PORT_RESET, b"", 1, ADDRESS), 1),
    (Message(PORT_RESET_V2, b"", 2, ADDRESS), 1),
    (ctrl(3, setup(0x80, 6, 0x0100, 0, 18)), 1),
    (ctrl(4, setup(0x80, 6, 0x0100, 0, 64)), 1),
    (ctrl(5, setup(0x80, 6, 0x0200, 0, 9)), 1),
    (ctrl(6, setup(0x80, 6, 0x0200, 0, 255)), 1),
    (ctrl(7, setup(0x80, 6, 0x0201, 0, 255)), 1),
    (ctrl(8, setup(0x80, 6, 0x0300, 0, 255)), 1),
    (ctrl(9, setup(0x80, 6, 0x0301, 0x0409, 255)), 1),
    (ctrl(10, setup(0x80, 6, 0x0302, 0x0409, 255)), 1),
    (ctrl(11, setup(0x80, 6, 0x0303, 0x0409, 4)), 1),
    (ctrl(12, setup(0x80, 6, 0x0304, 0x0409, 255)), 1),
    (ctrl(13, setup(0x80, 6, 0x0600, 0, 10)), 1),
    (ctrl(14, setup(0x80, 6, 0x0700, 0, 10)), 1),
    (ctrl(15, setup(0x81, 6, 0x2200, 0, 64)), 1),
    (ctrl(16, setup(0xA0, 6, 0x2900, 0, 9)), 1),
    (ctrl(17, setup(0x00, 5, 3, 0, 0)), 1),
    (ctrl(18, setup(0x80, 8, 0, 0, 1)), 1),
    (ctrl(19, setup(0x00, 9, 1, 0, 0)), 1),
    (ctrl(20, setup(0x80, 8, 0, 0, 1)), 1),
    (ctrl(21, setup(0x00, 9, 2, 0, 0)), 1),
    (ctrl(22, setup(0x80, 0, 0, 0, 2)), 1),
    (ctrl(23, setup(0x81, 10, 0, 0, 1)), 1),
    (ctrl(24, setup(0x81, 10, 0, 1, 1)), 1),
    (ctrl(25, setup(0x01, 11, 0, 0, 0)), 1),
    (ctrl(26, setup(0x01, 11, 1, 0, 0)), 1),
    (ctrl(27, setup(0x40, 1, 0, 0, 5), b"hello"), 1),
    (ctrl(28, setup(0xC0, 1, 0, 0, 3)), 1),
    (ctrl(29, setup(0xC0, 1, 0, 0, 64)), 1),
    (ctrl(30, setup(0x21, 0x20, 0, 0, 7), bytes(7)), 1),
    (ctrl(31, setup(0x02, 3, 0, 0x81, 0)), 1),  # halt the bulk IN endpoint
    (ctrl(32, setup(0x82, 0, 0, 0x81, 2)), 1),
    (bulk(33, 0x81, 512), 1),
    (Message(EP_RESET, struct.pack("<i", 0x81), 34, ADDRESS), 1),
    (ctrl(35, setup(0x82, 0, 0, 0x81, 2)), 1),
    (ctrl(36, setup(0x02, 3, 0, 0x05, 0)), 1),  # no such endpoint
    (ctrl(37, setup(0x02, 3, 0, 0x00, 0)), 1),  # halt the control endpoint
    (ctrl(38, setup(0x80, 6, 0x0100, 0, 18)), 1),
    (ctrl(39, setup(0x02, 1, 0, 0x00, 0)), 1),
    (ctrl(40, setup(0x80, 6, 0x0100, 0, 18)), 1),
    (Message(CTRL, bytes(4), 41, ADDRESS), 1),  # too short for its setup packet
    (bulk(42, 0x02, 1000, bytes(range(256)) * 4), 1),  # claims less than it carries
    (bulk(43, 0x02, 300, bytes(100)), 1),  # carries less than it claims
    (bulk(44, 0x81, 600), 1),
    (bulk(45, 0x81, 1024), 1),
    (bulk(46, 0x81, 64), 0),  # parks: the FIFO is empty
    (bulk(47, 0x83, 64), 0),  # parks: no interrupt report ever comes
    (bulk(48, 0x02, 40, bytes(range(40))), 2),  # serves the parked bulk IN
    (bulk(49, 0x02, 0), 1),
    (bulk(50, 0x05, 8), 1),
    (bulk(51, 0x02, -1), 1),
    (Message(BULK, bytes(5), 52, ADDRESS), 1),
    (bulk(53, 0x02, 70000, bytes(range(256)) * 274), 1),
    (bulk(54, 0x81, 100000, type_=STREAM, kind=5), 1),
    (bulk(55, 0x02, 16, bytes(16)), 1),
    (Message(EP_RESET_V2, struct.pack("<i", 0x83), 56, ADDRESS), 1),
    (bulk(57, 0x81, 8), 0),  # parks again
    (Message(STOP, b"", 58, ADDRESS), 1),
    (bulk(59, 0x02, 8, bytes(8)), 1),  # the parked one was dropped by the stop
    (bulk(60, 0x81, 8), 1),
    (Message(USE_PASSWORD, b"0" * 32 + b"user", 61, ADDRESS), 1),
]


def large_steps():
    """A compressed request and a megabyte each way, as the benchmark sends."""
    data = bytes(range(256)) * 4096
    return [(bulk(70, 0x02, len(data), data), 1, True), (bulk(71, 0x81, len(data)), 1, False)]


def run(port, frames):
    replies = []
    with socket.create_connection(("127.0.0.1", port)) as sock:
        for message, count, compress in frames:
            sock.sendall(encode_frame(message.to_bytes(), compress))
            for _ in range(count):
                replies.append(read_reply(sock))
    return replies


def describe(status):
    """A Popen return code as words: a negative one is a signal."""
    if status < 0:
        return f"ended by signal {-status} ({signal.Signals(-status).name})"
    return f"ended with status {status}"


def start(arguments, prefix):
    process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    while True:
        line = process.stdout.readline()
        if not line:
            raise RuntimeError(f"{arguments[0]} ended before it listened")
        if line.startswith(prefix):
            return process, int(line[len(prefix):])


def main() -> int:
    native_path, stand_in_path = sys.argv[1], sys.argv[2]
    frames = [(message, count, False) for message, count in STEPS] + large_steps()
    native, native_port = start([native_path, "--device", str(ADDRESS)], "PORT ")
    stand_in, stand_in_port = start(["/usr/bin/python3", stand_in_path, "--quiet-transfers"], "PORT ")
    try:
        stand_in.stdin.write(f"usb-device {ADDRESS} echo\n")
        stand_in.stdin.flush()
        while not stand_in.stdout.readline().startswith("OK usb-device"):
            pass
        expected = run(stand_in_port, frames)
        got = run(native_port, frames)
    finally:
        endings = []
        for name, process in (("the native peer", native), ("the stand-in", stand_in)):
            process.stdin.close()
            try:
                endings.append((name, process.wait(timeout=30)))
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                endings.append((name, "no end within 30 s of its input closing"))
    for name, ending in endings:
        if ending != 0:
            print(f"{name} did not end cleanly: {ending if isinstance(ending, str) else describe(ending)}",
                  file=sys.stderr)
            return 1
    if len(expected) != len(got):
        print(f"{len(got)} replies, the stand-in gave {len(expected)}", file=sys.stderr)
        return 1
    for number, (want, have) in enumerate(zip(expected, got)):
        if want != have:
            kind, _, tag, _, _ = HEADER.unpack_from(want, PREFIX.size)
            print(f"reply {number} (type {kind}, tag {tag}) differs:\n  stand-in {want[:200].hex()}\n"
                  f"  native   {have[:200].hex()}", file=sys.stderr)
            return 1
    print(f"{len(got)} replies match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
