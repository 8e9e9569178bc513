#!/usr/bin/python3
"""A scripted MIN peer over a pty: the fake KVM dongle of the tests.

It has its own codec, written from the wire's description and not from the
client's C++ code, so that a misunderstanding shared by both cannot pass.

The wire
    frame   AA AA AA, id/control, [sequence], length, payload, CRC-32, 55
    id/control bit 7 set: a transport frame, and only then the sequence byte
            follows; bits 0-5: the application id. FF is an acknowledgement
            (sequence = next expected, one payload byte, equal to it unless
            the sender wants frames again), FE a reset.
    CRC     zlib's CRC-32 over id/control, sequence, length and payload,
            most significant byte first.
    stuffing from id/control through the last CRC byte, a 55 follows every
            second 0xAA in a row; the receiver drops it. Three 0xAA in a row
            start a frame wherever the receiver is; two 0xAA and then any
            byte but AA or 55 abandon the frame.

The dongle's side of the transport
    In-order transport frames are acknowledged at once, and every 25 ms for
    a second after the last one (so a lost acknowledgement is made good);
    duplicates and frames after a gap are dropped ("stale"). Its own
    transport frames are numbered from 0, wrap at 256, at most 16 are
    unacknowledged, and the one sent longest ago is sent again once it is
    50 ms old. An acknowledgement releases what it covers and frames asked
    for again go out at once. A reset, sent or received, puts both numbers
    back to 0 and forgets the frames not yet acknowledged.

Modes
    min_peer.py --pty-path PATH     use an existing tty (set raw)
    min_peer.py --create-pty        make a pty, print "PTY <slave path>"
        either with [--script FILE] [--resend-ms 50] [--ack-ms 25]
    min_peer.py --encode ID HEX [--seq N] [--plain] [--corrupt]
        prints the frame's wire bytes in hex
    min_peer.py --decode HEX        prints each frame found as a JSON line

Steps, one a line, from --script and then from standard input (its end
ends the peer; "#" starts a comment). ID is a number (0x.. allowed), or
"ack"/"reset"; above 63 it is the whole id/control byte. HEX "-" is empty.
    send ID HEX [transport|plain] [seq=N]
                    transport (the default) queues the frame under the next
                    sequence number; seq=N, or an ID above 63, writes it at
                    once with that number, outside the transport
    raw HEX         these exact bytes
    flood N ID HEX  the plain frame N times over, in one write, as a dongle
                    gone wrong sends it as fast as the line takes it
    encode ID HEX [transport|plain] [seq=N]
                    prints the frame's wire bytes and sends nothing
    expect ID HEX [within MS]
                    waits (default 1000 ms) for a delivered application
                    frame with this id and payload ("*": any payload);
                    frames before it are passed over, each frame is matched
                    once
    drop N [frames|acks|all]
                    the next N such frames received are ignored: no
                    acknowledgement, no delivery, no effect (default frames,
                    that is application frames; drop 0 ends dropping)
    corrupt N [frames|acks|all]
                    flips a bit of the CRC of the next N such frames sent
    reset           sends a reset and starts the transport again
    reset-at ID HEX the first transport frame with this id and payload
                    received from now on is not taken: a reset answers it
                    at once, as a dongle that starts its transport afresh
                    in the middle of a burst
    ack SEQ NEXT    sends an acknowledgement with this sequence and payload
    silent MS       for MS neither sends nor answers; what arrives is ignored
    hold MS         for MS reads nothing and sends nothing: what arrives
                    waits in the line's buffer, as behind a dongle whose
                    firmware stalls, and is taken in order afterwards
    wait MS         keeps serving the link for MS
    identity FORM SERIAL VERSION [within MS]
                    as the HID emulator dongle: asks for the device,
                    configuration, report and string descriptors in turn
                    (empty transport frames 15, 17, 18, 19), waits (default
                    2000 ms each) for each answer (frame 16) and checks it
                    against hid_identity.py's descriptors of that FORM
                    (keyboard, absolute, relative), device SERIAL and
                    firmware VERSION (major.minor.patch); the report
                    descriptor received is parsed for its report sizes
    quit

Output: one JSON object a line, flushed, each with "t" (ms since start).
    {"event":"ready","pty":PATH}            listening (after "PTY PATH")
    {"event":"frame","id":I,"seq":S|null,"transport":B,"payload":HEX}
    {"event":"ack","seq":S,"next":N,"acknowledged":A,"resent":R}
                                            ("spurious":true when ignored)
    {"event":"reset"}
    {"event":"stale","expected":E,...}      a transport frame out of order
    {"event":"dropped","why":"drop"|"silent","kind":K,...}
    {"event":"bad","why":"crc"|"end"|"abandoned"|"restart","wire":HEX}
    {"event":"sent","kind":"frame"|"ack"|"reset"|"raw",...,"wire":HEX}
    {"event":"expect","ok":B,"id":I,"payload":HEX}
    {"event":"identity","ok":B,"form":F,"answers":{REQUEST:HEX|null},
     "wrong":[REQUEST...],"reports":{ID:{"input":BITS,"output":BITS}}|TEXT}
    {"event":"encoded","step":LINE,"wire":HEX}
    {"event":"step","step":LINE,"ok":true}  any other step, when done
    {"event":"error","step":LINE,"why":TEXT}
    {"event":"closed"}                      the other end went away
"""

