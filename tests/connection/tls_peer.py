#!/usr/bin/python3
"""A TLS server peer for the transport tests.

It listens on a loopback port (--listen) or opens the TCP connection itself
to a loopback port (--connect PORT), as a server does when it reaches a
client that waits for it, and then plays the TLS server on that stream.
After the handshake it echoes every byte it reads (--mode echo), reads and
drops every byte (--mode sink), or reads nothing at all (--mode silent)
until it is killed.

What it prints, one line each, for the test to wait on:
  LISTENING <port>
  HANDSHAKE OK
  CLIENT <common name of the client certificate>
  HANDSHAKE FAILED <reason>
  ENDED CLEANLY                  the client's close-notify came
  ENDED BY TLS ERROR <reason>    a record did not decrypt, or no close-notify
  ENDED BY SOCKET ERROR <reason>
"""

import argparse
import socket
import ssl
import sys


def say(text):
    print(text, flush=True)


def main():
    parser = argparse.ArgumentParser()
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--listen", action="store_true")
    where.add_argument("--connect", type=int, metavar="PORT")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--client-ca", help="require a client certificate from this CA")
    parser.add_argument("--mode", choices=["echo", "sink", "silent"], default="echo")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    if args.client_ca:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(args.client_ca)

    if args.listen:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        say("LISTENING %d" % listener.getsockname()[1])
        stream, _ = listener.accept()
        listener.close()
    else:
        stream = socket.create_connection(("127.0.0.1", args.connect))

    try:
        tls = context.wrap_socket(stream, server_side=True)
    except (ssl.SSLError, OSError) as error:
        say("HANDSHAKE FAILED %s" % error)
        return 1
    say("HANDSHAKE OK")
    peer = tls.getpeercert()
    if peer:
        for field in peer.get("subject", ()):
            for name, value in field:
                if name == "commonName":
                    say("CLIENT %s" % value)

    if args.mode == "silent":
        sys.stdin.read()
        return 0

    try:
        while True:
            data = tls.recv(65536)
            if not data:
                break
            if args.mode == "echo":
                tls.sendall(data)
    except ssl.SSLError as error:
        say("ENDED BY TLS ERROR %s" % error)
        return 1
    except OSError as error:
        say("ENDED BY SOCKET ERROR %s" % error)
        return 1
    say("ENDED CLEANLY")
    return 0


if __name__ == "__main__":
    sys.exit(main())
