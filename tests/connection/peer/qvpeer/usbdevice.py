"""Fake USB devices that the stand-in server lets a client use: what a
device answers to the driver messages the client sends for it (use and stop
using, port and endpoint resets, control, bulk, interrupt and stream
transfers).

A device is built from a preset (see PRESETS). Its bulk OUT endpoints feed
one FIFO that its bulk IN endpoints read back, so a test can check data
both ways byte for byte; an IN transfer that finds the FIFO empty waits
(parked) until OUT data comes, as a real device NAKs. Interrupt IN
transfers take reports queued by the test, or wait for the next one.

Replies are built under the device's lock and handed back as (session,
Message) pairs; the caller sends them once the lock is released, so a slow
client never holds up the control lines.
"""

import hashlib
import struct
import threading
from collections import deque
from dataclasses import dataclass, field

from .framing import Message

# Message types of the driver traffic.
UNBIND_ACK = 7
CTRL_TRANSFER = 13
CTRL_TRANSFER_ACK = 14
BULK_INT_TRANSFER = 18
BULK_INT_TRANSFER_ACK = 19
PORT_RESET = 22
PORT_RESET_ACK = 23
USE_DEVICE = 25
ENDPOINT_RESET = 26
ENDPOINT_RESET_ACK = 27
STOP_USING_DEVICE = 35
BIND_ACK = 39
ENDPOINT_RESET_V2 = 50
PORT_RESET_V2 = 51
USE_DEVICE_WITH_PASSWORD = 66
BULK_STREAM_TRANSFER = 74

TRANSFER_TYPES = (CTRL_TRANSFER, BULK_INT_TRANSFER, BULK_STREAM_TRANSFER)
HANDLED_TYPES = (USE_DEVICE, USE_DEVICE_WITH_PASSWORD, STOP_USING_DEVICE, PORT_RESET, PORT_RESET_V2,
                 ENDPOINT_RESET, ENDPOINT_RESET_V2) + TRANSFER_TYPES

# Status codes of the replies: negative error numbers as the server's host
# reports them.
ENOENT = -2
EINVAL = -22
ENODEV = -19
EPIPE = -32

# The bind status of a device now in use by the client.
BOUND = 1
# Bind statuses refusing a use: a password is needed; a password and a
# user name are needed (also the answer to a wrong one).
PASSWORD_NEEDED = -7
PASSWORD_AND_USER_NEEDED = -8

# Speed codes of the bind reply.
LOW_SPEED, FULL_SPEED, HIGH_SPEED = 0, 1, 2

# The stand-in's own vendor id ("QV").
VENDOR_ID = 0x5156

INT32 = struct.Struct("<i")
BULK_REQUEST = struct.Struct("<iBii")  # endpoint, reserved, kind, length
SETUP = struct.Struct("<BBHHH")

# Descriptor types.
DEVICE, CONFIGURATION, STRING, INTERFACE, ENDPOINT, DEVICE_QUALIFIER = 1, 2, 3, 4, 5, 6
INTERFACE_ASSOCIATION = 11
HID, HID_REPORT, HUB = 0x21, 0x22, 0x29
CS_INTERFACE, CS_ENDPOINT = 0x24, 0x25

# Endpoint transfer types (bits 0-1 of bmAttributes).
CONTROL, ISOCHRONOUS, BULK, INTERRUPT = 0, 1, 2, 3

# Standard requests.
GET_STATUS, CLEAR_FEATURE, SET_FEATURE, SET_ADDRESS = 0, 1, 3, 5
GET_DESCRIPTOR, GET_CONFIGURATION, SET_CONFIGURATION = 6, 8, 9
GET_INTERFACE, SET_INTERFACE = 10, 11
ENDPOINT_HALT = 0

# The vendor request that stores OUT data and returns it again, so that
# tests can check both data stages of a control transfer.
VENDOR_LOOPBACK = 0x01

# Line coding of the serial preset until the host sets one: 115200 baud,
# one stop bit, no parity, 8 data bits.
DEFAULT_LINE_CODING = struct.pack("<IBBB", 115200, 0, 0, 8)


