"""What the client tests' flooding servers share: one client served at a
time, the hello answered as the stand-in server of the connection tests
answers it, pings answered all along, and the flood started on its own
thread once the client says it is ready.

The script that uses it prints "PORT <n>" once it listens; for its one client
this prints "HELLO" when the client's hello has come, "READY" when the client
says it is ready, and "SESSION CLOSED <how>" when the client closes the
stream. Ends the process when the client is gone, or when standard input
closes.
"""

import os
import socket
import sys
import threading
from typing import Callable

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "connection", "peer"))

from qvpeer import messages  # noqa: E402
from qvpeer.framing import FrameStream, FramingError, Message, encode_message_frame  # noqa: E402

_print_lock = threading.Lock()


def say(text: str):
    with _print_lock:
        print(text, flush=True)


class Client:
    def __init__(self, sock: socket.socket):
        self.sock = sock
        self.write_lock = threading.Lock()

    def send(self, data: bytes) -> bool:
        """Writes all of data under the write lock: a flood that writes whole
        frames at a time never has a ping's answer land inside a frame."""
        with self.write_lock:
            try:
                self.sock.sendall(data)
                return True
            except OSError:
                return False


def _serve(client: Client, hello: messages.HelloReply, flood: Callable[[Client], None]) -> str:
    stream = FrameStream(client.sock)
    sender = None
    try:
        while True:
            frame = stream.read_frame()
            if frame is None:
                return "clean"
            message = Message.from_bytes(frame.message)
            if message.type == messages.HELLO:
                say("HELLO")
                client.send(encode_message_frame(Message(messages.HELLO_ACK, hello.payload())))
            elif message.type == messages.PING:
                client.send(encode_message_frame(Message(messages.PONG)))
            elif message.type == messages.CLIENT_READY and sender is None:
                say("READY")
                sender = threading.Thread(target=flood, args=(client,), daemon=True)
                sender.start()
    except FramingError as error:
        return f"framing error: {error}"
    except OSError as error:
        return f"reset: {error}"


def serve_one_client(hello: messages.HelloReply, flood: Callable[[Client], None]) -> int:
    """Listens on a loopback port, prints it, and serves the first client
    that connects with flood(client) once it is ready."""
    listener = socket.create_server(("127.0.0.1", 0))
    say(f"PORT {listener.getsockname()[1]}")

    def accept_one():
        try:
            sock, _ = listener.accept()
        except OSError:
            return
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        how = _serve(Client(sock), hello, flood)
        say(f"SESSION CLOSED {how}")
        try:
            sock.close()
        except OSError:
            pass
        os._exit(0)

    threading.Thread(target=accept_one, daemon=True).start()
    for _ in sys.stdin:
        pass
    listener.close()
    return 0