import argparse
import collections
import json
import os
import select
import sys
import termios
import time
import zlib

START = b"\xaa\xaa\xaa"
STUFF = 0x55
END = 0x55
ACK = 0xFF
RESET = 0xFE
WINDOW = 16  # unacknowledged frames, as many as the client allows itself
ACTIVE_S = 1.0  # acknowledge periodically this long after a transport frame
TICK_S = 0.002  # the longest the peer waits before its timers run again
START_TIME = None  # of the link; the events carry milliseconds since it


def emit(event, **fields):
    fields = {"event": event, **fields}
    if START_TIME is not None:
        fields["t"] = round((time.monotonic() - START_TIME) * 1000)
    print(json.dumps(fields, separators=(",", ":")), flush=True)


# --- framing ---------------------------------------------------------------


def stuffed(data):
    out = bytearray()
    run = 0
    for byte in data:
        out.append(byte)
        run = run + 1 if byte == 0xAA else 0
        if run == 2:
            out.append(STUFF)
            run = 0
    return bytes(out)


def encode(control, seq, payload, corrupt=False):
    if len(payload) > 255:
        raise ValueError("a payload holds at most 255 bytes")
    head = bytes([control]) + (bytes([seq & 0xFF]) if control & 0x80 else b"") + bytes([len(payload)])
    crc = zlib.crc32(head + payload)
    if corrupt:
        crc ^= 1
    return START + stuffed(head + payload + crc.to_bytes(4, "big")) + bytes([END])


def describe(control, seq, payload):
    """(kind, fields) of a decoded frame, as the events show it."""
    if control == ACK:
        return "ack", {"seq": seq, "next": payload[0] if payload else None}
    if control == RESET:
        return "reset", {"seq": seq}
    transport = bool(control & 0x80)
    return "frame", {
        "id": control & 0x3F,
        "seq": seq if transport else None,
        "transport": transport,
        "payload": payload.hex(),
    }