def device_descriptor(device_class, subclass, protocol, product_id, max_packet0=64, vendor_id=VENDOR_ID) -> bytes:
    # bcdUSB 2.00, bcdDevice 1.00, strings 1-3, one configuration.
    return struct.pack("<BBHBBBBHHHBBBB", 18, DEVICE, 0x0200, device_class, subclass, protocol, max_packet0,
                       vendor_id, product_id, 0x0100, 1, 2, 3, 1)


def interface(number, alternate, endpoints, interface_class, subclass, protocol) -> bytes:
    return struct.pack("<BBBBBBBBB", 9, INTERFACE, number, alternate, endpoints, interface_class, subclass,
                       protocol, 0)


def endpoint(address, transfer_type, max_packet, interval=0) -> bytes:
    return struct.pack("<BBBBHB", 7, ENDPOINT, address, transfer_type, max_packet, interval)


def configuration(interfaces: int, body: bytes) -> bytes:
    # Configuration value 1, bus powered, 100 mA.
    return struct.pack("<BBHBBBBB", 9, CONFIGURATION, 9 + len(body), interfaces, 1, 0, 0x80, 50) + body


# A boot keyboard's report: 8 modifier bits, a reserved byte, five LED
# bits out and six key codes.
KEYBOARD_REPORT = bytes.fromhex(
    "05010906a101050719e029e715002501750195088102950175088101"
    "950575010508190129059102950175039101"
    "95067508150025650507190029658100c0")


def hid_descriptor(report_length: int) -> bytes:
    return struct.pack("<BBHBBBH", 9, HID, 0x0111, 0, 1, HID_REPORT, report_length)


@dataclass
class Preset:
    name: str
    product_id: int
    product: str
    device_class: tuple  # class, subclass, protocol
    speed: int
    body: bytes  # the configuration's descriptors after its own 9 bytes
    interfaces: int
    class_descriptors: dict = field(default_factory=dict)  # (request type, descriptor type) -> bytes
    vendor_id: int = VENDOR_ID


def _echo() -> Preset:
    body = (interface(0, 0, 3, 0xFF, 0, 0) + endpoint(0x02, BULK, 512) + endpoint(0x81, BULK, 512)
            + endpoint(0x83, INTERRUPT, 64, 4))
    return Preset("echo", 0x0001, "Loopback", (0, 0, 0), HIGH_SPEED, body, 1)


def _storage() -> Preset:
    # Bulk-only transport, SCSI command set.
    body = interface(0, 0, 2, 0x08, 0x06, 0x50) + endpoint(0x81, BULK, 512) + endpoint(0x02, BULK, 512)
    return Preset("storage", 0x0002, "Storage", (0, 0, 0), HIGH_SPEED, body, 1)


def _serial_body(max_packet: int) -> bytes:
    """A modem's two interfaces: control with its class descriptors, and
    data with its bulk endpoints."""
    control = (interface(0, 0, 1, 0x02, 0x02, 0x01)
               + bytes([5, CS_INTERFACE, 0x00]) + struct.pack("<H", 0x0110)  # header, CDC 1.10
               + bytes([5, CS_INTERFACE, 0x01, 0x00, 1])  # call management: data on interface 1
               + bytes([4, CS_INTERFACE, 0x02, 0x02])  # line coding and serial state
               + bytes([5, CS_INTERFACE, 0x06, 0, 1])  # union: 0 controls 1
               + endpoint(0x83, INTERRUPT, 16, 8))
    data = (interface(1, 0, 2, 0x0A, 0, 0) + endpoint(0x81, BULK, max_packet)
            + endpoint(0x02, BULK, max_packet))
    return control + data


def _serial() -> Preset:
    return Preset("serial", 0x0003, "Serial", (0x02, 0, 0), HIGH_SPEED, _serial_body(512), 2)


