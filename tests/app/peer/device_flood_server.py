#!/usr/bin/python3
"""A hostile server for the client's tests: it says hello as the stand-in
server of the connection tests does, then reports a flood of devices at
once, as fast as the stream takes them.

    device_flood_server.py --devices N [--hostname NAME]

Prints "PORT <n>" once it listens and serves one client. For that client it
prints "HELLO" when the client's hello has come, "READY" when the client
says it is ready (then the flood starts), "FLOOD SENDING <n>" as it starts
writing the n device events (addresses 1 to n, every one attached and
free, with the product text "Flood <address>"), "FLOOD SENT" once the last
byte is in the stream, and "SESSION CLOSED <how>" when the client closes
the stream. Pings are answered all along. Ends when its standard input
closes or the client is gone.

The device records are written from the server's description of its device
message, apart from the client's reader.
"""

import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from flood_session import Client, say, serve_one_client  # noqa: E402
from qvpeer import messages  # noqa: E402
from qvpeer.framing import Message, encode_message_frame  # noqa: E402


# The device message's payload: offsets count from the start of the message,
# whose first 33 bytes are the header.
RECORD_LENGTH = 539
ID_VENDOR = 33
ID_PRODUCT = 35
VENDOR = 37
PRODUCT = 101
ADDRESS = 165
STATE = 169
NUM_CONFIGURATIONS = 254
NUM_INTERFACES = 255
INTERFACE_CLASS = 256
STATE_ATTACHED = 1
VENDOR_SPECIFIC_CLASS = 0xFF


def _put(payload: bytearray, offset: int, data: bytes):
    payload[offset - messages.PAYLOAD:offset - messages.PAYLOAD + len(data)] = data


def _template() -> bytearray:
    payload = bytearray(RECORD_LENGTH)
    _put(payload, ID_VENDOR, struct.pack("<H", 0x0781))
    _put(payload, ID_PRODUCT, struct.pack("<H", 0x5567))
    _put(payload, VENDOR, b"Acme")
    _put(payload, STATE, bytes([STATE_ATTACHED]))
    _put(payload, NUM_CONFIGURATIONS, bytes([1]))
    _put(payload, NUM_INTERFACES, bytes([1]))
    _put(payload, INTERFACE_CLASS, bytes([VENDOR_SPECIFIC_CLASS]))
    return payload


_TEMPLATE = _template()


def device_record(address: int) -> bytes:
    payload = bytearray(_TEMPLATE)
    _put(payload, PRODUCT, f"Flood {address}".encode())
    _put(payload, ADDRESS, struct.pack("<I", address))
    return bytes(payload)


def flood(count: int) -> bytes:
    """Every device event framed, in one buffer, so that the stream and not
    this script sets the pace."""
    return b"".join(
        encode_message_frame(Message(messages.DEVICE_EVENT, device_record(address), device_address=address))
        for address in range(1, count + 1))


def send_flood(client: Client, data: bytes, devices: int):
    say(f"FLOOD SENDING {devices}")
    # Written in slices of whole frames, so that a ping's answer, which
    # takes the write lock between two slices, never waits for the whole
    # flood and never lands inside a frame.
    slice_size = (len(data) // devices) * 1024 if devices else len(data)
    for start in range(0, len(data), slice_size):
        if not client.send(data[start:start + slice_size]):
            say("FLOOD CUT")
            return
    say("FLOOD SENT")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--devices", type=int, required=True)
    parser.add_argument("--hostname", default="flood")
    args = parser.parse_args()

    hello = messages.HelloReply()
    hello.set("server-name", args.hostname)
    hello.set("hostname", args.hostname)
    hello.set("skylane-available", "0")

    # Built before the port is announced, so the flood starts at once.
    data = flood(args.devices)
    return serve_one_client(hello, lambda client: send_flood(client, data, args.devices))


if __name__ == "__main__":
    sys.exit(main())
