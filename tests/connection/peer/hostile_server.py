#!/usr/bin/python3
"""A server that misbehaves, for the client's tests of how it defends itself.

Listens on a loopback port and prints "PORT <n>". Serves every client that
connects, one session after another or at once, numbered from 1: prints
"SESSION <s> OPEN", reads the client's hello, answers it with a hello reply
(protocol 8), waits for the client to say it is ready (except when
flooding), then does what --mode says:

    ping-flood   sends server pings as fast as the client takes them and
                 never reads again; prints "FLOODED <s> <n>" after every
                 --report pings and "SESSION <s> CLOSED <how>" when the
                 client has gone
    hang-up      closes the stream in order (the client reads its end)
    reset        closes the stream abruptly (the client sees a reset)
    garbage      sends a frame prefix over the size limit
    bad-block    sends a frame whose LZ4 block does not decompress

Every mode but ping-flood prints "SESSION <s> DONE" once it has done its
deed and holds the socket (if still open) until the process ends, so that
only the client can close it. The process runs until its standard input
ends.
"""

import argparse
import socket
import struct
import sys
import threading

from qvpeer import messages
from qvpeer.framing import FrameStream, Message, PREFIX, encode_frame

_print_lock = threading.Lock()


def say(text: str):
    with _print_lock:
        print(text, flush=True)


def flood(sock: socket.socket, number: int, report: int):
    ping = encode_frame(Message(messages.SERVER_PING).to_bytes()) * 64
    sent = 0
    try:
        while True:
            sock.sendall(ping)
            sent += 64
            if sent % report == 0:
                say(f"FLOODED {number} {sent}")
    except OSError as error:
        say(f"SESSION {number} CLOSED {error.__class__.__name__}")


def serve(sock: socket.socket, number: int, mode: str, report: int, held: list):
    say(f"SESSION {number} OPEN")
    stream = FrameStream(sock)
    frame = stream.read_frame()
    if frame is None or Message.from_bytes(bytes(frame.message)).type != messages.HELLO:
        say(f"SESSION {number} CLOSED no hello")
        sock.close()
        return
    stream.write_message(Message(messages.HELLO_ACK, messages.HelloReply().payload()))

    if mode == "ping-flood":
        flood(sock, number, report)
        sock.close()
        return
    # The client says it is ready once it has taken the hello reply in, so
    # what follows cannot overtake the reply.
    while True:
        frame = stream.read_frame()
        if frame is None:
            say(f"SESSION {number} CLOSED before it was ready")
            sock.close()
            return
        if Message.from_bytes(bytes(frame.message)).type == messages.CLIENT_READY:
            break
    if mode == "hang-up":
        sock.shutdown(socket.SHUT_WR)
    elif mode == "reset":
        # A zero linger makes close() send a reset rather than an orderly end.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()
    elif mode == "garbage":
        sock.sendall(PREFIX.pack(0, 52_428_801))
    elif mode == "bad-block":
        block = bytes([0xF0]) + bytes(40)
        sock.sendall(PREFIX.pack(len(block), 200) + block)
    held.append(sock)
    say(f"SESSION {number} DONE")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mode", required=True,
                        choices=["ping-flood", "hang-up", "reset", "garbage", "bad-block"])
    parser.add_argument("--report", type=int, default=10_240, help="pings between FLOODED lines")
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    held = []  # sockets kept open until the end, so only the client closes them

    def accept_loop():
        number = 0
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            number += 1
            threading.Thread(target=serve, args=(sock, number, args.mode, args.report, held),
                             daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    say(f"PORT {listener.getsockname()[1]}")
    for _ in sys.stdin:
        pass
    listener.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
