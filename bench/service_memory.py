#!/usr/bin/python3
"""The service's resident memory under a steady load, for as long as asked.

Each client program given runs in its service form ("-n") with a private
platform root and configuration of its own, and meets, for the whole run:

  - manual servers on loopback ports that refuse every connection, with a
    lookup period of one second: a server whose connect failed is tried
    again about 4 s later (its connection lingers 3 s after the failure),
    so 200 of them make about 50 connect attempts a second, in bursts;
  - 20 servers a second that connect in to its TLS reverse listener, finish
    the TLS handshake as the server (with a certificate of a CA made for
    the run) and hang up;
  - 100 "LIST" requests a second over its local interface's socket.

Its VmRSS is read every --interval seconds and at 1, 5 and 10 minutes.
Several programs (a build of the current tree beside one of an older
commit) run at the same time, each under its own load, so that the machine's
state weighs on them alike. At the end each gets SIGTERM and its exit
status is shown with what the load achieved.

    bench/service_memory.py [--minutes 10] [--interval 30] LABEL=CLIENT ...

for example, with Release builds of the tree and of an older commit in a
worktree of its own:

    bench/service_memory.py now=build/release/program/quorvane-client \\
        base=../old/build/release/program/quorvane-client

A measurement, not a test: it has no bound to pass or fail.
"""

import argparse
import os
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

MANUAL_SERVERS = 200
HANDSHAKES_PER_SECOND = 20
REQUESTS_PER_SECOND = 100
# Requests are spread over a few threads, so that one slow answer does not
# hold the others up.
REQUEST_THREADS = 8
HANDSHAKE_THREADS = 4
ANSWER_LIMIT = 5.0
MARKS = (60, 300, 600)


def make_pki(folder):
    """A CA and a server certificate it signed, made with the openssl tool."""

    def openssl(*arguments):
        subprocess.run(["/usr/bin/openssl", *arguments], check=True, capture_output=True)

    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, request, certificate = (os.path.join(folder, name) for name in ("server.key", "server.csr", "server.pem"))
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", ca_key, "-out", ca, "-subj", "/CN=measuring CA", "-days", "2")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", key, "-out", request, "-subj", "/CN=server")
    openssl("x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-set_serial", "0x1001",
            "-days", "2", "-out", certificate)
    return ca, certificate, key


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Rate:
    """Runs work(n) on threads so that the calls together keep a rate."""

    def __init__(self, per_second, threads, work, stop):
        self.ok = 0
        self.failed = 0
        self._lock = threading.Lock()
        self._threads = [threading.Thread(target=self._run, args=(index, per_second / threads, work, stop))
                         for index in range(threads)]

    def start(self):
        for thread in self._threads:
            thread.start()

    def join(self):
        for thread in self._threads:
            thread.join()

    def _run(self, index, per_second, work, stop):
        period = 1.0 / per_second
        due = time.monotonic() + index * period / len(self._threads)
        while not stop.is_set():
            wait = due - time.monotonic()
            if wait > 0 and stop.wait(wait):
                return
            succeeded = work()
            with self._lock:
                if succeeded:
                    self.ok += 1
                else:
                    self.failed += 1
            # A late turn is not made up for with a burst.
            due = max(due + period, time.monotonic() - period)


