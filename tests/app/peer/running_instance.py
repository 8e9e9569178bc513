"""A running instance as a second start of the program meets it: a server
on the local interface's socket, written from the description of its
framing alone. A request is the text up to one 0x04 byte; the reply is
written and the connection closed, which ends the reply.

    running_instance.py SOCKET [REQUEST=REPLY ...]

Each REQUEST=REPLY pair fixes the reply to one request text; any other
request is answered as a client that does not know it answers:
ERROR: Unknown IPC request "<request>". Several pairs of one request are
its replies in turn, the last one for every request after. The reply
@@HOLD answers nothing: the connection stays open, unanswered, until the
peer ends (an instance that hangs). Prints "LISTENING" once the
socket accepts, then "REQUEST <hex of the request>" for every request,
before it replies. A line on standard input is answered with "SYNCED"
once every request before it has been printed. Runs until it is killed
or its standard input closes.
"""

import os
import selectors
import socket
import sys


HOLD = "@@HOLD"


def serve(client, replies, held):
    request = bytearray()
    while not request.endswith(b"\x04"):
        chunk = client.recv(4096)
        if not chunk:
            break
        request += chunk
    text = bytes(request).rstrip(b"\x04")
    print("REQUEST " + text.hex(), flush=True)
    decoded = text.decode("utf-8", "replace")
    queue = replies.get(decoded)
    if queue is None:
        reply = 'ERROR: Unknown IPC request "%s"' % decoded
    else:
        reply = queue.pop(0) if len(queue) > 1 else queue[0]
    if reply == HOLD:
        held.append(client)
        return
    client.sendall(reply.encode("utf-8"))
    client.close()


def main():
    path = sys.argv[1]
    replies = {}
    for pair in sys.argv[2:]:
        request, _, reply = pair.partition("=")
        replies.setdefault(request, []).append(reply)
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as server:
        server.bind(path)
        server.listen(16)
        print("LISTENING", flush=True)
        events = selectors.DefaultSelector()
        events.register(server, selectors.EVENT_READ)
        events.register(sys.stdin, selectors.EVENT_READ)
        held = []
        while True:
            for key, _ in events.select():
                if key.fileobj is sys.stdin:
                    if not sys.stdin.readline():
                        return
                    print("SYNCED", flush=True)
                    continue
                client, _ = server.accept()
                client.settimeout(30)
                try:
                    serve(client, replies, held)
                except OSError:
                    client.close()


if __name__ == "__main__":
    main()
