"""The dongle behind a stand-in KVM dongle's bulk endpoints: the scripted
MIN peer of the KVM tests (tests/kvmip/peer/min_peer.py) in a process of
its own, on a pty pair that stands for the dongle's UART.

What the client sends on the device's bulk OUT endpoint is written to the
pair; what the MIN peer writes comes back on the bulk IN endpoint, through
the on_data callback. The peer's JSON events are passed to on_event a line
at a time, and its steps (see min_peer.py) are sent with step().
"""

import os
import subprocess
import sys
import threading
import tty

MIN_PEER = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "..", "kvmip", "peer",
                                         "min_peer.py"))


class DongleLink:
    def __init__(self, on_data, on_event):
        self._master, self._slave = os.openpty()
        # The pair is raw from the start, so that nothing written before
        # the peer has set its end up is echoed or translated.
        tty.setraw(self._slave)
        # The slave stays open here as well: the master must not hang up
        # while the peer opens its end.
        path = os.ttyname(self._slave)
        self._process = subprocess.Popen([sys.executable, MIN_PEER, "--pty-path", path],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self._write_lock = threading.Lock()
        self._on_data = on_data
        self._on_event = on_event
        threading.Thread(target=self._read_link, daemon=True).start()
        threading.Thread(target=self._read_events, daemon=True).start()

    def write(self, data: bytes):
        """Bytes the client sent to the dongle."""
        with self._write_lock:
            while data:
                data = data[os.write(self._master, data):]

    def step(self, line: str):
        self._process.stdin.write(line + "\n")
        self._process.stdin.flush()

    def _read_link(self):
        while True:
            try:
                data = os.read(self._master, 4096)
            except OSError:
                return
            if not data:
                return
            self._on_data(data)

    def _read_events(self):
        for line in self._process.stdout:
            self._on_event(line.rstrip("\n"))