class Decoder:
    """The receiver, one byte at a time. feed() returns what completed:
    ("frame", control, seq, payload, wire) or ("bad", why, wire)."""

    SEARCH, CONTROL, SEQ, LENGTH, PAYLOAD, CRC, END = range(7)

    def __init__(self):
        self.state = self.SEARCH
        self.aa_run = 0
        self.wire = bytearray()

    def feed(self, data):
        results = []
        for byte in data:
            result = self.byte(byte)
            if result:
                results.append(result)
        return results

    def byte(self, byte):
        self.wire.append(byte)
        if self.aa_run == 2:
            self.aa_run = 0
            if byte == 0xAA:
                lost = self.state != self.SEARCH
                wire = bytes(self.wire[:-3])
                self.state = self.CONTROL
                self.wire = bytearray(START)
                return ("bad", "restart", wire) if lost else None
            if byte == STUFF:
                return None
            lost = self.state != self.SEARCH
            self.state = self.SEARCH
            return ("bad", "abandoned", bytes(self.wire)) if lost else None
        self.aa_run = self.aa_run + 1 if byte == 0xAA else 0

        if self.state == self.SEARCH:
            self.wire.clear()
        elif self.state == self.CONTROL:
            self.control = byte
            self.seq = 0
            self.body = bytearray([byte])
            self.payload = bytearray()
            self.state = self.SEQ if byte & 0x80 else self.LENGTH
        elif self.state == self.SEQ:
            self.seq = byte
            self.body.append(byte)
            self.state = self.LENGTH
        elif self.state == self.LENGTH:
            self.length = byte
            self.body.append(byte)
            self.crc = 0
            self.crc_bytes = 0
            self.state = self.PAYLOAD if byte else self.CRC
        elif self.state == self.PAYLOAD:
            self.payload.append(byte)
            self.body.append(byte)
            if len(self.payload) == self.length:
                self.state = self.CRC
        elif self.state == self.CRC:
            self.crc = (self.crc << 8) | byte
            self.crc_bytes += 1
            if self.crc_bytes == 4:
                if self.crc == zlib.crc32(self.body):
                    self.state = self.END
                else:
                    self.state = self.SEARCH
                    return ("bad", "crc", bytes(self.wire))
        elif self.state == self.END:
            self.state = self.SEARCH
            wire = bytes(self.wire)
            if byte != END:
                return ("bad", "end", wire)
            return ("frame", self.control, self.seq, bytes(self.payload), wire)
        return None


# --- steps -------------------------------------------------------------------


class StepError(Exception):
    pass


def number(word, low=0, high=255):
    aliases = {"ack": ACK, "reset": RESET}
    try:
        value = aliases[word] if word in aliases else int(word, 0)
    except ValueError:
        raise StepError("not a number: " + word) from None
    if not low <= value <= high:
        raise StepError("out of range: " + word)
    return value


def hexbytes(word):
    if word == "-":
        return b""
    try:
        return bytes.fromhex(word)
    except ValueError:
        raise StepError("not hex: " + word) from None


def within(words, default_ms):
    if len(words) >= 2 and words[-2] == "within":
        return number(words[-1], 0, 10**9) / 1000, words[:-2]
    return default_ms / 1000, words


def frame_words(words):
    """ID HEX [transport|plain] [seq=N]: (id, payload, transport, seq or None)."""
    if len(words) < 2:
        raise StepError("expected ID HEX [transport|plain] [seq=N]")
    ident = number(words[0])
    payload = hexbytes(words[1])
    if len(payload) > 255:
        raise StepError("a payload holds at most 255 bytes")
    transport, seq = True, None
    for word in words[2:]:
        if word in ("transport", "plain"):
            transport = word == "transport"
        elif word.startswith("seq="):
            seq = number(word[4:])
        else:
            raise StepError("unknown option: " + word)
    return ident, payload, transport, seq


def control_byte(ident, transport):
    """An application id goes in the low six bits, with bit 7 for the
    transport; anything above 63 is taken as the whole byte."""
    return ident | 0x80 if transport and ident <= 0x3F else ident


class Rule:
    """A count of frames of one kind that a step singled out."""

    def __init__(self):
        self.count = 0
        self.kind = "frames"

    def set(self, words):
        if not 1 <= len(words) <= 2 or (len(words) == 2 and words[1] not in ("frames", "acks", "all")):
            raise StepError("expected N [frames|acks|all]")
        self.count = number(words[0], 0, 10**9)
        self.kind = words[1] if len(words) == 2 else "frames"

    def take(self, kind):
        if self.count == 0:
            return False
        if self.kind != "all" and self.kind != {"frame": "frames", "ack": "acks"}.get(kind):
            return False
        self.count -= 1
        return True


