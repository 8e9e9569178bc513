#!/usr/bin/python3
"""Runs a stand-in server on a loopback port for the client's tests.

Prints "PORT <n>" once it listens. For every message a client sends it
prints one line

    FRAME type=<t> requestTag=<r> deviceAddress=<a> payloadLength=<n> compressedSize=<c> uncompressedSize=<u> session=<s> header=<hex> payload=<hex>

(header: the 33 header bytes as received, reserved bytes included; payload
"-" when longer than --max-shown bytes). Sessions are numbered
from 1 in the order clients connect; in server mode it prints "SESSION <s>
OPEN" and "SESSION <s> CLOSED <how>" around each ("clean", "reset: ...",
"framing error: ...", or "SESSION <s> HANDSHAKE FAILED <why>" under TLS).

Echo mode (--echo raw|compressed|both) serves one client, sends every
message back as it is, as one LZ4 block, or both (raw first), and ends with
status 0 when the client closes the stream, 1 when the stream breaks the
wire format.

Server mode (the default) plays a server for any number of clients, one
after another or at once: it answers each hello with a hello reply (see
--hello) and each ping with a pong, and runs until its standard input ends.
Lines on standard input control it; each is answered "OK <line>" once done,
or "ERROR <line>: <why>". Unless a line names a session ("session <s>
<command>"), it acts on the latest one.

    hello <key>=<value> ...    change the hello reply for what follows; keys
                               as for --hello
    auto-hello on|off          answer hellos (on at start unless --no-hello)
    pong on|off                answer pings (on at start)
    send-hello                 send a hello reply now
    server-ping                send a server ping
    send <type> [<hex payload>] [tag=<n>] [address=<n>] [compress]
                               send any message
    silent                     send nothing more on the session, not even
                               answers, while still reading what comes
    garbage                    send a frame prefix beyond the size limit
    partial                    send half of a message, then close abruptly
    close                      close abruptly (the client sees a reset)
    hang-up                    close in order (the client reads the end)
    dump-received              print every message the session received as
                               FRAME lines, then "DUMPED <count>"
"""

import argparse
import ssl
import sys
import threading

from qvpeer import messages
from qvpeer.framing import Message
from qvpeer.server import FakeServer

_print_lock = threading.Lock()


def say(text: str):
    with _print_lock:
        print(text, flush=True)


def frame_line(message: Message, compressed_size: int, session: int, max_shown: int) -> str:
    payload = message.payload.hex() if len(message.payload) <= max_shown else "-"
    return (f"FRAME type={message.type} requestTag={message.request_tag} "
            f"deviceAddress={message.device_address} payloadLength={len(message.payload)} "
            f"compressedSize={compressed_size} uncompressedSize={messages.PAYLOAD + len(message.payload)} "
            f"session={session} header={message.to_bytes()[:messages.PAYLOAD].hex()} payload={payload}")


class Behaviour:
    """What server mode answers; changed by the control lines."""

    def __init__(self, args):
        self.hello = messages.HelloReply()
        for setting in args.hello:
            key, _, value = setting.partition("=")
            self.hello.set(key, value)
        self.auto_hello = not args.no_hello
        self.pong = True
        self.lock = threading.Lock()

    def hello_message(self) -> Message:
        with self.lock:
            return Message(messages.HELLO_ACK, self.hello.payload())


def install_server_mode(server: FakeServer, behaviour: Behaviour):
    def on_hello(session, frame, message):
        if behaviour.auto_hello:
            session.send(behaviour.hello_message())

    def on_ping(session, frame, message):
        if behaviour.pong:
            session.send(Message(messages.PONG))

    server.handlers[messages.HELLO] = on_hello
    server.handlers[messages.PING] = on_ping


