#!/usr/bin/python3
"""Runs a stand-in server for one client on a loopback port.

Prints "PORT <n>" once it listens. For every message the client sends it
prints one line

    FRAME type=<t> requestTag=<r> deviceAddress=<a> payloadLength=<n> compressedSize=<c> uncompressedSize=<u>

and, with --echo, sends the message back: as it is (raw), as one LZ4 block
(compressed), or both, raw first. Ends with status 0 when the client closes
the stream, 1 when the stream breaks the wire format.
"""

import argparse
import sys

from qvpeer.framing import FramingError
from qvpeer.server import FakeServer


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--echo", choices=["none", "raw", "compressed", "both"], default="none")
    args = parser.parse_args()

    server = FakeServer()
    modes = {"none": [], "raw": [False], "compressed": [True], "both": [False, True]}[args.echo]

    def report_and_echo(server, frame, message):
        print(f"FRAME type={message.type} requestTag={message.request_tag} "
              f"deviceAddress={message.device_address} payloadLength={len(message.payload)} "
              f"compressedSize={frame.compressed_size} uncompressedSize={len(frame.message)}", flush=True)
        for compress in modes:
            server.send(message, compress)

    server.default_handler = report_and_echo
    print(f"PORT {server.port}", flush=True)
    try:
        server.serve_one()
    except FramingError as error:
        print(f"framing error: {error}", file=sys.stderr, flush=True)
        return 1
    finally:
        server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
