"""A stand-in server: it listens on loopback, accepts one client and answers
each of its messages through a table of handlers keyed by message type.
Tests add handlers (hello replies, device lists, pings) as they need them."""

import socket

from .framing import FrameStream, Message


class FakeServer:
    def __init__(self, host: str = "127.0.0.1", port: int = 0):
        self.listener = socket.create_server((host, port))
        self.handlers = {}  # message type -> handler(server, frame, message)
        self.default_handler = None  # for types without a handler; None ignores them
        self.stream = None

    @property
    def port(self) -> int:
        return self.listener.getsockname()[1]

    def send(self, message: Message, compress: bool = False):
        self.stream.write_message(message, compress)

    def serve_one(self):
        """Serves one client until it closes the stream."""
        client, _ = self.listener.accept()
        with client:
            self.stream = FrameStream(client)
            while True:
                frame = self.stream.read_frame()
                if frame is None:
                    return
                message = Message.from_bytes(frame.message)
                handler = self.handlers.get(message.type, self.default_handler)
                if handler is not None:
                    handler(self, frame, message)

    def close(self):
        self.listener.close()
