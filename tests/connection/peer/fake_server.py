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
A device report sent with "send" is kept per address: a nickname request
for that address changes the name in it and sends it again, as a server
that stores nicknames does. Lines on standard input control it; each is answered "OK <line>" once done,
or "ERROR <line>: <why>". Unless a line names a session ("session <s>
<command>"), it acts on the latest one.

    connect <host> <port>      open a connection to a client that listens
                               for servers there and serve it like an
                               accepted one (a new session)
    hello <key>=<value> ...    change the hello reply for what follows; keys
                               as for --hello
    auto-hello on|off          answer hellos (on at start unless --no-hello)
    pong on|off                answer pings (on at start)
    pong-delay <ms>            answer each ping that many milliseconds late
                               (0 at start: at once)
    send-hello                 send a hello reply now
    server-ping                send a server ping
    send <type> [<hex payload>] [tag=<n>] [address=<n>] [compress] [times=<n>]
                               send any message (n times in a row)
    silent                     send nothing more on the session, not even
                               answers, while still reading what comes
    garbage                    send a frame prefix beyond the size limit
    partial                    send half of a message, then close abruptly
    close                      close abruptly (the client sees a reset)
    hang-up                    close in order (the client reads the end)
    dump-received              print every message the session received as
                               FRAME lines, then "DUMPED <count>"
    ignore-list [<text>]       answer every list request for ignored
                               devices from now on with this list
                               ("46d/c52b,781/5581/4C530001"; nothing for
                               an empty list); until the first such line
                               those requests are only recorded. An
                               unignore request removes the entry it names.
    reverse-list [<text>]      answer every request for the reverse-client
                               list from now on with this text (as sent,
                               entries "host:port" joined by ","); until
                               the first such line those requests are only
                               recorded
    gadgets [<id>:<user>@<host> ...]
                               answer every request for the other clients a
                               device can be sent to with these, in order
                               (none: a count of 0); user and host may be
                               "x<n>" for n letters x, which fill a field
                               without its zero byte at 64; until the first
                               such line those requests are only recorded
    in-use-time <address> <seconds>
                               answer every in-use time request for the
                               device at that address with this value
                               (signed 64-bit); until then such requests
                               are only recorded
    last-accessed <address> <seconds>
                               the same for last-access requests (signed
                               32-bit; -2147483648: no access known)
    times-for <address> <other>
                               answer the requests for the device at
                               address as if they named other, so that the
                               answer is for another device

Server mode also plays USB devices at the addresses a control line names
(see qvpeer/usbdevice.py); messages for any other address are only recorded.
A device answers a use (with or without password) with a bind reply and
prints "USB <address> BOUND", a stop-using with an unbind reply ("USB
<address> UNBOUND"), port and endpoint resets ("USB <address> PORT-RESET",
"USB <address> ENDPOINT-RESET 0x<ep>") and control, bulk, interrupt and
stream transfers. These lines act on the device whichever session uses it:

    usb-device <address> <preset> [speed=<code>] [vendor=<id>] [product=<id>]
                               a device from a preset: echo, storage, serial,
                               video, keyboard, composite, hub, or the KVM
                               maker's emulator or atx dongle; vendor and
                               product replace the ids of its descriptor
                               (another maker's device of the same kind).
                               A dongle's bulk data are served by a MIN peer
                               (tests/kvmip/peer/min_peer.py), which
                               acknowledges transport frames by itself; each
                               of its events prints "USB <address> MIN
                               <json>"
    usb-min <address> <step>   a step for a dongle's MIN peer (send, expect,
                               raw, ... as min_peer.py takes them)
    usb-async-result <address> <n>|silent
                               an asynchronous control transfer to the
                               address (a hub request) is answered with
                               result n and the request's tag; silent (the
                               default) answers none
    usb-stall <address> <ep>   the endpoint (0: control) fails every transfer
                               with -32 until an endpoint reset or a
                               CLEAR_FEATURE(ENDPOINT_HALT) for it
    usb-silent <address> <what> on|off
                               requests of that kind (ctrl, reset, ep-reset
                               or an endpoint such as 0x81) are recorded but
                               never answered
    usb-gone <address>         the device vanished: every transfer, waiting
                               ones included, fails with -19
    usb-interrupt <address> <hex>
                               one interrupt IN report, for the transfer
                               waiting for it or the next one
    usb-reset-status <address> <n>
                               the status port resets answer (0 at start)
    usb-password <address> [<password> [ask-user]]
                               a use must carry the MD5 of this password:
                               a plain use or a wrong digest is refused
                               with -7 (-8 with ask-user: a user name is
                               asked as well); each use with a password
                               prints "USB <address> PASSWORD user='<u>'
                               digest=<hex>", a refused plain use "USB
                               <address> PASSWORD-ASKED"; no password:
                               the device is open again

