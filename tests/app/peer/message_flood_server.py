#!/usr/bin/python3
"""A hostile server for the client's tests: it says hello as the stand-in
server of the connection tests does, then sends one kind of message as fast
as the stream takes it, for as long as it runs, while it reads everything
the client sends.

    message_flood_server.py --kind KIND [--hello FIELD=VALUE]...

KIND is one of:
  notice       the short notice the client shows once for a run of the same
               text (type 24), always the same text
  display      a message to display (type 45)
  ping         a server ping (type 12); the client answers some of them
  unsolicited  a bind acknowledgement for an address the client never asked
               to use (type 39)
  devices      device reports, over and over for the same hundred addresses
  short-display    messages to display (type 45) of 18 bytes, without text
  short-devices    device reports (type 16) shorter than a device record
  short-config     configuration changes (type 41) shorter than the server's
                   name and serial
  iso-addresses    isochronous completions (type 76) without a block header,
                   each for a device address no message before it named

--hello changes a field of the hello reply, as the stand-in server's
command line does (skylane-id=<hex>, server-name=<text>, ...).

Prints "PORT <n>" once it listens and serves one client. For that client it
prints "HELLO" when the client's hello has come, "READY" when the client
says it is ready, "FLOOD STARTED" as the flood begins, "FLOOD CUT" if a
write fails, and "SESSION CLOSED <how>" when the client closes the stream.
Pings are answered all along. Ends when its standard input closes or the
client is gone.
"""

import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import device_flood_server  # noqa: E402
from flood_session import Client, say, serve_one_client  # noqa: E402
from qvpeer import messages  # noqa: E402
from qvpeer.framing import Message, encode_message_frame  # noqa: E402

DISPLAY_COALESCABLE_MESSAGE = 24
DISPLAY_MESSAGE = 45
SERVER_CONFIG_CHANGED = 41
# The malformed kinds: each is dropped with a line in the client's log.
SHORT_DISPLAY_LENGTH = 18
SHORT_DEVICE_RECORD_LENGTH = 20
SHORT_CONFIG_LENGTH = 4
BIND_ACK = 39
ISO_TRANSFER_ACK = 76
# What a bind acknowledgement says: bound, at full speed.
BIND_BOUND = 1
HIGH_SPEED = 2
# The display message's text follows 32 bytes the client does not read.
DISPLAY_MESSAGE_UNREAD = 32
# Addresses the device reports go round; the client's list stays this long.
DEVICE_ADDRESSES = 100
# How many frames one write holds: large enough that the stream, not this
# script, sets the pace.
FRAMES_PER_WRITE = 2000


def frames(kind: str) -> bytes:
    """One write's worth of the kind's frames."""
    if kind == "notice":
        one = encode_message_frame(Message(DISPLAY_COALESCABLE_MESSAGE, b"A notice from the flood\0"))
        return one * FRAMES_PER_WRITE
    if kind == "display":
        one = encode_message_frame(
            Message(DISPLAY_MESSAGE, bytes(DISPLAY_MESSAGE_UNREAD) + b"A message from the flood\0"))
        return one * FRAMES_PER_WRITE
    if kind == "ping":
        return encode_message_frame(Message(messages.SERVER_PING)) * FRAMES_PER_WRITE
    if kind == "unsolicited":
        payload = struct.pack("<iB", BIND_BOUND, HIGH_SPEED)
        return b"".join(
            encode_message_frame(Message(BIND_ACK, payload, device_address=0x7F000000 + n))
            for n in range(FRAMES_PER_WRITE))
    if kind == "devices":
        return b"".join(
            encode_message_frame(Message(messages.DEVICE_EVENT, device_flood_server.device_record(address),
                                         device_address=address))
            for address in (1 + n % DEVICE_ADDRESSES for n in range(FRAMES_PER_WRITE)))
    if kind == "short-display":
        return encode_message_frame(Message(DISPLAY_MESSAGE, bytes(SHORT_DISPLAY_LENGTH))) * FRAMES_PER_WRITE
    if kind == "short-devices":
        return encode_message_frame(
            Message(messages.DEVICE_EVENT, bytes(SHORT_DEVICE_RECORD_LENGTH), device_address=1)) * FRAMES_PER_WRITE
    if kind == "short-config":
        return encode_message_frame(Message(SERVER_CONFIG_CHANGED, bytes(SHORT_CONFIG_LENGTH))) * FRAMES_PER_WRITE
    raise ValueError(kind)


def iso_addresses():
    """Writes of completions whose device address is new with every
    message, for as long as the flood runs."""
    address = 1
    while True:
        yield b"".join(encode_message_frame(Message(ISO_TRANSFER_ACK, b"", device_address=address + n))
                       for n in range(FRAMES_PER_WRITE))
        address = (address + FRAMES_PER_WRITE) & 0xFFFFFFFF


def writes(kind: str):
    """The flood's writes, one after the other."""
    if kind == "iso-addresses":
        yield from iso_addresses()
    data = frames(kind)
    while True:
        yield data


def send_flood(client: Client, kind: str):
    say("FLOOD STARTED")
    # Whole frames per write, so that a ping's answer, which takes the
    # write lock between two writes, never lands inside a frame.
    for data in writes(kind):
        if not client.send(data):
            break
    say("FLOOD CUT")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kind", required=True, choices=("notice", "display", "ping", "unsolicited", "devices", "short-display", "short-devices",
                                 "short-config", "iso-addresses"))
    parser.add_argument("--hello", action="append", default=[], metavar="FIELD=VALUE")
    args = parser.parse_args()

    hello = messages.HelloReply()
    hello.set("server-name", "flood")
    hello.set("hostname", "flood")
    hello.set("skylane-available", "0")
    for change in args.hello:
        field, _, value = change.partition("=")
        hello.set(field, value)

    return serve_one_client(hello, lambda client: send_flood(client, args.kind))


if __name__ == "__main__":
    sys.exit(main())
