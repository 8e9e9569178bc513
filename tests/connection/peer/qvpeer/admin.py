"""A server's side of remote administration, written from the description
of its messages: the administration cipher, the cleartext record of a
remote execution, and a stand-in that runs "commands" and changes its
administration password.

The cipher is Blowfish in 64-bit cipher feedback with the initialisation
vector 0x3c5e1a4d9b2f8e60 laid out least significant byte first, started
afresh for every message. Its key is the password's UTF-8 bytes in a
zero-filled buffer of 8 bytes, or of one byte per character when the
password is longer than 8 characters.

A record is three signed 32-bit little-endian lengths and then the three
texts: a request carries the command, the callback name and the callback
data; a reply the output, the callback name and the callback data.
"""

import struct
import threading
import warnings

from .framing import Message

REMOTE_EXEC = 56
REMOTE_EXEC_RESPONSE = 57
SET_ADMIN_PASSWORD = 69

IV = (0x3c5e1a4d9b2f8e60).to_bytes(8, "little")
LONGEST_KEY = 56
LENGTHS = struct.Struct("<iii")


def key_of(password: str) -> bytes:
    data = password.encode("utf-8")
    length = max(8, len(password))
    return data[:length].ljust(length, b"\0")


def cipher(password: str, data: bytes, encipher: bool) -> bytes:
    # Loaded here: every stand-in server imports this module, and most
    # never encipher anything. Blowfish takes at most 56 key bytes: a
    # longer key is cut, so a client that accepted such a password by
    # cutting it as well would read the server, and one that refuses it
    # does not.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

        worker = Cipher(algorithms.Blowfish(key_of(password)[:LONGEST_KEY]), modes.CFB(IV))
    worker = worker.encryptor() if encipher else worker.decryptor()
    return worker.update(data) + worker.finalize()


def encode_record(first: bytes, second: bytes, third: bytes) -> bytes:
    return LENGTHS.pack(len(first), len(second), len(third)) + first + second + third


def decode_record(data: bytes):
    """The three texts, or None when the lengths do not fit the data."""
    if len(data) < LENGTHS.size:
        return None
    lengths = LENGTHS.unpack_from(data)
    if min(lengths) < 0 or LENGTHS.size + sum(lengths) != len(data):
        return None
    texts, at = [], LENGTHS.size
    for length in lengths:
        texts.append(data[at:at + length])
        at += length
    return tuple(texts)


class AdminPeer:
    """The administration side of the stand-in server. It deciphers every
    request under its current password and prints one line for it:

        ADMIN EXEC command=<hex> callback=<hex> data=<hex>
        ADMIN PASSWORD old=<hex> new=<hex>
        ADMIN UNREADABLE type=<t> length=<n>

    (texts in hex; UNREADABLE when the deciphered bytes are no record).
    A command is answered with a reply record enciphered under the password
    then in force, carrying the scripted output and the request's callback
    name and data. A password change takes the bytes up to the first zero
    byte as the new password, at once. Control lines:

        admin-password <text>      the password in force ("-": empty)
        admin-output <hex>         the output of every later command
                                   (at start: "ran " and the command)
    """

    def __init__(self, say):
        self.say = say
        self.lock = threading.Lock()
        self.password = ""  # guarded by lock
        self.output = None  # bytes; None: "ran " and the command. Guarded by lock

    def install(self, handlers: dict):
        """Adds the handlers of the administration requests to a server's
        table."""
        handlers[REMOTE_EXEC] = self.on_remote_exec
        handlers[SET_ADMIN_PASSWORD] = self.on_set_password

    def on_remote_exec(self, session, frame, message):
        with self.lock:
            password, output = self.password, self.output
        record = decode_record(cipher(password, message.payload, encipher=False))
        if record is None:
            self.say(f"ADMIN UNREADABLE type={message.type} length={len(message.payload)}")
            return
        command, callback, data = record
        self.say(f"ADMIN EXEC command={command.hex()} callback={callback.hex()} data={data.hex()}")
        reply = encode_record(b"ran " + command if output is None else output, callback, data)
        session.send(Message(REMOTE_EXEC_RESPONSE, cipher(password, reply, encipher=True)))

    def on_set_password(self, session, frame, message):
        with self.lock:
            clear = cipher(self.password, message.payload, encipher=False)
            end = clear.find(b"\0")
            if end < 0:
                self.say(f"ADMIN UNREADABLE type={message.type} length={len(message.payload)}")
                return
            try:
                new = clear[:end].decode("utf-8")
            except UnicodeDecodeError:
                self.say(f"ADMIN UNREADABLE type={message.type} length={len(message.payload)}")
                return
            old, self.password = self.password, new
        self.say(f"ADMIN PASSWORD old={old.encode().hex()} new={new.encode().hex()}")

    def run_command(self, command: str, rest: list) -> bool:
        """Carries out an admin-* line; false when the line is not one."""
        if command == "admin-password":
            with self.lock:
                self.password = "" if rest == ["-"] else " ".join(rest)
        elif command == "admin-output":
            with self.lock:
                self.output = bytes.fromhex(rest[0]) if rest else b""
        else:
            return False
        return True
