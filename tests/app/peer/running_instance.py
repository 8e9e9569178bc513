"""A running instance as a second start of the program meets it: a server
on the local interface's socket, written from the description of its
framing alone. A request is the text up to one 0x04 byte; the reply is
written and the connection closed, which ends the reply.

    running_instance.py SOCKET [REQUEST=REPLY ...]

Each REQUEST=REPLY pair fixes the reply to one request text; any other
request is answered as a client that does not know it answers:
ERROR: Unknown IPC request "<request>". Prints "LISTENING" once the
socket accepts, then "REQUEST <hex of the request>" for every request,
before it replies. A line on standard input is answered with "SYNCED"
once every request before it has been printed. Runs until it is killed
or its standard input closes.
"""

import os
import selectors
import socket
import sys


def serve(client, replies):
    request = bytearray()
    while not request.endswith(b"\x04"):
        chunk = client.recv(4096)
        if not chunk:
            break
        request += chunk
    text = bytes(request).rstrip(b"\x04")
    print("REQUEST " + text.hex(), flush=True)
    decoded = text.decode("utf-8", "replace")
    reply = replies.get(decoded, 'ERROR: Unknown IPC request "%s"' % decoded)
    client.sendall(reply.encode("utf-8"))


def main():
    path = sys.argv[1]
    replies = {}
    for pair in sys.argv[2:]:
        request, _, reply = pair.partition("=")
        replies[request] = reply
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as server:
        server.bind(path)
        server.listen(16)
        print("LISTENING", flush=True)
        events = selectors.DefaultSelector()
        events.register(server, selectors.EVENT_READ)
        events.register(sys.stdin, selectors.EVENT_READ)
        while True:
            for key, _ in events.select():
                if key.fileobj is sys.stdin:
                    if not sys.stdin.readline():
                        return
                    print("SYNCED", flush=True)
                    continue
                client, _ = server.accept()
                with client:
                    client.settimeout(30)
                    serve(client, replies)


if __name__ == "__main__":
    main()
