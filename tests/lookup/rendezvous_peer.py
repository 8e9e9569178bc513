#!/usr/bin/python3
"""A stand-in rendezvous service and server for the rendezvous engine's tests.

Written from the datagram description alone, with its own codec: every
datagram is 90 bytes, numbers in network byte order, types 3 to 12 are
enciphered whole with Blowfish in 64-bit cipher feedback under the 256-bit
key of their receiver, the IV is eight zero bytes (the value the client
uses), and public keys and agreed keys travel as big-endian numbers (so
this peer reverses the little-endian strings of its X25519 library).

One process plays both the service (one UDP socket) and the server (its
answering socket, and a second endpoint that only counts what it gets), and
for some cases a stray sender on a third address. Each datagram it receives
is decoded and printed as one line of name=value fields; the case picks the
script. "END" on standard input prints the counts and ends the peer.

The case "stray_flood" never answers a client's connect; instead the stray
sender floods the client's socket with bad datagrams (cut short, or punches
from an address nobody announced) as fast as it can, and keeps doing so for
the client's later attempts.
"""

import argparse
import ctypes
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import time
import warnings

warnings.simplefilter("ignore")  # Blowfish is deprecated in the library

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat  # noqa: E402

SIZE = 90
IV = bytes(8)
SERVICE_ATTEMPT = 0x1A2B3C4D
SERVER_ATTEMPT = 0x55667788
SERVER_ID = bytes.fromhex("5e5e0102030405060708090a0b0c0d0e")
SERVER_KEY = bytes.fromhex("c0" + "".join("%02x" % i for i in range(1, 32)))
NEW_TOKEN = bytes.fromhex("a1b2c3d4")
STRAY_KEY = bytes(range(100, 132))
PR_SET_PDEATHSIG = 1
LIBC = ctypes.CDLL(None, use_errno=True)


def out(*words):
    print(" ".join(str(w) for w in words), flush=True)


def blowfish(key, data, encrypt):
    cipher = Cipher(algorithms.Blowfish(key), modes.CFB(IV))
    worker = cipher.encryptor() if encrypt else cipher.decryptor()
    return worker.update(data) + worker.finalize()


def u32(data, at):
    return struct.unpack_from("!I", data, at)[0]


def endpoint_text(port, address_bytes):
    return "%s:%d" % (socket.inet_ntoa(address_bytes), port)


def zero(data, ranges):
    return all(data[i] == 0 for a, b in ranges for i in range(a, b))


def role_text(field):
    return field.split(b"\0", 1)[0].decode("ascii", "replace")


def pad(flag):
    return "pad=ok" if flag else "pad=bad"


def src(address):
    return "src=%s:%d" % address


def enter_netns(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        if LIBC.setns(fd, 0x40000000) != 0:  # CLONE_NEWNET
            raise OSError(ctypes.get_errno(), "setns " + path)
    finally:
        os.close(fd)


def tied_to(parent):
    """What the serving child runs between fork and exec: the kernel kills
    it when this script ends, even by SIGKILL (as the test's peer object
    ends it), so no ENet server is left on the punched address. A parent
    already gone before the request has handed it on: it ends at once."""
    def tie():
        if LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGKILL) != 0 or os.getppid() != parent:
            os._exit(127)
    return tie


def bound(address, netns=None):
    if netns:
        enter_netns(netns)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    return s


