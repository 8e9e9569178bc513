"""The messages a stand-in server exchanges with the client, written from
the wire description: type numbers, the client's hello and the server's
hello reply. Later stand-ins add their messages here (device lists, bind
replies, driver traffic)."""

import struct
from dataclasses import dataclass, field

from .framing import Message

# Message types (the byte at offset 0 of every message).
HELLO = 0
HELLO_ACK = 1
CLIENT_READY = 9
PING = 10
PONG = 11
SERVER_PING = 12
SERVER_PING_REPLY = 15
DEVICE_EVENT = 16
SET_DEVICE_NICKNAME = 42
SET_DEBUG_LEVEL = 46
ADD_REVERSE_CLIENT = 62
REMOVE_REVERSE_CLIENT = 63
LIST_REVERSE_CLIENTS = 64
LIST_REVERSE_CLIENTS_ACK = 65
LIST_IGNORED_DEVICES = 78
LIST_IGNORED_DEVICES_ACK = 79
UNIGNORE_DEVICE = 80
GET_AVAILABLE_GADGETS = 89
AVAILABLE_GADGETS = 90
SEND_TO_GADGET = 91
GET_DEVICE_IN_USE_TIME = 81
DEVICE_IN_USE_TIME = 82
GET_DEVICE_LAST_ACCESSED = 85
DEVICE_LAST_ACCESSED = 86

# The protocol version a current client speaks.
PROTOCOL_VERSION = 8

# Offsets below count from the start of the message; the payload starts at
# 33, so a payload index is the offset minus 33.
PAYLOAD = 33


def _text(data: bytes, width: int) -> bytes:
    """A NUL-terminated text in a field of width bytes (cut when longer)."""
    return data[:width].ljust(width, b"\0")


def _cstring(field_bytes: bytes) -> bytes:
    end = field_bytes.find(b"\0")
    return field_bytes if end < 0 else field_bytes[:end]


@dataclass
class Hello:
    """The client's hello (payload 132 bytes)."""
    client_id: bytes
    host_name: bytes
    version: tuple
    spare: int
    client_id_field: bytes
    host_name_field: bytes

    @classmethod
    def parse(cls, payload: bytes) -> "Hello":
        if len(payload) != 132:
            raise ValueError(f"a hello carries 132 payload bytes, not {len(payload)}")
        client_field = payload[0:64]
        host_field = payload[64:128]
        return cls(_cstring(client_field), _cstring(host_field), tuple(payload[128:131]), payload[131],
                   client_field, host_field)


# The reply's blocks: (offset, width) from the start of the message. Servers
# of older versions send a shorter reply; the client reads a block only when
# payloadLength reaches it.
HELLO_ACK_FULL_LENGTH = 724


@dataclass
class HelloReply:
    """What the stand-in answers a hello with. `length` is the payloadLength
    it sends: the full layout is built and cut (or zero-padded) to it, as a
    server of an older (or newer) version would send it."""
    length: int = HELLO_ACK_FULL_LENGTH
    protocol_version: int = PROTOCOL_VERSION
    server_name: bytes = b"Stand-in server"
    server_serial: bytes = b"STANDIN-0001"
    uuid: bytes = bytes(range(0x40, 0x50))
    server_version: tuple = (7, 3, 1)
    remote_admin: int = 1
    hostname: bytes = b"standin-host"
    interface_name: bytes = b"lo"
    skylane_available: int = 1
    skylane_enabled: int = 1
    skylane_id: bytes = bytes(range(0x60, 0x70))
    skylane_pin: bytes = b"\x01\x02\x03\x04"
    skylane_authorized: int = 1
    uasp: int = 1

    def payload(self) -> bytes:
        full = bytearray(max(self.length, HELLO_ACK_FULL_LENGTH))

        def put(offset: int, data: bytes):
            full[offset - PAYLOAD:offset - PAYLOAD + len(data)] = data

        put(33, bytes([self.protocol_version]))
        put(34, _text(self.server_name, 128))
        put(162, _text(self.server_serial, 37))
        put(201, self.uuid[:16].ljust(16, b"\0"))
        put(217, bytes(self.server_version))
        put(220, bytes([self.remote_admin]))
        put(221, _text(self.hostname, 256))
        put(477, _text(self.interface_name, 256))
        put(733, bytes([self.skylane_available, self.skylane_enabled]))
        put(735, self.skylane_id[:16].ljust(16, b"\0"))
        put(751, self.skylane_pin[:4].ljust(4, b"\0"))
        put(755, bytes([self.skylane_authorized, self.uasp]))
        return bytes(full[:self.length])

    def set(self, key: str, value: str):
        """Changes one field from its text form, as the command line and the
        control lines give it: numbers in decimal, byte blocks in hex,
        versions as a.b.c, texts as they are (\\0 for a NUL)."""
        name = key.replace("-", "_")
        if name not in self.__dataclass_fields__:
            raise KeyError(f"no hello field {key}")
        current = getattr(self, name)
        if isinstance(current, tuple):
            setattr(self, name, tuple(int(part) for part in value.split(".")))
        elif isinstance(current, int):
            setattr(self, name, int(value, 0))
        elif name in ("uuid", "skylane_id", "skylane_pin"):
            setattr(self, name, bytes.fromhex(value))
        else:
            setattr(self, name, value.encode("utf-8").replace(b"\\0", b"\0"))


def server_ping_reply_time(payload: bytes) -> int:
    (seconds,) = struct.unpack_from("<I", payload)
    return seconds


def available_gadgets(gadgets) -> bytes:
    """The answer to a request for the other clients a device can be sent
    to: a signed 32-bit count, then per client 130 bytes: its connection id
    (unsigned 16-bit), its user name and its host, each in a 64-byte field
    ended by a zero byte unless the text fills the field."""
    out = struct.pack("<i", len(gadgets))
    for connection_id, user, host in gadgets:
        out += struct.pack("<H", connection_id) + user[:64].ljust(64, b"\0") + host[:64].ljust(64, b"\0")
    return out


def device_in_use_time(address: int, seconds: int) -> Message:
    """How long the device at address has been in use: signed 64-bit
    little-endian seconds at 33."""
    return Message(DEVICE_IN_USE_TIME, struct.pack("<q", seconds), device_address=address)


def device_last_accessed(address: int, seconds: int) -> Message:
    """How long ago the device at address was last accessed: signed 32-bit
    little-endian seconds at 33."""
    return Message(DEVICE_LAST_ACCESSED, struct.pack("<i", seconds), device_address=address)