def run_command(server: FakeServer, behaviour: Behaviour, line: str):
    words = line.split()
    session = server.latest
    if words[0] == "session":
        number = int(words[1])
        session = next((s for s in server.sessions if s.number == number), None)
        words = words[2:]
    command, rest = words[0], words[1:]

    if command == "hello":
        with behaviour.lock:
            for setting in rest:
                key, _, value = setting.partition("=")
                behaviour.hello.set(key, value)
        return
    if command == "auto-hello":
        behaviour.auto_hello = rest[0] == "on"
        return
    if command == "pong":
        behaviour.pong = rest[0] == "on"
        return

    if session is None:
        raise RuntimeError("no client has connected")
    if command == "send-hello":
        sent = session.send(behaviour.hello_message())
    elif command == "server-ping":
        sent = session.send(Message(messages.SERVER_PING))
    elif command == "send":
        message = Message(int(rest[0], 0))
        compress = False
        for word in rest[1:]:
            if word.startswith("tag="):
                message.request_tag = int(word[4:], 0)
            elif word.startswith("address="):
                message.device_address = int(word[8:], 0)
            elif word == "compress":
                compress = True
            else:
                message.payload = bytes.fromhex(word)
        sent = session.send(message, compress)
    elif command == "silent":
        session.silent = True
        return
    elif command == "garbage":
        sent = session.send_garbage()
    elif command == "partial":
        sent = session.send_partial_then_drop(Message(messages.DEVICE_EVENT, bytes(range(256)) * 4))
    elif command == "close":
        session.drop()
        return
    elif command == "hang-up":
        session.hang_up()
        return
    elif command == "dump-received":
        received = list(session.received)
        for message in received:
            say(frame_line(message, 0, session.number, 1 << 30))
        say(f"DUMPED {len(received)}")
        return
    else:
        raise RuntimeError(f"unknown command {command}")
    if not sent:
        raise RuntimeError("the session no longer takes messages")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--echo", choices=["raw", "compressed", "both"])
    parser.add_argument("--tls", action="store_true", help="run TLS with --cert and --key")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--hello", action="append", default=[], metavar="KEY=VALUE",
                        help="a field of the hello reply: length (its payloadLength), protocol-version, "
                             "server-name, server-serial, uuid (hex), server-version (a.b.c), remote-admin, "
                             "hostname, interface-name, skylane-available, skylane-enabled, skylane-id (hex), "
                             "skylane-pin (hex), skylane-authorized, uasp")
    parser.add_argument("--no-hello", action="store_true", help="do not answer hellos until told to")
    parser.add_argument("--max-shown", type=int, default=4096, help="longest payload printed in hex")
    args = parser.parse_args()

    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    server = FakeServer(tls=context)

    def record(session, frame, message):
        say(frame_line(message, frame.compressed_size, session.number, args.max_shown))

    if args.echo:
        modes = {"raw": [False], "compressed": [True], "both": [False, True]}[args.echo]

        def echo(session, frame, message):
            record(session, frame, message)
            for compress in modes:
                session.send(message, compress)

        server.default_handler = echo
        say(f"PORT {server.port}")
        try:
            how = server.serve_one()
        finally:
            server.close()
        if how.startswith("framing error"):
            print(how, file=sys.stderr, flush=True)
            return 1
        return 0

    server.on_session_start = lambda session: say(f"SESSION {session.number} OPEN")
    server.on_session_end = lambda session, how: say(f"SESSION {session.number} CLOSED {how}")
    server.on_handshake_failed = lambda number, error: say(f"SESSION {number} HANDSHAKE FAILED {error}")
    behaviour = Behaviour(args)
    install_server_mode(server, behaviour)
    # Every message is recorded; the handlers of hello and ping answer too.
    answer = dict(server.handlers)
    for kind, handler in list(answer.items()):
        server.handlers[kind] = (lambda h: lambda s, f, m: (record(s, f, m), h(s, f, m)))(handler)
    server.default_handler = record

    server.serve_forever_in_background()
    say(f"PORT {server.port}")
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            run_command(server, behaviour, line)
            say(f"OK {line}")
        except Exception as error:  # a bad control line must not end the server
            say(f"ERROR {line}: {error}")
    server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