class Service:
    """One client program in its service form under the load."""

    def __init__(self, label, program, pki, folder):
        self.label = label
        self.root = os.path.join(folder, label)
        os.makedirs(os.path.join(self.root, "tmp"))
        os.makedirs(os.path.join(self.root, "run"))
        # Bound and never listening: every connection to them is refused.
        self._closed = []
        for _ in range(MANUAL_SERVERS):
            closed = socket.socket()
            closed.bind(("127.0.0.1", 0))
            self._closed.append(closed)
        servers = ",".join("127.0.0.1:%d" % closed.getsockname()[1] for closed in self._closed)
        self.reverse_port = free_port()
        config = os.path.join(self.root, "qvui.ini")
        with open(config, "w") as out:
            out.write("[General]\nAutoFind=0\nAutoRefreshLookupPeriod=1\nReverseLookup=0\n"
                      "SSLReverseLookup=1\nSSLReverseLookupPort=%d\nSSLCAFile=%s\n[Settings]\nManualHubs=%s\n"
                      % (self.reverse_port, pki[0], servers))
        self.socket_path = os.path.join(self.root, "run" if os.geteuid() == 0 else "tmp",
                                        "qvclient" if os.geteuid() == 0 else "qvclient_ipc", "socket")
        self.log = os.path.join(self.root, "client.log")
        environment = dict(os.environ, QV_PLATFORM_ROOT=self.root)
        self.process = subprocess.Popen([program, "-n", "-l", self.log, "-c", config], env=environment,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=open(os.path.join(self.root, "stderr"), "w"))
        self._server_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._server_context.load_cert_chain(pki[1], pki[2])
        self.samples = []
        self.stop = threading.Event()
        self.requests = Rate(REQUESTS_PER_SECOND, REQUEST_THREADS, self.ask, self.stop)
        self.handshakes = Rate(HANDSHAKES_PER_SECOND, HANDSHAKE_THREADS, self.handshake, self.stop)

    def ask(self, request="LIST"):
        """The reply to one request, or None when none came in time."""
        try:
            with socket.socket(socket.AF_UNIX) as stream:
                stream.settimeout(ANSWER_LIMIT)
                stream.connect(self.socket_path)
                stream.sendall(request.encode() + b"\x04")
                reply = bytearray()
                while chunk := stream.recv(65536):
                    reply += chunk
                return bytes(reply)
        except OSError:
            return None

    def handshake(self):
        try:
            with socket.create_connection(("127.0.0.1", self.reverse_port), timeout=ANSWER_LIMIT) as stream:
                with self._server_context.wrap_socket(stream, server_side=True) as tls:
                    return tls.version() is not None
        except (OSError, ssl.SSLError):
            return False

    def wait_until_answering(self, limit=60):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            if self.ask("LIST") is not None:
                return True
            time.sleep(0.2)
        return False

    def resident_kib(self):
        try:
            with open("/proc/%d/status" % self.process.pid) as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    def end(self):
        self.stop.set()
        self.requests.join()
        self.handshakes.join()
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return "killed after 60 s"
        finally:
            for closed in self._closed:
                closed.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--interval", type=float, default=30)
    parser.add_argument("--keep", metavar="FOLDER", help="keep the roots, configurations and logs in FOLDER")
    parser.add_argument("clients", nargs="+", metavar="LABEL=CLIENT")
    arguments = parser.parse_args()

    if arguments.keep:
        os.makedirs(arguments.keep)
        return measure(arguments, arguments.keep)
    with tempfile.TemporaryDirectory(prefix="service-memory-") as folder:
        return measure(arguments, folder)


def measure(arguments, folder):
    pki = make_pki(folder)
    services = []
    for item in arguments.clients:
        label, _, program = item.partition("=")
        services.append(Service(label, os.path.abspath(program), pki, folder))
    for service in services:
        if not service.wait_until_answering():
            print("%s: the service did not answer; see %s" % (service.label, service.root), file=sys.stderr)
            for other in services:
                other.end()
            return 1
    started = time.monotonic()
    for service in services:
        service.requests.start()
        service.handshakes.start()

    length = arguments.minutes * 60
    marks = sorted({*MARKS, *(step * arguments.interval for step in range(1, int(length // arguments.interval) + 1))})
    marks = [mark for mark in marks if mark <= length]
    print("seconds  " + "  ".join("%14s" % service.label for service in services) + "   (VmRSS, KiB)", flush=True)
    for mark in marks:
        time.sleep(max(0.0, started + mark - time.monotonic()))
        row = [service.resident_kib() for service in services]
        for service, kib in zip(services, row):
            service.samples.append((mark, kib))
        print("%7d  " % mark + "  ".join("%14d" % kib for kib in row), flush=True)

    elapsed = time.monotonic() - started
    for service in services:
        status = service.end()
        log_size = os.path.getsize(service.log) if os.path.exists(service.log) else 0
        print("%s: exit status %s; %d requests answered (%d not, %.0f/s); %d handshakes (%d failed, %.0f/s);"
              " log %d KiB" % (service.label, status, service.requests.ok, service.requests.failed,
                               service.requests.ok / elapsed, service.handshakes.ok, service.handshakes.failed,
                               service.handshakes.ok / elapsed, log_size // 1024))
        by_mark = dict(service.samples)
        print("%s: VmRSS at 1, 5, 10 min: %s KiB" % (service.label, ", ".join(
            str(by_mark.get(mark, "-")) for mark in MARKS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
