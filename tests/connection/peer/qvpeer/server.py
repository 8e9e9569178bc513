"""A stand-in server: it listens on loopback (plain or TLS), accepts
clients, and answers each client's messages through a table of handlers
keyed by message type. Every client is a Session with its own reader
thread; a test (or the command-line front end) can send on a session from
any thread, make it fall silent, break its stream or drop it."""

import socket
import ssl
import struct
import threading

from .framing import PREFIX, FrameStream, FramingError, Message, encode_frame, encode_message_frame


class Session:
    """One accepted client."""

    def __init__(self, server: "FakeServer", number: int, sock: socket.socket):
        self.server = server
        self.number = number
        self.sock = sock
        self.stream = FrameStream(sock)
        self.received = []  # every Message the client sent, in order
        self.silent = False  # when set, nothing more is sent, not even by handlers
        self._lock = threading.Lock()  # one writer at a time; guards _closed
        self._closed = False

    @property
    def closed(self) -> bool:
        with self._lock:
            return self._closed

    def send(self, message: Message, compress: bool = False) -> bool:
        return self.send_raw(encode_message_frame(message, compress))

    def send_raw(self, data: bytes) -> bool:
        """Writes bytes as they are; false when the stream is gone or the
        session is silent."""
        with self._lock:
            if self.silent or self._closed:
                return False
            try:
                self.sock.sendall(data)
                return True
            except OSError:
                return False

    def send_garbage(self) -> bool:
        """A prefix no client may accept: sizes beyond the limit."""
        return self.send_raw(PREFIX.pack(0, 52_428_801) + bytes(16))

    def send_partial_then_drop(self, message: Message) -> bool:
        """Half of a framed message, then an abrupt close."""
        frame = encode_frame(message.to_bytes())
        sent = self.send_raw(frame[:len(frame) // 2])
        self.drop()
        return sent

    def drop(self):
        """Closes abruptly: the client sees a reset, not an orderly end. The
        read side is shut down first, which wakes this session's reader
        without telling the client anything; closing with a zero linger
        time then resets the stream."""
        with self._lock:
            if self._closed:
                return
            self._closed = True
            for step in (lambda: self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0)),
                         lambda: self.sock.shutdown(socket.SHUT_RD),
                         self.sock.close):
                try:
                    step()
                except OSError:
                    pass

    def hang_up(self):
        """Closes in order: the client reads the end of the stream."""
        with self._lock:
            if self._closed:
                return
            self._closed = True
            for step in (lambda: self.sock.shutdown(socket.SHUT_RDWR), self.sock.close):
                try:
                    step()
                except OSError:
                    pass

    def serve(self) -> str:
        """Reads until the stream ends; returns how: "clean", "reset: ..."
        or "framing error: ...". Raises nothing."""
        try:
            while True:
                frame = self.stream.read_frame()
                if frame is None:
                    return "clean"
                message = Message.from_bytes(frame.message)
                if message.type not in self.server.unrecorded_types:
                    self.received.append(message)
                handler = self.server.handlers.get(message.type, self.server.default_handler)
                if handler is not None:
                    handler(self, frame, message)
        except FramingError as error:
            return f"framing error: {error}"
        except (OSError, ValueError) as error:
            # ValueError: the socket was closed under the reader by drop().
            return f"reset: {error}"


class FakeServer:
    def __init__(self, host: str = "127.0.0.1", port: int = 0, tls: ssl.SSLContext = None):
        self.listener = socket.create_server((host, port))
        self.tls = tls
        self.handlers = {}  # message type -> handler(session, frame, message)
        self.default_handler = None  # for types without a handler; None ignores them
        self.on_session_start = None  # callback(session)
        self.on_session_end = None  # callback(session, how)
        self.on_handshake_failed = None  # callback(number, error)
        self.unrecorded_types = set()  # message types left out of Session.received
        self.sessions = []
        self._lock = threading.Lock()
        self._next = 1

    @property
    def port(self) -> int:
        return self.listener.getsockname()[1]

    @property
    def latest(self):
        with self._lock:
            return self.sessions[-1] if self.sessions else None

    def _open(self, client: socket.socket, number: int):
        """The session for an accepted socket, after the TLS handshake when
        the server runs TLS; None when the handshake failed."""
        if self.tls is not None:
            try:
                client = self.tls.wrap_socket(client, server_side=True)
            except (ssl.SSLError, OSError) as error:
                client.close()
                if self.on_handshake_failed:
                    self.on_handshake_failed(number, error)
                return None
        session = Session(self, number, client)
        with self._lock:
            self.sessions.append(session)
        return session

    def _accept(self):
        client, _ = self.listener.accept()
        # Replies go out as soon as they are written: a reply that waits for
        # the client to acknowledge the previous one would add the client's
        # delayed-acknowledgement time to every transfer.
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self._lock:
            number = self._next
            self._next += 1
        return client, number

    def _run(self, client: socket.socket, number: int) -> str:
        session = self._open(client, number)
        if session is None:
            return "handshake failed"
        if self.on_session_start:
            self.on_session_start(session)
        how = session.serve()
        session.hang_up()
        if self.on_session_end:
            self.on_session_end(session, how)
        return how

    def serve_one(self) -> str:
        """Serves one client on this thread until it closes the stream;
        returns how the stream ended (see Session.serve)."""
        return self._run(*self._accept())

    def serve_forever_in_background(self):
        """Accepts clients one after another, each served (TLS handshake
        included) on its own thread, until close()."""
        def accept_loop():
            while True:
                try:
                    client, number = self._accept()
                except OSError:
                    return  # the listener was closed
                threading.Thread(target=self._run, args=(client, number), daemon=True).start()

        threading.Thread(target=accept_loop, daemon=True).start()

    def connect_out(self, host: str, port: int) -> int:
        """Opens the TCP connection to a client that waits for servers, as a
        server does to reach a client it cannot be reached by, and serves it
        as an accepted one (TLS handshake included, this side the TLS
        server) on a thread of its own; returns the session's number."""
        client = socket.create_connection((host, port))
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self._lock:
            number = self._next
            self._next += 1
        threading.Thread(target=self._run, args=(client, number), daemon=True).start()
        return number

    def close(self):
        self.listener.close()
