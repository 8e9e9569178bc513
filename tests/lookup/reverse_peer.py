#!/usr/bin/python3
"""A peer that connects to the client's reverse listener and is no server.

    reverse_peer.py <host> <port> silent    connect and send nothing
    reverse_peer.py <host> <port> garbage   connect and send bytes that are
                                            no TLS record

It prints "CONNECTED" once connected, then waits until the client closes
the stream and prints "CLOSED", or until its standard input ends.
"""

import select
import socket
import sys


def main() -> int:
    host, port, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    stream = socket.create_connection((host, port))
    if mode == "garbage":
        stream.sendall(b"GET / HTTP/1.0\r\n\r\n" + bytes(range(256)))
    print("CONNECTED", flush=True)
    while True:
        ready, _, _ = select.select([stream, sys.stdin], [], [])
        if sys.stdin in ready and not sys.stdin.readline():
            return 0
        if stream in ready:
            try:
                data = stream.recv(65536)
            except OSError:
                data = b""
            if not data:
                print("CLOSED", flush=True)
                return 0


if __name__ == "__main__":
    sys.exit(main())