class Peer:
    def __init__(self, fd, resend_ms, ack_ms):
        self.fd = fd
        self.decoder = Decoder()
        self.resend_s = resend_ms / 1000
        self.ack_s = ack_ms / 1000
        self.drop = Rule()
        self.corrupt = Rule()
        self.silent_until = 0.0
        self.reset_at = None  # (id, payload) that a reset answers
        self.delivered = []  # (id, payload) of application frames, for expect
        self.cursor = 0
        self.last_ack = 0.0
        self.restart_transport()

    def restart_transport(self):
        self.outgoing = collections.deque()  # [id, payload, seq, last sent]
        self.window_start = 0
        self.next_seq = 0
        self.expected = 0
        self.last_transport = None

    def silent(self):
        return time.monotonic() < self.silent_until

    # -- writing

    def write(self, data):
        while data:
            try:
                data = data[os.write(self.fd, data):]
            except OSError:
                self.closed()

    def transmit(self, kind, control, seq, payload, **extra):
        corrupt = self.corrupt.take(kind)
        wire = encode(control, seq, payload, corrupt)
        self.write(wire)
        _, fields = describe(control, seq, payload)
        emit("sent", kind=kind, **fields, **extra, corrupt=corrupt, wire=wire.hex())

    def send_ack(self, seq, following):
        self.transmit("ack", ACK, seq, bytes([following]))
        self.last_ack = time.monotonic()

    def send_tracked(self, frame, resend):
        frame[3] = time.monotonic()
        self.transmit("frame", frame[0] | 0x80, frame[2], frame[1], resend=resend)

    def in_flight(self):
        return (self.next_seq - self.window_start) & 0xFF

    def service(self):
        """What the transport sends by itself at this moment."""
        if self.silent():
            return
        while self.in_flight() < WINDOW and len(self.outgoing) > self.in_flight():
            frame = self.outgoing[self.in_flight()]
            frame[2] = self.next_seq
            self.next_seq = (self.next_seq + 1) & 0xFF
            self.send_tracked(frame, resend=False)
        now = time.monotonic()
        if self.in_flight() and self.resend_s > 0:
            oldest = min(list(self.outgoing)[: self.in_flight()], key=lambda frame: frame[3])
            if now - oldest[3] >= self.resend_s:
                self.send_tracked(oldest, resend=True)
        if (
            self.ack_s > 0
            and self.last_transport is not None
            and now - self.last_transport < ACTIVE_S
            and now - self.last_ack > self.ack_s
        ):
            self.send_ack(self.expected, self.expected)

    # -- reading

    def closed(self):
        emit("closed")
        sys.exit(0)

    def read_link(self):
        try:
            data = os.read(self.fd, 4096)
        except OSError:
            data = b""
        if not data:
            self.closed()
        for result in self.decoder.feed(data):
            if result[0] == "bad":
                emit("bad", why=result[1], wire=result[2].hex())
            else:
                self.received(*result[1:])

    def received(self, control, seq, payload, wire):
        kind, fields = describe(control, seq, payload)
        if self.silent():
            emit("dropped", why="silent", kind=kind, **fields)
            return
        if self.drop.take(kind):
            emit("dropped", why="drop", kind=kind, **fields)
            return
        if kind == "ack":
            self.acknowledged(seq, payload)
        elif kind == "reset":
            self.restart_transport()
            emit("reset")
        elif control & 0x80:
            self.last_transport = time.monotonic()
            if self.reset_at == (fields["id"], fields["payload"]) and seq == self.expected:
                self.reset_at = None
                emit("dropped", why="reset", kind=kind, **fields)
                self.transmit("reset", RESET, 0, b"")
                self.restart_transport()
                return
            if seq != self.expected:
                emit("stale", expected=self.expected, **fields)
                return
            self.expected = (self.expected + 1) & 0xFF
            self.send_ack(self.expected, self.expected)
            self.deliver(fields)
        else:
            self.deliver(fields)

    def deliver(self, fields):
        self.delivered.append((fields["id"], fields["payload"]))
        emit("frame", **fields)

    def acknowledged(self, seq, payload):
        following = payload[0] if payload else seq
        count = (seq - self.window_start) & 0xFF
        if count > self.in_flight():
            emit("ack", seq=seq, next=following, spurious=True)
            return
        for _ in range(count):
            self.outgoing.popleft()
        self.window_start = seq
        again = list(self.outgoing)[: min((following - seq) & 0xFF, self.in_flight())]
        emit("ack", seq=seq, next=following, acknowledged=count, resent=len(again))
        for frame in again:
            self.send_tracked(frame, resend=True)

    # -- time

    def pump(self, until, done=lambda: False):
        """Serves the link until done() or the time; done()'s last answer."""
        while not done():
            left = until - time.monotonic()
            if left <= 0:
                return done()
            readable, _, _ = select.select([self.fd], [], [], min(left, TICK_S))
            if readable:
                self.read_link()
            self.service()
        return True

    # -- the steps

    def step(self, line):
        """Runs one step; False for quit."""
        words = line.split("#", 1)[0].split()
        if not words:
            return True
        try:
            return self.run(words[0], words[1:], line.strip())
        except StepError as error:
            emit("error", step=line.strip(), why=str(error))
            return True

    def run(self, name, words, line):
        if name == "quit":
            return False
        if name == "send":
            self.send(words)
        elif name == "encode":
            ident, payload, transport, seq = frame_words(words)
            wire = encode(control_byte(ident, transport), seq or 0, payload)
            emit("encoded", step=line, wire=wire.hex())
        elif name == "raw":
            if len(words) != 1:
                raise StepError("expected raw HEX")
            data = hexbytes(words[0])
            self.write(data)
            emit("sent", kind="raw", wire=data.hex())
        elif name == "flood":
            if len(words) != 3:
                raise StepError("expected flood N ID HEX")
            count = number(words[0], 1, 1000000)
            ident, payload, _, _ = frame_words(words[1:] + ["plain"])
            data = encode(control_byte(ident, False), 0, payload) * count
            self.write(data)
            emit("sent", kind="flood", count=count)
        elif name == "expect":
            self.expect(words)
            return True
        elif name == "identity":
            self.identity(words)
            return True
        elif name == "drop":
            self.drop.set(words)
        elif name == "corrupt":
            self.corrupt.set(words)
        elif name == "reset":
            self.transmit("reset", RESET, 0, b"")
            self.restart_transport()
        elif name == "reset-at":
            if len(words) != 2:
                raise StepError("expected reset-at ID HEX")
            self.reset_at = (number(words[0], 0, 0x3F), hexbytes(words[1]).hex())
        elif name == "ack":
            if len(words) != 2:
                raise StepError("expected ack SEQ NEXT")
            self.send_ack(number(words[0]), number(words[1]))
        elif name == "hold":
            if len(words) != 1:
                raise StepError("expected hold MS")
            time.sleep(number(words[0], 0, 10**9) / 1000)
        elif name in ("wait", "silent"):
            if len(words) != 1:
                raise StepError("expected %s MS" % name)
            until = time.monotonic() + number(words[0], 0, 10**9) / 1000
            if name == "silent":
                self.silent_until = until
            self.pump(until)
        else:
            raise StepError("unknown step")
        emit("step", step=line, ok=True)
        self.service()
        return True

    def send(self, words):
        ident, payload, transport, seq = frame_words(words)
        if transport and ident <= 0x3F and seq is None:
            self.outgoing.append([ident, payload, None, 0.0])
        else:
            self.transmit("frame", control_byte(ident, transport), seq or 0, payload)

    def expect(self, words):
        limit_s, words = within(words, 1000)
        if len(words) != 2:
            raise StepError("expected expect ID HEX [within MS]")
        ident = number(words[0], 0, 0x3F)
        wanted = None if words[1] == "*" else hexbytes(words[1]).hex()

        def found():
            for index in range(self.cursor, len(self.delivered)):
                got_id, got_payload = self.delivered[index]
                if got_id == ident and wanted in (None, got_payload):
                    self.cursor = index + 1
                    return True
            return False

        ok = self.pump(time.monotonic() + limit_s, found)
        emit("expect", ok=ok, id=ident, payload=words[1])

    def next_delivered(self, ident, limit_s):
        """The payload of the next delivered frame with this id after the
        cursor, or None when none came in time."""
        found = []

        def arrived():
            for index in range(self.cursor, len(self.delivered)):
                if self.delivered[index][0] == ident:
                    self.cursor = index + 1
                    found.append(bytes.fromhex(self.delivered[index][1]))
                    return True
            return False

        self.pump(time.monotonic() + limit_s, arrived)
        return found[0] if found else None

    def identity(self, words):
        import hid_identity  # beside this script

        limit_s, words = within(words, 2000)
        if len(words) != 3:
            raise StepError("expected identity FORM SERIAL VERSION [within MS]")
        form, serial, version_text = words
        try:
            version = tuple(int(part) for part in version_text.split("."))
            if len(version) != 3:
                raise ValueError
            wanted = hid_identity.expected(form, serial, version)
        except ValueError as error:
            raise StepError("bad form or version: %s" % (error or version_text)) from None
        answers = {}
        for request in (15, 17, 18, 19):
            self.outgoing.append([request, b"", None, 0.0])
            self.service()
            answers[request] = self.next_delivered(16, limit_s)
        wrong = [request for request, answer in answers.items() if answer != wanted[request]]
        try:
            reports = hid_identity.report_bits(answers[18] or b"")
            reports_ok = reports == hid_identity.REPORT_BITS[form]
        except ValueError as error:
            reports, reports_ok = str(error), False
        emit(
            "identity",
            ok=not wrong and reports_ok,
            form=form,
            answers={request: answer.hex() if answer is not None else None for request, answer in answers.items()},
            wrong=wrong,
            reports=reports,
        )

    # -- the loop

    def serve(self, script):
        for line in script:
            if not self.step(line):
                return
        pending = b""
        while True:
            readable, _, _ = select.select([self.fd, 0], [], [], TICK_S)
            if self.fd in readable:
                self.read_link()
            if 0 in readable:
                chunk = os.read(0, 4096)
                if not chunk:
                    return
                pending += chunk
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    if not self.step(line.decode()):
                        return
            self.service()