Server mode also plays a server's remote administration (see
qvpeer/admin.py): it deciphers each remote execution and password change
under its administration password, prints an "ADMIN ..." line for it and
answers each command with a reply naming the request's callback:

    admin-password <text>      the administration password ("-": empty)
    admin-output <hex>         the output of every later command

With --admin-password, server mode answers each request for the
administration package with a package of its own (see qvpeer/adminpackage.py)
enciphered under that password, and prints "ADMIN <session> PACKAGE SENT";
--admin-script picks the package's script (plain: functions only;
remote-exec: it also sends a remote execution as it starts). Without it such
requests are only recorded. A second stand-in started with its own password
answers for a second server. One more control line:

    admin-send                 send the package now, though nobody asked for
                               it

With --quiet-transfers, transfers are neither printed as FRAME lines nor
kept for dump-received, so that many thousands of them cost no output; with
--verbose-transfers (or QV_PEER_VERBOSE_TRANSFERS=1 in the environment) each
bulk, interrupt or stream transfer for a device prints "USB <address> XFER
ep=0x<ep> kind=<k> type=<t> len=<n>".
"""

import argparse
import os
import ssl
import sys
import threading

from qvpeer import admin, adminpackage, messages, usbdevice
from qvpeer.framing import Message
from qvpeer.server import FakeServer

# The hub manager's requests and their answers.
ASYNC_CTRL_TRANSFER = 59
ASYNC_CTRL_TRANSFER_ACK = 60

# Offsets from the start of the message: a nickname request's address and
# name, and the name in a device report, which is stored only when it is
# long enough to hold one.
NICKNAME_REQUEST_ADDRESS = 37
NICKNAME_REQUEST_NAME = 41
DEVICE_REPORT_ADDRESS = 165
DEVICE_REPORT_NICKNAME = 190
NICKNAME_WIDTH = 64
DEVICE_REPORT_MIN_LENGTH = DEVICE_REPORT_NICKNAME + NICKNAME_WIDTH - messages.PAYLOAD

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
        self.pong_delay = 0.0  # seconds
        self.lock = threading.Lock()
        self.ignore_list = None  # entries as sent, None: no answer; guarded by lock
        self.verbose_transfers = args.verbose_transfers or os.environ.get("QV_PEER_VERBOSE_TRANSFERS") == "1"
        self.usb = {}  # server address -> FakeUsbDevice; guarded by lock
        self.reverse_list = None  # text as sent, None: no answer; guarded by lock
        self.gadgets = None  # (id, user, host) tuples, None: no answer; guarded by lock
        # message type of the answer -> {address: seconds}; guarded by lock
        self.device_times = {messages.DEVICE_IN_USE_TIME: {}, messages.DEVICE_LAST_ACCESSED: {}}
        self.times_for = {}  # address asked -> address answered; guarded by lock
        # address -> the result an asynchronous control transfer to that
        # device is answered with; none: never answered. Guarded by lock.
        self.async_results = {}
        # address -> the payload of the last device event sent for it, which
        # a nickname request changes and sends again, as a server that
        # stores nicknames does. Guarded by lock.
        self.device_reports = {}
        self.admin = admin.AdminPeer(say)
        self.admin_password = args.admin_password  # None: requests are only recorded
        self.admin_script = args.admin_script

    def usb_device(self, address: int):
        with self.lock:
            return self.usb.get(address)

    def hello_message(self) -> Message:
        with self.lock:
            return Message(messages.HELLO_ACK, self.hello.payload())


def install_server_mode(server: FakeServer, behaviour: Behaviour):
    def on_hello(session, frame, message):
        if behaviour.auto_hello:
            session.send(behaviour.hello_message())

    def on_ping(session, frame, message):
        if not behaviour.pong:
            return
        delay = behaviour.pong_delay
        if delay <= 0:
            session.send(Message(messages.PONG))
            return
        # Late on a timer of its own, so that the session goes on reading
        # meanwhile; a pong for a session closed by then is not sent.
        timer = threading.Timer(delay, session.send, args=(Message(messages.PONG),))
        timer.daemon = True
        timer.start()

    def on_usb(session, frame, message):
        device = behaviour.usb_device(message.device_address)
        if device is None:
            return
        for target, reply in device.handle(session, message):
            target.send(reply)

    def on_list_ignored(session, frame, message):
        with behaviour.lock:
            if behaviour.ignore_list is None:
                return
            text = ",".join(behaviour.ignore_list)
        session.send(Message(messages.LIST_IGNORED_DEVICES_ACK, text.encode() + b"\0"))

    def on_unignore(session, frame, message):
        end = message.payload.find(b"\0")
        entry = (message.payload if end < 0 else message.payload[:end]).decode(errors="replace")
        with behaviour.lock:
            if behaviour.ignore_list and entry in behaviour.ignore_list:
                behaviour.ignore_list.remove(entry)

    def on_list_reverse(session, frame, message):
        with behaviour.lock:
            if behaviour.reverse_list is None:
                return
            text = behaviour.reverse_list
        session.send(Message(messages.LIST_REVERSE_CLIENTS_ACK, text.encode() + b"\0"))

    def on_get_gadgets(session, frame, message):
        with behaviour.lock:
            if behaviour.gadgets is None:
                return
            gadgets = list(behaviour.gadgets)
        reply = Message(messages.AVAILABLE_GADGETS, messages.available_gadgets(gadgets))
        reply.device_address = message.device_address
        session.send(reply)

    def on_device_time(answer_type, build):
        def handler(session, frame, message):
            with behaviour.lock:
                address = behaviour.times_for.get(message.device_address, message.device_address)
                seconds = behaviour.device_times[answer_type].get(address)
            if seconds is not None:
                session.send(build(address, seconds))
        return handler

    server.handlers[messages.GET_DEVICE_IN_USE_TIME] = on_device_time(
        messages.DEVICE_IN_USE_TIME, messages.device_in_use_time)
    server.handlers[messages.GET_DEVICE_LAST_ACCESSED] = on_device_time(
        messages.DEVICE_LAST_ACCESSED, messages.device_last_accessed)
    def on_async_control(session, frame, message):
        with behaviour.lock:
            result = behaviour.async_results.get(message.device_address)
        if result is None:
            return
        # The tag comes back unchanged: it names the sender's completion.
        session.send(Message(ASYNC_CTRL_TRANSFER_ACK, result.to_bytes(4, "little", signed=True),
                             message.request_tag, message.device_address))

    def on_set_nickname(session, frame, message):
        # Stored in the device's last report, which goes out again.
        payload = message.payload
        if len(payload) < NICKNAME_REQUEST_NAME + NICKNAME_WIDTH - messages.PAYLOAD:
            return
        start = NICKNAME_REQUEST_ADDRESS - messages.PAYLOAD
        address = int.from_bytes(payload[start:start + 4], "little")
        start = NICKNAME_REQUEST_NAME - messages.PAYLOAD
        nickname = payload[start:start + NICKNAME_WIDTH]
        with behaviour.lock:
            report = behaviour.device_reports.get(address)
            if report is None:
                return
            start = DEVICE_REPORT_NICKNAME - messages.PAYLOAD
            report = report[:start] + nickname + report[start + NICKNAME_WIDTH:]
            behaviour.device_reports[address] = report
        reply = Message(messages.DEVICE_EVENT, report)
        reply.device_address = address
        session.send(reply)

    server.handlers[ASYNC_CTRL_TRANSFER] = on_async_control
    server.handlers[messages.SET_DEVICE_NICKNAME] = on_set_nickname
    server.handlers[messages.HELLO] = on_hello
    server.handlers[messages.LIST_IGNORED_DEVICES] = on_list_ignored
    server.handlers[messages.UNIGNORE_DEVICE] = on_unignore
    server.handlers[messages.PING] = on_ping
    server.handlers[messages.LIST_REVERSE_CLIENTS] = on_list_reverse
    server.handlers[messages.GET_AVAILABLE_GADGETS] = on_get_gadgets
    for kind in usbdevice.HANDLED_TYPES:
        server.handlers[kind] = on_usb
    behaviour.admin.install(server.handlers)


def send_admin_package(session, behaviour: Behaviour) -> bool:
    package = adminpackage.package(behaviour.admin_password, behaviour.admin_script)
    sent = session.send(Message(adminpackage.START_SERVER_ADMIN_ACK, package))
    if sent:
        say(f"ADMIN {session.number} PACKAGE SENT")
    return sent


def install_admin_package(server: FakeServer, behaviour: Behaviour):
    """Answers the requests for the administration package when the server
    has a password."""
    if behaviour.admin_password is None:
        return

    def on_start_admin(session, frame, message):
        send_admin_package(session, behaviour)

    server.handlers[adminpackage.START_SERVER_ADMIN] = on_start_admin


def send_all(replies):
    for session, reply in replies:
        session.send(reply)


def run_usb_command(behaviour: Behaviour, command: str, rest: list) -> bool:
    """Carries out a usb-* line; false when the line is not one."""
    if not command.startswith("usb-"):
        return False
    address = int(rest[0], 0)
    if command == "usb-async-result":
        with behaviour.lock:
            if rest[1] == "silent":
                behaviour.async_results.pop(address, None)
            else:
                behaviour.async_results[address] = int(rest[1], 0)
        return True
    if command == "usb-device":
        settings = {"speed": None, "vendor": None, "product": None}
        for word in rest[2:]:
            name, _, value = word.partition("=")
            if name not in settings or not value:
                raise RuntimeError(f"unknown setting {word}")
            settings[name] = int(value, 0)
        device = usbdevice.FakeUsbDevice(address, rest[1], settings["speed"], say, behaviour.verbose_transfers,
                                         vendor_id=settings["vendor"], product_id=settings["product"],
                                         send=send_all)
        with behaviour.lock:
            behaviour.usb[address] = device
        return True
    device = behaviour.usb_device(address)
    if device is None:
        raise RuntimeError(f"no USB device at {address}")
    if command == "usb-stall":
        device.set_stall(int(rest[1], 0))
    elif command == "usb-silent":
        if rest[2] not in ("on", "off"):
            raise RuntimeError("say on or off")
        device.set_silent(rest[1], rest[2] == "on")
    elif command == "usb-gone":
        send_all(device.vanish())
    elif command == "usb-interrupt":
        send_all(device.queue_report(bytes.fromhex(rest[1])))
    elif command == "usb-password":
        for word in rest[2:]:
            if word != "ask-user":
                raise RuntimeError(f"unknown setting {word}")
        device.set_password(rest[1] if len(rest) > 1 else None, "ask-user" in rest[2:])
    elif command == "usb-min":
        device.min_step(" ".join(rest[1:]))
    elif command == "usb-reset-status":
        device.set_reset_status(int(rest[1], 0))
    else:
        raise RuntimeError(f"unknown command {command}")
    return True


def gadget_text(word: str) -> bytes:
    """A name of a gadgets line: "a<n>" stands for n letters a."""
    if len(word) > 1 and word[1:].isdigit():
        return word[0].encode() * int(word[1:])
    return word.encode()


def run_command(server: FakeServer, behaviour: Behaviour, line: str):
    words = line.split()
    session = server.latest
    if words[0] == "session":
        number = int(words[1])
        session = next((s for s in server.sessions if s.number == number), None)
        words = words[2:]
    command, rest = words[0], words[1:]

    if command == "connect":
        server.connect_out(rest[0], int(rest[1]))
        return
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
    if command == "ignore-list":
        text = " ".join(rest)
        with behaviour.lock:
            behaviour.ignore_list = text.split(",") if text else []
        return
    if command == "reverse-list":
        with behaviour.lock:
            behaviour.reverse_list = " ".join(rest)
        return
    if command == "gadgets":
        gadgets = []
        for word in rest:
            number, _, names = word.partition(":")
            user, _, host = names.partition("@")
            gadgets.append((int(number, 0), gadget_text(user), gadget_text(host)))
        with behaviour.lock:
            behaviour.gadgets = gadgets
        return
    if command in ("in-use-time", "last-accessed"):
        answer = messages.DEVICE_IN_USE_TIME if command == "in-use-time" else messages.DEVICE_LAST_ACCESSED
        with behaviour.lock:
            behaviour.device_times[answer][int(rest[0], 0)] = int(rest[1], 0)
        return
    if command == "times-for":
        with behaviour.lock:
            behaviour.times_for[int(rest[0], 0)] = int(rest[1], 0)
        return
    if command == "pong-delay":
        delay = int(rest[0], 0)
        if delay < 0:
            raise RuntimeError("a delay is not negative")
        behaviour.pong_delay = delay / 1000.0
        return
    if run_usb_command(behaviour, command, rest):
        return
    if behaviour.admin.run_command(command, rest):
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
        times = 1
        for word in rest[1:]:
            if word.startswith("times="):
                times = int(word[6:], 0)
            elif word.startswith("tag="):
                message.request_tag = int(word[4:], 0)
            elif word.startswith("address="):
                message.device_address = int(word[8:], 0)
            elif word == "compress":
                compress = True
            else:
                message.payload = bytes.fromhex(word)
        if message.type == messages.DEVICE_EVENT and len(message.payload) >= DEVICE_REPORT_MIN_LENGTH:
            start = DEVICE_REPORT_ADDRESS - messages.PAYLOAD
            address = int.from_bytes(message.payload[start:start + 4], "little")
            with behaviour.lock:
                behaviour.device_reports[address] = message.payload
        sent = all(session.send(message, compress) for _ in range(times))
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
    elif command == "admin-send":
        if behaviour.admin_password is None:
            raise RuntimeError("no --admin-password")
        sent = send_admin_package(session, behaviour)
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
    parser.add_argument("--quiet-transfers", action="store_true",
                        help="neither print nor keep control, bulk, interrupt and stream transfers")
    parser.add_argument("--verbose-transfers", action="store_true",
                        help="print a USB XFER line for each bulk, interrupt or stream transfer to a device")
    parser.add_argument("--admin-password", help="answer requests for the administration package with one "
                                                  "enciphered under this password")
    parser.add_argument("--admin-script", choices=sorted(adminpackage.SCRIPTS), default="plain",
                        help="the administration package's script")
    args = parser.parse_args()

    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    server = FakeServer(tls=context)

    quiet = set(usbdevice.TRANSFER_TYPES) if args.quiet_transfers else set()
    server.unrecorded_types = quiet

    def record(session, frame, message):
        if message.type in quiet:
            return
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
    install_admin_package(server, behaviour)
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