class Peer:
    def __init__(self, args):
        self.case = args.case
        self.service = bound(args.service, args.service_netns)
        self.server = bound(args.server, args.server_netns)
        self.server_address = self.server.getsockname()
        self.dead = bound(args.server)  # the second endpoint: counts, never answers
        self.stray = bound(args.stray) if args.stray else None
        self.sessions = {}  # client source -> (key, attempt)
        self.key_offers = 0
        self.registers = 0
        self.client_endpoint = None
        self.client_key = None
        # The server's side of the punch rules.
        self.held_punch = None
        self.punch_answered = False
        self.answer_sent = False
        self.peer_answered = False
        self.client_mode = None
        self.reported = False
        self.answers_received = 0
        self.answer_held_until = None
        self.dead_count = 0
        self.stray_count = 0
        # --serve-tls CERT,KEY,TCPPORT or --serve-plain TCPPORT: after the
        # punches, serve over ENet.
        self.serve_tls = args.serve_tls.split(",") if args.serve_tls else None
        self.serve_plain = args.serve_plain
        # The TCP server relayed to runs where this peer was started, which
        # the server's namespace, if any, is not.
        self.home_netns = "/proc/%d/ns/net" % os.getppid() if args.server_netns else None
        self.serving = None
        self.client_punch_source = None
        self.flood_to = None  # (client source, key) the stray floods
        self.flooded = 0

    # --- sending -----------------------------------------------------------

    def send_service(self, plain, to, key):
        self.service.sendto(blowfish(key, plain, True), to)

    def server_punch(self):
        plain = bytearray(SIZE)
        plain[0] = 8
        struct.pack_into("!I", plain, 1, SERVER_ATTEMPT)
        plain[5:21] = SERVER_ID
        plain[21:53] = SERVER_KEY
        plain[53:59] = b"server"
        self.server.sendto(blowfish(self.client_key, bytes(plain), True), self.client_endpoint)

    def server_answer(self, punch_role, to, client_key):
        plain = bytearray(SIZE)
        plain[0] = 9
        struct.pack_into("!I", plain, 1, SERVER_ATTEMPT)
        plain[5:21] = SERVER_ID
        plain[21:58] = punch_role
        plain[58:90] = SERVER_KEY
        self.server.sendto(blowfish(client_key, bytes(plain), True), to)
        self.answer_sent = True
        out("SERVER_ANSWERED")

    def endpoints(self, to, key):
        plain = bytearray(SIZE)
        plain[0] = 7
        plain[5:37] = SERVER_KEY
        host, port = self.server_address
        struct.pack_into("!H4s", plain, 37, port, socket.inet_aton(host))
        dead_host, dead_port = self.dead.getsockname()
        if self.case == "broadcast_endpoint":
            # The client's socket may not send there (no SO_BROADCAST), so
            # its first punch fails in the kernel and nothing goes out.
            dead_host, dead_port = "255.255.255.255", 9
        struct.pack_into("!H4s", plain, 43, dead_port, socket.inet_aton(dead_host))
        self.send_service(bytes(plain), to, key)

    # --- the service -------------------------------------------------------

    def on_service(self, data, source):
        if source in self.sessions:
            key, attempt = self.sessions[source]
            plain = blowfish(key, data, False)
            if len(data) != SIZE:
                out("BAD_SIZE", "size=%d" % len(data))
                return
            kind = plain[0]
            if kind == 3:
                self.on_register(plain, source, key, attempt)
                return
            if kind == 5:
                out("KEEP_ALIVE", "attempt=%d" % u32(plain, 1), pad(zero(plain, [(5, SIZE)])))
                if self.case != "keepalive_silence":
                    answer = bytearray(SIZE)
                    answer[0] = 10
                    self.send_service(bytes(answer), source, key)
                return
            if kind == 6:
                self.on_connect(plain, source, key)
                return
        if len(data) == SIZE and data[0] == 1:
            self.on_key_offer(data, source)
            return
        out("UNEXPECTED", src(source), "size=%d" % len(data))

    def on_key_offer(self, data, source):
        self.key_offers += 1
        out("KEY_OFFER", "pub=" + data[5:37].hex(), src(source), pad(zero(data, [(1, 5), (37, SIZE)])))
        if self.case in ("short_key_answer", "wrong_type_key_answer") and self.key_offers == 1:
            bogus = bytearray(SIZE)
            bogus[0] = 2 if self.case == "short_key_answer" else 3
            self.service.sendto(bytes(bogus[: SIZE - 1] if self.case == "short_key_answer" else bogus), source)
            return
        private = X25519PrivateKey.generate()
        public_le = private.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        client_public = X25519PublicKey.from_public_bytes(data[5:37][::-1])
        key = private.exchange(client_public)[::-1]
        attempt = SERVICE_ATTEMPT + self.key_offers
        self.sessions[source] = (key, attempt)
        answer = bytearray(SIZE)
        answer[0] = 2
        struct.pack_into("!I", answer, 1, attempt)
        answer[5:37] = public_le[::-1]
        self.service.sendto(bytes(answer), source)
        out("KEY", "key=" + key.hex(), "attempt=%d" % attempt)

    def on_register(self, plain, source, key, attempt):
        self.registers += 1
        port, address = struct.unpack_from("!H4s", plain, 30)
        out("REGISTER", "attempt=%d" % u32(plain, 1), "id=" + plain[5:21].hex(), "pin=" + plain[21:25].hex(),
            "token=" + plain[25:29].hex(), "role=%d" % plain[29], "local=" + endpoint_text(port, address),
            src(source), pad(zero(plain, [(36, SIZE)])))
        accepted = not (self.case == "refuse_first" and self.registers == 1)
        answer = bytearray(SIZE)
        answer[0] = 4
        answer[5:9] = NEW_TOKEN
        answer[9] = 1 if accepted else 0
        self.send_service(bytes(answer), source, key)
        if accepted:
            self.client_endpoint = source
            self.client_key = key
            out("SERVER_KEY", "key=" + SERVER_KEY.hex(), "id=" + SERVER_ID.hex(),
                "endpoint=%s:%d" % self.server_address)

    def on_connect(self, plain, source, key):
        out("CONNECT", "attempt=%d" % u32(plain, 1), "id=" + plain[5:21].hex(), "pin=" + plain[21:25].hex(),
            pad(zero(plain, [(25, SIZE)])))
        case = self.case
        if case == "stray_flood":
            if self.flood_to is None:
                out("FLOOD STARTED")
            self.flood_to = (source, key)
            return
        if case == "keepalive_silence" or self.serving is not None:
            return
        if case == "wrong_pin":
            wrong = bytearray(SIZE)
            wrong[0] = 12
            wrong[5:25] = plain[5:25]
            self.send_service(bytes(wrong), source, key)
            return
        if case == "type_outside":
            for kind in (2, 3, 13, 200):
                odd = bytearray(SIZE)
                odd[0] = kind
                self.send_service(bytes(odd), source, key)
        if case == "stray_service":
            # Enciphered right, but not from the service: a wrong-PIN claim
            # and endpoints that would send the punches to the stray.
            wrong = bytearray(SIZE)
            wrong[0] = 12
            wrong[5:25] = plain[5:25]
            self.stray.sendto(blowfish(key, bytes(wrong), True), source)
            fake = bytearray(SIZE)
            fake[0] = 7
            fake[5:37] = STRAY_KEY
            host, port = self.stray.getsockname()
            struct.pack_into("!H4sH4s", fake, 37, port, socket.inet_aton(host), port, socket.inet_aton(host))
            self.stray.sendto(blowfish(key, bytes(fake), True), source)
        self.endpoints(source, key)
        if case == "stray_punch":
            punch = bytearray(SIZE)
            punch[0] = 8
            punch[5:21] = bytes(16)
            punch[21:53] = STRAY_KEY
            punch[53:58] = b"stray"
            self.stray.sendto(blowfish(key, bytes(punch), True), source)
        if case in ("crossing", "double_punch"):
            self.server_punch()

    # --- the server --------------------------------------------------------

    def on_server(self, data, source):
        if len(data) != SIZE:
            self.server.sendto(b"PONG" + data, source)  # the punched path works
            return
        plain = blowfish(SERVER_KEY, data, False)
        kind = plain[0]
        self.client_punch_source = source
        if kind == 8:
            out("PUNCH", "attempt=%d" % u32(plain, 1), "id=" + plain[5:21].hex(), "key=" + plain[21:53].hex(),
                "role=" + role_text(plain[53:90]), src(source),
                pad(zero(plain[53:90], [(len(role_text(plain[53:90])), 37)])))
            if self.case == "silent_server" or self.punch_answered:
                return
            if self.case in ("crossing", "double_punch"):
                if self.held_punch is None:
                    self.held_punch = (plain[53:90], source, plain[21:53])
                return
            self.punch_answered = True
            self.server_answer(plain[53:90], source, plain[21:53])
        elif kind == 9:
            self.answers_received += 1
            out("PUNCH_ANSWER", "attempt=%d" % u32(plain, 1), "id=" + plain[5:21].hex(),
                "role=" + role_text(plain[21:58]), "key=" + plain[58:90].hex(), src(source))
            self.peer_answered = True
            if self.case == "double_punch" and self.answers_received == 1:
                # Punch again while the client still runs; it must not
                # answer a second time. Our own answer waits a while.
                self.server_punch()
                self.answer_held_until = time.monotonic() + 0.5
                return
            if self.held_punch is not None and not self.punch_answered:
                self.answer_held()
                return
            if not self.answer_sent:
                confirm = bytearray(SIZE)
                confirm[0] = 11
                struct.pack_into("!I", confirm, 1, SERVER_ATTEMPT)
                self.server.sendto(blowfish(plain[58:90], bytes(confirm), True), source)
                self.answer_sent = True
                self.client_mode = False
            self.report()
        elif kind == 11:
            out("CONFIRM", "attempt=%d" % u32(plain, 1), src(source), pad(zero(plain, [(5, SIZE)])))
            self.peer_answered = True
            self.client_mode = True
            self.report()
        else:
            out("SERVER_UNEXPECTED", "type=%d" % kind)

    def answer_held(self):
        role, source, client_key = self.held_punch
        self.punch_answered = True
        self.server_answer(role, source, client_key)
        # Both sides answered each other's punch: a server's role is not 0.
        self.client_mode = False
        self.report()

    def report(self):
        if self.answer_sent and self.peer_answered and not self.reported:
            self.reported = True
            out("SERVER_DONE", "clientMode=%s" % ("true" if self.client_mode else "false"))
            if self.serve_tls or self.serve_plain:
                self.start_serving()

    def start_serving(self):
        """Goes on as the server on the punched address: the TLS server over
        ENet (or the plain one), relaying to the TCP server of --serve-tls
        (--serve-plain). Its socket is closed first so the ENet host can
        take the same address; the client's ENet retries its connect until
        the host is there."""
        host, port = self.server_address
        self.server.close()
        arguments = ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                     "skylane_tls_peer.py"), "--bind", "%s:%d" % (host, port)]
        if self.serve_tls:
            arguments += ["--cert", self.serve_tls[0], "--key", self.serve_tls[1], "--bridge", self.serve_tls[2]]
        else:
            arguments += ["--plain", "--bridge", self.serve_plain]
        if self.home_netns:
            arguments += ["--bridge-netns", self.home_netns]
        if self.client_mode:
            # This side's mode: it waits for the client to open the channel.
            arguments += ["--listen"]
        else:
            arguments += ["--connect", "%s:%d" % self.client_punch_source]
        self.serving = subprocess.Popen(arguments, preexec_fn=tied_to(os.getpid()))
        out("SERVING", "%s:%d" % (host, port))

    # --- the flood ---------------------------------------------------------

    def flood_burst(self, count=200):
        """A burst of bad datagrams from the stray: every other one cut
        short, the rest well-formed punches from an address the client was
        never told of."""
        to, key = self.flood_to
        punch = bytearray(SIZE)
        punch[0] = 8
        struct.pack_into("!I", punch, 1, SERVER_ATTEMPT)
        punch[53:58] = b"flood"
        whole = blowfish(key, bytes(punch), True)
        for n in range(count):
            try:
                self.stray.sendto(whole if n % 2 else whole[: SIZE // 2], to)
            except (BlockingIOError, ConnectionRefusedError):
                break
            self.flooded += 1

    # --- the loop ----------------------------------------------------------

    def run(self, limit):
        out("SERVICE", "%s:%d" % self.service.getsockname())
        out("SERVER", "%s:%d" % self.server_address)
        out("SECOND", "%s:%d" % self.dead.getsockname())
        if self.stray:
            out("STRAY", "%s:%d" % self.stray.getsockname())
        out("READY")
        deadline = time.monotonic() + limit
        sockets = [self.service, self.server, self.dead, sys.stdin] + ([self.stray] if self.stray else [])
        while time.monotonic() < deadline:
            if self.server.fileno() < 0 and self.server in sockets:
                sockets.remove(self.server)
            wait = deadline - time.monotonic()
            if self.answer_held_until is not None:
                wait = min(wait, max(0.0, self.answer_held_until - time.monotonic()))
            if self.flood_to is not None and self.stray is not None:
                self.flood_burst()
                wait = 0
            ready, _, _ = select.select(sockets, [], [], wait)
            if self.answer_held_until is not None and time.monotonic() >= self.answer_held_until:
                self.answer_held_until = None
                self.answer_held()
            for r in ready:
                if r is sys.stdin:
                    line = sys.stdin.readline()
                    if not line or line.strip() == "END":
                        self.finish()
                        return
                    continue
                if r is self.server and self.server.fileno() < 0:
                    continue
                data, source = r.recvfrom(2048)
                if r is self.service:
                    self.on_service(data, source)
                elif r is self.server:
                    self.on_server(data, source)
                elif r is self.dead:
                    self.dead_count += 1
                    plain = blowfish(SERVER_KEY, data, False)
                    out("SECOND_PUNCH", "type=%d" % plain[0], "key=" + plain[21:53].hex(), src(source))
                else:
                    self.stray_count += 1
        self.finish()

    def finish(self):
        if self.serving is not None:
            self.serving.terminate()
            self.serving.wait()
        out("COUNTS", "keyOffers=%d" % self.key_offers, "registers=%d" % self.registers,
            "second=%d" % self.dead_count, "stray=%d" % self.stray_count,
            "answersReceived=%d" % self.answers_received, "flooded=%d" % self.flooded)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", default="answer_first")
    parser.add_argument("--service", default="127.0.0.3")
    parser.add_argument("--server", default="127.0.0.4")
    parser.add_argument("--stray")
    parser.add_argument("--service-netns")
    parser.add_argument("--server-netns")
    parser.add_argument("--limit", type=float, default=30.0)
    parser.add_argument("--serve-tls", metavar="CERT,KEY,TCPPORT")
    parser.add_argument("--serve-plain", metavar="TCPPORT")
    args = parser.parse_args()
    Peer(args).run(args.limit)


if __name__ == "__main__":
    main()
