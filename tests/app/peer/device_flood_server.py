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
import socket
import struct
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "connection", "peer"))

from qvpeer import messages  # noqa: E402
from qvpeer.framing import FrameStream, FramingError, Message, encode_message_frame  # noqa: E402

_print_lock = threading.Lock()


def say(text: str):
    with _print_lock:
        print(text, flush=True)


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


class Client:
    def __init__(self, sock: socket.socket):
        self.sock = sock
        self.write_lock = threading.Lock()

    def send(self, data: bytes) -> bool:
        with self.write_lock:
            try:
                self.sock.sendall(data)
                return True
            except OSError:
                return False


def serve(client: Client, hello: messages.HelloReply, data: bytes, devices: int):
    stream = FrameStream(client.sock)
    sender = None
    try:
        while True:
            frame = stream.read_frame()
            if frame is None:
                return "clean"
            message = Message.from_bytes(frame.message)
            if message.type == messages.HELLO:
                say("HELLO")
                client.send(encode_message_frame(Message(messages.HELLO_ACK, hello.payload())))
            elif message.type == messages.PING:
                client.send(encode_message_frame(Message(messages.PONG)))
            elif message.type == messages.CLIENT_READY and sender is None:
                say("READY")
                sender = threading.Thread(target=send_flood, args=(client, data, devices), daemon=True)
                sender.start()
    except FramingError as error:
        return f"framing error: {error}"
    except OSError as error:
        return f"reset: {error}"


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
    listener = socket.create_server(("127.0.0.1", 0))
    say(f"PORT {listener.getsockname()[1]}")

    def accept_one():
        try:
            sock, _ = listener.accept()
        except OSError:
            return
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        how = serve(Client(sock), hello, data, args.devices)
        say(f"SESSION CLOSED {how}")
        try:
            sock.close()
        except OSError:
            pass
        os._exit(0)

    threading.Thread(target=accept_one, daemon=True).start()
    for _ in sys.stdin:
        pass
    listener.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