# --- the link ----------------------------------------------------------------


def make_raw(fd):
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
    iflag &= ~(
        termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP
        | termios.INLCR | termios.IGNCR | termios.ICRNL | termios.IXON | termios.IXOFF
    )
    oflag &= ~termios.OPOST
    lflag &= ~(termios.ECHO | termios.ECHONL | termios.ICANON | termios.ISIG | termios.IEXTEN)
    cflag = (cflag & ~(termios.CSIZE | termios.PARENB)) | termios.CS8 | termios.CREAD | termios.CLOCAL
    cc[termios.VMIN] = 1
    cc[termios.VTIME] = 0
    termios.tcsetattr(fd, termios.TCSANOW, [iflag, oflag, cflag, lflag, ispeed, ospeed, cc])


def open_link(args):
    """The fd this peer speaks on, the path the other side uses, and the
    slave's fd when this peer made the pty: it stays open, or else the
    master would report a hang-up until the client opens its end."""
    if args.pty_path:
        fd = os.open(args.pty_path, os.O_RDWR | os.O_NOCTTY)
        make_raw(fd)
        return fd, args.pty_path, None
    master, slave = os.openpty()
    make_raw(slave)
    path = os.ttyname(slave)
    print("PTY " + path, flush=True)
    return master, path, slave