# The KVM maker's dongles: serial functions whose bulk endpoints carry MIN
# to the dongle's firmware, played by the scripted MIN peer (donglelink).
KVM_VENDOR_ID = 0x366B
DONGLE_PRESETS = ("emulator", "atx")


def _dongle(name, product_id, product) -> Preset:
    # A full-speed microcontroller's modem.
    return Preset(name, product_id, product, (0x02, 0, 0), FULL_SPEED, _serial_body(64), 2,
                  vendor_id=KVM_VENDOR_ID)


def _emulator() -> Preset:
    return _dongle("emulator", 0x0001, "KVM Emulator")


def _atx() -> Preset:
    return _dongle("atx", 0x0007, "ATX Dongle")


def _video() -> Preset:
    # One video function: an association over a control and a streaming
    # interface. The control interface holds a camera terminal wired to a
    # streaming output terminal and the status interrupt endpoint.
    camera = struct.pack("<BBBBHBBHHHB3s", 18, CS_INTERFACE, 0x02, 1, 0x0201, 0, 0, 0, 0, 0, 3, bytes(3))
    output = struct.pack("<BBBBHBBB", 9, CS_INTERFACE, 0x03, 2, 0x0101, 0, 1, 0)
    header_length = 13
    header = struct.pack("<BBBHHIBB", header_length, CS_INTERFACE, 0x01, 0x0100,
                         header_length + len(camera) + len(output), 48_000_000, 1, 1)
    association = bytes([8, INTERFACE_ASSOCIATION, 0, 2, 0x0E, 0x03, 0x00, 0])
    control = (interface(0, 0, 1, 0x0E, 0x01, 0x00) + header + camera + output
               + endpoint(0x83, INTERRUPT, 16, 8) + bytes([5, CS_ENDPOINT, INTERRUPT, 16, 0]))
    input_header = struct.pack("<BBBBHBBBBBBB", 13, CS_INTERFACE, 0x01, 0, 13, 0x00, 0, 2, 0, 0, 0, 0)
    streaming = interface(1, 0, 0, 0x0E, 0x02, 0x00) + input_header
    return Preset("video", 0x0004, "Camera", (0xEF, 0x02, 0x01), HIGH_SPEED,
                  association + control + streaming, 2)


def _keyboard() -> Preset:
    body = (interface(0, 0, 1, 0x03, 0x01, 0x01) + hid_descriptor(len(KEYBOARD_REPORT))
            + endpoint(0x81, INTERRUPT, 8, 10))
    return Preset("keyboard", 0x0005, "Keyboard", (0, 0, 0), FULL_SPEED, body, 1,
                  {(0x81, HID_REPORT): KEYBOARD_REPORT})


def _composite() -> Preset:
    body = (interface(0, 0, 2, 0x08, 0x06, 0x50) + endpoint(0x81, BULK, 512) + endpoint(0x02, BULK, 512)
            + interface(1, 0, 1, 0x03, 0x01, 0x01) + hid_descriptor(len(KEYBOARD_REPORT))
            + endpoint(0x83, INTERRUPT, 8, 10))
    return Preset("composite", 0x0006, "Storage and keyboard", (0, 0, 0), HIGH_SPEED, body, 2,
                  {(0x81, HID_REPORT): KEYBOARD_REPORT})


def _hub() -> Preset:
    body = interface(0, 0, 1, 0x09, 0, 0) + endpoint(0x81, INTERRUPT, 1, 12)
    # Four ports, individually switched, no removable devices.
    hub = bytes([9, HUB, 4, 0x09, 0, 50, 0, 0x00, 0xFF])
    return Preset("hub", 0x0007, "Hub", (0x09, 0, 1), HIGH_SPEED, body, 1, {(0xA0, HUB): hub})


PRESETS = {make().name: make for make in (_echo, _storage, _serial, _video, _keyboard, _composite, _hub,
                                          _emulator, _atx)}


def string_descriptor(text: str) -> bytes:
    encoded = text.encode("utf-16-le")
    return bytes([2 + len(encoded), STRING]) + encoded


