"""The client's wire format, written from its description.

On the stream every message follows an 8-byte prefix of two little-endian
32-bit sizes: the compressed size (0 when the message follows as it is) and
the uncompressed size (the message's length). A compressed body is one LZ4
block (block format, no frame) of the whole message.

A message is a 33-byte header, little-endian and packed: the type byte, 16
reserved bytes, a 64-bit request tag, a 32-bit device address and the 32-bit
payload length; the payload follows.
"""

import socket
import struct
from dataclasses import dataclass, field

import lz4.block

HEADER = struct.Struct("<B16sQII")
PREFIX = struct.Struct("<II")
HEADER_SIZE = HEADER.size  # 33
MAX_MESSAGE_SIZE = 52_428_800  # 50 MiB, for either size of a prefix

assert HEADER_SIZE == 33 and PREFIX.size == 8


class FramingError(Exception):
    """The stream broke the wire format."""


@dataclass
class Message:
    type: int
    payload: bytes = b""
    request_tag: int = 0
    device_address: int = 0
    reserved: bytes = field(default=bytes(16))

    def to_bytes(self) -> bytes:
        return HEADER.pack(self.type, self.reserved, self.request_tag, self.device_address,
                           len(self.payload)) + self.payload

    @classmethod
    def from_bytes(cls, data: bytes) -> "Message":
        if len(data) < HEADER_SIZE:
            raise FramingError(f"a message of {len(data)} bytes cannot hold its header")
        type_, reserved, tag, address, length = HEADER.unpack_from(data)
        if length != len(data) - HEADER_SIZE:
            raise FramingError(f"payloadLength {length} disagrees with a message of {len(data)} bytes")
        return cls(type_, bytes(memoryview(data)[HEADER_SIZE:]), tag, address, reserved)


@dataclass
class Frame:
    compressed_size: int  # as it was on the stream; 0 for a raw body
    message: bytes  # the message's bytes (a bytearray when read raw), decompressed


def encode_message_frame(message: Message, compress: bool = False) -> bytes:
    """Prefix and body for one message, copying a raw payload only once."""
    if compress:
        return encode_frame(message.to_bytes(), True)
    size = HEADER_SIZE + len(message.payload)
    return b"".join((PREFIX.pack(0, size), HEADER.pack(message.type, message.reserved, message.request_tag,
                                                       message.device_address, len(message.payload)),
                     message.payload))


def encode_frame(message: bytes, compress: bool = False) -> bytes:
    """Prefix and body for one message; compressed means one LZ4 block,
    whatever its length."""
    if compress:
        block = lz4.block.compress(message, store_size=False)
        return PREFIX.pack(len(block), len(message)) + block
    return PREFIX.pack(0, len(message)) + message


class FrameStream:
    """Frames over a connected stream socket."""

    def __init__(self, sock: socket.socket):
        self.sock = sock

    def _read_exact(self, count: int, *, at_start: bool = False):
        # Read straight into one buffer: a large transfer arrives in many
        # pieces, and joining them would copy it once more.
        buffer = bytearray(count)
        view = memoryview(buffer)
        filled = 0
        while filled < count:
            got = self.sock.recv_into(view[filled:], min(count - filled, 1 << 20))
            if not got:
                if at_start and filled == 0:
                    return None  # a clean end between frames
                raise FramingError(f"the stream ended {count - filled} bytes short")
            filled += got
        return buffer

    def read_frame(self):
        """The next frame, or None when the client closed the stream
        between frames."""
        head = self._read_exact(PREFIX.size, at_start=True)
        if head is None:
            return None
        compressed, uncompressed = PREFIX.unpack(head)
        if compressed > MAX_MESSAGE_SIZE or uncompressed > MAX_MESSAGE_SIZE:
            raise FramingError(f"sizes over the limit: compressed {compressed}, uncompressed {uncompressed}")
        if compressed == 0:
            return Frame(0, self._read_exact(uncompressed))
        block = self._read_exact(compressed)
        try:
            message = lz4.block.decompress(block, uncompressed_size=uncompressed)
        except lz4.block.LZ4BlockError as error:
            raise FramingError(f"a block of {compressed} bytes does not decompress: {error}") from error
        if len(message) != uncompressed:
            raise FramingError(f"a block of {compressed} bytes gave {len(message)}, not {uncompressed}")
        return Frame(compressed, message)

    def write_message(self, message: Message, compress: bool = False):
        self.sock.sendall(encode_frame(message.to_bytes(), compress))