def main():
    global START_TIME
    parser = argparse.ArgumentParser(description="A scripted MIN peer (see the module's text).")
    link = parser.add_mutually_exclusive_group()
    link.add_argument("--pty-path", metavar="PATH")
    link.add_argument("--create-pty", action="store_true")
    link.add_argument("--encode", nargs=2, metavar=("ID", "HEX"))
    link.add_argument("--decode", metavar="HEX")
    parser.add_argument("--seq", default="0")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--corrupt", action="store_true")
    parser.add_argument("--script", metavar="FILE")
    parser.add_argument("--resend-ms", type=int, default=50)
    parser.add_argument("--ack-ms", type=int, default=25)
    args = parser.parse_args()

    try:
        if args.encode:
            control = control_byte(number(args.encode[0]), not args.plain)
            print(encode(control, number(args.seq), hexbytes(args.encode[1]), args.corrupt).hex())
            return 0
        if args.decode is not None:
            for result in Decoder().feed(hexbytes(args.decode)):
                if result[0] == "bad":
                    emit("bad", why=result[1], wire=result[2].hex())
                else:
                    kind, fields = describe(*result[1:4])
                    emit(kind, **fields, wire=result[4].hex())
            return 0
    except StepError as error:
        parser.error(str(error))
    if not args.pty_path and not args.create_pty:
        parser.error("one of --pty-path, --create-pty, --encode, --decode is needed")

    script = []
    if args.script:
        with open(args.script) as file:
            script = file.read().splitlines()
    fd, path, _slave = open_link(args)
    START_TIME = time.monotonic()
    peer = Peer(fd, args.resend_ms, args.ack_ms)
    emit("ready", pty=path)
    peer.serve(script)
    return 0


if __name__ == "__main__":
    sys.exit(main())
