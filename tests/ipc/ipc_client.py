"""A client of the local interface's socket, written from the description
of its framing alone: the request bytes, one 0x04 byte, then the reply is
everything that comes back until the server closes the connection.

    ipc_client.py SOCKET REQUEST_HEX [MODE]

MODE is "ended" (the default: request, 0x04), "ended-then-more" (request,
0x04, then some kilobytes the server must ignore) or "unended" (the request
without 0x04, then the sending side is shut). Prints one line
"REPLY <hex of the reply>" once the server has closed, or "ERROR <text>".
"""

import socket
import sys


def main():
    path, request_hex = sys.argv[1], sys.argv[2]
    mode = sys.argv[3] if len(sys.argv) > 3 else "ended"
    request = bytes.fromhex(request_hex)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(30)
        client.connect(path)
        if mode == "ended":
            client.sendall(request + b"\x04")
        elif mode == "ended-then-more":
            client.sendall(request + b"\x04" + b"IGNORED,EXIT\x04" * 1000)
        elif mode == "unended":
            client.sendall(request)
            client.shutdown(socket.SHUT_WR)
        else:
            raise SystemExit("unknown mode " + mode)
        reply = bytearray()
        while True:
            chunk = client.recv(4096)
            if not chunk:
                break
            reply += chunk
    print("REPLY " + reply.hex(), flush=True)


if __name__ == "__main__":
    try:
        main()
    except OSError as error:
        print("ERROR " + str(error), flush=True)