def _endpoints(descriptors: bytes) -> dict:
    """Endpoint address -> transfer type, stepping over the configuration
    descriptor by descriptor."""
    found = {}
    at = 0
    while at + 2 <= len(descriptors) and descriptors[at] > 0:
        length = descriptors[at]
        if descriptors[at + 1] == ENDPOINT and length >= 7 and at + 4 <= len(descriptors):
            found[descriptors[at + 2]] = descriptors[at + 3] & 0x03
        at += length
    return found


def _alternates(descriptors: bytes) -> dict:
    """Interface number -> its alternate settings."""
    found = {}
    at = 0
    while at + 2 <= len(descriptors) and descriptors[at] > 0:
        if descriptors[at + 1] == INTERFACE and at + 4 <= len(descriptors):
            found.setdefault(descriptors[at + 2], set()).add(descriptors[at + 3])
        at += descriptors[at]
    return found


@dataclass
class Parked:
    session: object
    message: Message
    endpoint: int
    length: int


class FakeUsbDevice:
    """One device at a server address. Thread-safe: the sessions' readers
    and the control lines call it at once."""

    def __init__(self, address: int, preset: str, speed: int = None, say=print, verbose: bool = False,
                 vendor_id: int = None, product_id: int = None, send=None):
        if preset not in PRESETS:
            raise ValueError(f"no preset {preset}; there are {', '.join(PRESETS)}")
        self.address = address
        self.preset = PRESETS[preset]()
        self.speed = self.preset.speed if speed is None else speed
        self.say = say
        self.verbose = verbose
        low = self.speed == LOW_SPEED
        self.device = device_descriptor(*self.preset.device_class,
                                        self.preset.product_id if product_id is None else product_id,
                                        8 if low else 64, self.preset.vendor_id if vendor_id is None else vendor_id)
        self.configuration = configuration(self.preset.interfaces, self.preset.body)
        self.strings = {1: "Quorvane Test", 2: self.preset.product, 3: f"QV{address}"}
        self.endpoint_types = _endpoints(self.configuration)
        self.alternates = _alternates(self.configuration)

        self._lock = threading.Lock()
        self.bound = False
        self.gone = False
        self.reset_status = 0
        self.stalled = set()  # endpoint addresses, 0 for the control endpoint
        self.silent = set()  # "ctrl", "reset", "ep-reset" or endpoint addresses
        self.fifo = bytearray()  # what bulk OUT took and bulk IN gives back
        self.reports = deque()  # interrupt IN reports not yet asked for
        self.parked = []  # IN transfers waiting for data, oldest first
        self.vendor_data = b""
        self.configuration_value = 0
        self.alternate = {}
        self.line_coding = DEFAULT_LINE_CODING
        self.password_digest = None  # hex MD5 a use must carry; None: open
        self.password_asks_user = False  # refuse as asking a user name too
        # A dongle's bulk data go to and come from its MIN peer; send
        # delivers the replies its data complete.
        self.dongle = None
        if preset in DONGLE_PRESETS:
            from .donglelink import DongleLink
            self._send = send or (lambda replies: None)
            self.dongle = DongleLink(self._dongle_data, lambda line: say(f"USB {address} MIN {line}"))

    # -- control lines ------------------------------------------------------

    def set_stall(self, endpoint_address: int):
        with self._lock:
            self.stalled.add(endpoint_address)

    def set_silent(self, what: str, on: bool):
        key = what if what in ("ctrl", "reset", "ep-reset") else int(what, 0)
        if key == 0:
            key = "ctrl"
        with self._lock:
            (self.silent.add if on else self.silent.discard)(key)

    def set_password(self, password: str, asks_user: bool = False):
        """From now on a use must carry the MD5 of this password; a refusal
        asks for a user name as well when asks_user is set. The user name a
        use carries is printed, not checked. No password opens the device."""
        with self._lock:
            self.password_digest = hashlib.md5(password.encode()).hexdigest() if password is not None else None
            self.password_asks_user = asks_user

    def set_reset_status(self, status: int):
        with self._lock:
            self.reset_status = status

    def min_step(self, line: str):
        """A step for the dongle's MIN peer (see min_peer.py)."""
        if self.dongle is None:
            raise RuntimeError(f"the device at {self.address} is no dongle")
        self.dongle.step(line)

    def _dongle_data(self, data: bytes):
        with self._lock:
            self.fifo += data
            replies = self._serve_parked()
        self._send(replies)

    def vanish(self) -> list:
        """From now on every transfer fails as on a device that was pulled
        out; transfers waiting for data fail the same way."""
        with self._lock:
            self.gone = True
            parked, self.parked = self.parked, []
        return [(p.session, self._bulk_reply(p.message, ENODEV)) for p in parked]

    def _forget_closed_sessions(self):
        # A transfer whose client has gone must not take data that a later
        # client's transfer is to read.
        self.parked = [p for p in self.parked if not getattr(p.session, "closed", False)]

    def queue_report(self, report: bytes) -> list:
        with self._lock:
            self._forget_closed_sessions()
            for index, waiting in enumerate(self.parked):
                if self.endpoint_types.get(waiting.endpoint) == INTERRUPT:
                    del self.parked[index]
                    return [(waiting.session, self._bulk_reply(waiting.message, len(report[:waiting.length]),
                                                               report[:waiting.length]))]
            self.reports.append(report)
        return []

    # -- messages -----------------------------------------------------------

    def handle(self, session, message: Message) -> list:
        """The replies to one message for this device."""
        kind = message.type
        with self._lock:
            if kind in (USE_DEVICE, USE_DEVICE_WITH_PASSWORD):
                refusal = self._check_password(message)
                if refusal is not None:
                    return [(session, self._reply(message, BIND_ACK, INT32.pack(refusal)))]
                return self._bind(session, message)
            if kind == STOP_USING_DEVICE:
                return self._unbind(session, message)
            if kind in (PORT_RESET, PORT_RESET_V2):
                return self._port_reset(session, message)
            if kind in (ENDPOINT_RESET, ENDPOINT_RESET_V2):
                return self._endpoint_reset(session, message)
            if kind == CTRL_TRANSFER:
                return self._control(session, message)
            if kind in (BULK_INT_TRANSFER, BULK_STREAM_TRANSFER):
                return self._bulk(session, message)
        return []

    def _reply(self, message: Message, kind: int, payload: bytes) -> Message:
        return Message(kind, payload, message.request_tag, self.address)

    def _check_password(self, message: Message):
        """None when the use may go on, else the refusing bind status."""
        if self.password_digest is None:
            return None
        asking = PASSWORD_AND_USER_NEEDED if self.password_asks_user else PASSWORD_NEEDED
        if message.type != USE_DEVICE_WITH_PASSWORD:
            self.say(f"USB {self.address} PASSWORD-ASKED")
            return asking
        digest = message.payload[:32].decode("ascii", "replace")
        user = message.payload[32:].decode("utf-8", "replace")
        self.say(f"USB {self.address} PASSWORD user={user!r} digest={digest}")
        if digest != self.password_digest:
            return asking
        return None

    def _bind(self, session, message: Message) -> list:
        self.bound = True
        self.say(f"USB {self.address} BOUND")
        payload = INT32.pack(BOUND) + bytes([self.speed & 0xFF]) + self.device + self.configuration
        return [(session, self._reply(message, BIND_ACK, payload))]

    def _unbind(self, session, message: Message) -> list:
        # Waiting transfers end without an answer: the client has given the
        # device back and no longer waits for them.
        self.bound = False
        self.fifo.clear()
        self.parked.clear()
        self.stalled.clear()
        self.say(f"USB {self.address} UNBOUND")
        return [(session, self._reply(message, UNBIND_ACK, INT32.pack(0)))]

    def _port_reset(self, session, message: Message) -> list:
        self.say(f"USB {self.address} PORT-RESET")
        if "reset" in self.silent:
            return []
        status = ENODEV if self.gone else self.reset_status
        if status == 0:
            # A reset device is unconfigured and its halts are gone.
            self.configuration_value = 0
            self.alternate.clear()
            self.stalled.clear()
        return [(session, self._reply(message, PORT_RESET_ACK, INT32.pack(status)))]

    def _endpoint_reset(self, session, message: Message) -> list:
        endpoint_address = (INT32.unpack_from(message.payload)[0] & 0xFF) if len(message.payload) >= 4 else 0
        self.say(f"USB {self.address} ENDPOINT-RESET 0x{endpoint_address:02x}")
        if "ep-reset" in self.silent:
            return []
        if self.gone:
            return [(session, self._reply(message, ENDPOINT_RESET_ACK, INT32.pack(ENODEV)))]
        self.stalled.discard(endpoint_address)
        self.parked = [p for p in self.parked if p.endpoint != endpoint_address]
        return [(session, self._reply(message, ENDPOINT_RESET_ACK, INT32.pack(0)))]

    # -- control transfers --------------------------------------------------

    def _control(self, session, message: Message) -> list:
        payload = message.payload
        if "ctrl" in self.silent:
            return []
        setup = bytes(payload[8:16]).ljust(8, b"\0")
        request_type, request, value, index, length = SETUP.unpack(setup)
        out_data = payload[16:16 + length] if not request_type & 0x80 else b""
        clears_halt = request_type == 0x02 and request == CLEAR_FEATURE and value == ENDPOINT_HALT
        if self.gone:
            status, data = ENODEV, b""
        elif 0 in self.stalled and not clears_halt:
            status, data = EPIPE, b""
        else:
            answer = self._request(request_type, request, value, index, out_data)
            status, data = (EPIPE, b"") if answer is None else (0, answer)
        if request_type & 0x80:
            data = data[:length]
            actual = len(data)
        else:
            actual = len(out_data) if status == 0 else 0
            data = b""
        reply = setup + struct.pack("<iI", status, actual) + data
        return [(session, self._reply(message, CTRL_TRANSFER_ACK, reply))]

    def _request(self, request_type, request, value, index, out_data):
        """The IN data (empty for OUT requests) of a request the device
        takes, None for one it stalls."""
        standard = request_type & 0x60 == 0
        recipient = request_type & 0x1F
        if standard and request == GET_DESCRIPTOR and request_type == 0x80:
            return self._descriptor(value >> 8, value & 0xFF)
        if standard and request == GET_DESCRIPTOR and request_type == 0x81:
            return self.preset.class_descriptors.get((0x81, value >> 8))
        if request_type == 0xA0 and request == GET_DESCRIPTOR:
            return self.preset.class_descriptors.get((0xA0, value >> 8))
        if standard and request == GET_STATUS and request_type & 0x80:
            if recipient == 2:
                return struct.pack("<H", 1 if (index & 0xFF) in self.stalled else 0)
            return struct.pack("<H", 0)
        if request_type == 0x00 and request == SET_ADDRESS:
            return b""
        if request_type == 0x00 and request == SET_CONFIGURATION:
            if value not in (0, 1):
                return None
            self.configuration_value = value
            self.alternate.clear()
            self.stalled.discard(0)
            return b""
        if request_type == 0x80 and request == GET_CONFIGURATION:
            return bytes([self.configuration_value])
        if request_type == 0x01 and request == SET_INTERFACE:
            if value not in self.alternates.get(index, ()):
                return None
            self.alternate[index] = value
            return b""
        if request_type == 0x81 and request == GET_INTERFACE:
            if index not in self.alternates:
                return None
            return bytes([self.alternate.get(index, 0)])
        if request_type == 0x02 and request in (CLEAR_FEATURE, SET_FEATURE) and value == ENDPOINT_HALT:
            endpoint_address = index & 0xFF
            if endpoint_address != 0 and endpoint_address not in self.endpoint_types:
                return None
            if request == CLEAR_FEATURE:
                self.stalled.discard(endpoint_address)
            else:
                self.stalled.add(endpoint_address)
            return b""
        if request_type == 0x40 and request == VENDOR_LOOPBACK:
            self.vendor_data = bytes(out_data)
            return b""
        if request_type == 0xC0 and request == VENDOR_LOOPBACK:
            return self.vendor_data
        if (self.preset.name == "serial" or self.dongle is not None) and request_type & 0x7F == 0x21:
            return self._serial_request(request_type, request, out_data)
        return None

    def _serial_request(self, request_type, request, out_data):
        if request_type == 0x21 and request == 0x20:  # set line coding
            self.line_coding = bytes(out_data)
            return b""
        if request_type == 0xA1 and request == 0x21:  # get line coding
            return self.line_coding
        if request_type == 0x21 and request == 0x22:  # set control line state
            return b""
        return None

    def _descriptor(self, descriptor_type, index):
        if descriptor_type == DEVICE:
            return self.device
        if descriptor_type == CONFIGURATION:
            return self.configuration if index == 0 else None
        if descriptor_type == STRING:
            if index == 0:
                return bytes([4, STRING]) + struct.pack("<H", 0x0409)  # English (United States)
            text = self.strings.get(index)
            return None if text is None else string_descriptor(text)
        if descriptor_type == DEVICE_QUALIFIER and self.speed == HIGH_SPEED:
            device_class, subclass, protocol = self.preset.device_class
            return struct.pack("<BBHBBBBBB", 10, DEVICE_QUALIFIER, 0x0200, device_class, subclass, protocol,
                               64, 1, 0)
        return None

    # -- bulk, interrupt and stream transfers --------------------------------

    def _bulk_reply(self, message: Message, value: int, data: bytes = b"") -> Message:
        return self._reply(message, BULK_INT_TRANSFER_ACK, INT32.pack(value) + data)

    def _bulk(self, session, message: Message) -> list:
        payload = message.payload
        if len(payload) < BULK_REQUEST.size:
            return [(session, self._bulk_reply(message, EINVAL))]
        endpoint_address, _, kind, length = BULK_REQUEST.unpack_from(payload)
        endpoint_address &= 0xFF
        if self.verbose:
            self.say(f"USB {self.address} XFER ep=0x{endpoint_address:02x} kind={kind} type={message.type} "
                     f"len={length}")
        if endpoint_address in self.silent:
            return []
        if self.gone:
            return [(session, self._bulk_reply(message, ENODEV))]
        if endpoint_address in self.stalled:
            return [(session, self._bulk_reply(message, EPIPE))]
        transfer_type = self.endpoint_types.get(endpoint_address)
        if transfer_type is None or length < 0:
            return [(session, self._bulk_reply(message, EINVAL))]

        if not endpoint_address & 0x80:
            data = payload[BULK_REQUEST.size:BULK_REQUEST.size + length]
            replies = [(session, self._bulk_reply(message, len(data)))]
            if transfer_type == BULK and self.dongle is not None:
                self.dongle.write(data)
            elif transfer_type == BULK:
                self.fifo += data
                replies += self._serve_parked()
            return replies

        if transfer_type == BULK and self.fifo:
            return [(session, self._take(message, length))]
        if transfer_type == INTERRUPT and self.reports:
            report = self.reports.popleft()[:length]
            return [(session, self._bulk_reply(message, len(report), report))]
        self.parked.append(Parked(session, message, endpoint_address, length))
        return []

    def _take(self, message: Message, length: int) -> Message:
        data = bytes(self.fifo[:length])
        del self.fifo[:len(data)]
        return self._bulk_reply(message, len(data), data)

    def _serve_parked(self) -> list:
        self._forget_closed_sessions()
        replies = []
        waiting = []
        for parked in self.parked:
            if self.fifo and self.endpoint_types.get(parked.endpoint) == BULK:
                replies.append((parked.session, self._take(parked.message, parked.length)))
            else:
                waiting.append(parked)
        self.parked = waiting
        return replies
