#!/usr/bin/python3
"""A TLS server over one ENet channel, as a server reached through the
rendezvous plays it, for the transport tests; with --plain, the same server
without TLS.

The TLS side is OpenSSL (Python's ssl module on memory buffers); nothing is
shared with the client's TLS library. Every TLS record it writes goes out
as one reliable ENet packet on channel 0, as servers send them.

It listens on a loopback UDP port of its own (--listen) and waits for the
client's ENet connection, or opens the ENet connection itself to a
loopback port (--connect PORT), as it does when the client waits for it.
With --bind HOST:PORT it runs on that address instead (the one its
rendezvous punched), and --connect may name the client's HOST:PORT.
After the handshake it echoes every byte (--mode echo), or relays the
bytes both ways to a TCP server on a loopback port (--bridge PORT). With
--bridge-netns PATH that TCP server is reached in another network
namespace (the one the test runs in, when this peer runs in the server's).

With --plain there is no TLS: the packets go to the bridge as they are, and
the bridge's stream goes out as one packet per framed message (an 8-byte
prefix of two little-endian 32-bit sizes, compressed and uncompressed, then
the compressed size of bytes, or the uncompressed size when that is 0), as
a server sends its messages over a channel without TLS.

What it prints, one line each, for the test to wait on:
  PORT <port>
  CONNECTED
  HANDSHAKE OK
  CLIENT <common name of the client certificate>
  HANDSHAKE FAILED <reason>
  ENDED CLEANLY                  the client's close-notify came
  DISCONNECTED                   the ENet peer went
"""

import argparse
import ctypes
import os
import select
import socket
import ssl
import sys

import enet

RECORD_HEADER = 5


CLONE_NEWNET = 0x40000000


def say(text):
    print(text, flush=True)


def setns(path):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open(path, os.O_RDONLY)
    try:
        if libc.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns " + path)
    finally:
        os.close(fd)


def connect_bridge(port, netns):
    """A TCP connection to the bridged server, made in its namespace when
    that is another one; a socket stays in the namespace it was made in."""
    if not netns:
        return socket.create_connection(("127.0.0.1", port))
    home_fd = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    try:
        setns(netns)
        try:
            return socket.create_connection(("127.0.0.1", port))
        finally:
            libc = ctypes.CDLL(None, use_errno=True)
            libc.setns(home_fd, CLONE_NEWNET)
    finally:
        os.close(home_fd)


def read_bridge(server):
    """What the bridged server sent, if anything came; when it closed its
    end, the ENet peer is disconnected too."""
    if server.bridge is None:
        return b""
    readable, _, _ = select.select([server.bridge], [], [], 0)
    if not readable:
        return b""
    try:
        data = server.bridge.recv(65536)
    except BlockingIOError:
        return b""
    if not data:
        server.bridge.close()
        server.bridge = None
        if server.peer is not None:
            server.peer.disconnect()
    return data


class TlsOverEnet:
    def __init__(self, args):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(args.cert, args.key)
        if args.client_ca:
            self.context.verify_mode = ssl.CERT_REQUIRED
            self.context.load_verify_locations(args.client_ca)
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = self.context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self.pending = b""  # written by OpenSSL, not yet a whole record
        self.handshaken = False
        self.failed = False
        self.ended = False
        self.peer = None
        self.bridge = None
        self.bridge_port = args.bridge
        self.bridge_netns = args.bridge_netns

    def send_records(self, host):
        """Sends what OpenSSL wrote, one packet per whole record."""
        self.pending += self.outgoing.read()
        sent = False
        while len(self.pending) >= RECORD_HEADER:
            length = int.from_bytes(self.pending[3:5], "big")
            if len(self.pending) < RECORD_HEADER + length:
                break
            record = self.pending[: RECORD_HEADER + length]
            self.pending = self.pending[RECORD_HEADER + length :]
            if self.peer is not None:
                self.peer.send(0, enet.Packet(record, enet.PACKET_FLAG_RELIABLE))
                sent = True
        if sent:
            host.flush()

    def handshake(self):
        try:
            self.tls.do_handshake()
        except ssl.SSLWantReadError:
            return
        except (ssl.SSLError, OSError) as error:
            self.failed = True
            say("HANDSHAKE FAILED %s" % error)
            return
        self.handshaken = True
        say("HANDSHAKE OK")
        certificate = self.tls.getpeercert()
        if certificate:
            for entry in certificate.get("subject", ()):
                for key, value in entry:
                    if key == "commonName":
                        say("CLIENT %s" % value)
        if self.bridge_port:
            self.bridge = connect_bridge(self.bridge_port, self.bridge_netns)
            self.bridge.setblocking(False)

    def plaintext(self):
        """What the client sent, as far as it has been decrypted."""
        data = b""
        while not self.ended:
            try:
                chunk = self.tls.read(65536)
            except ssl.SSLWantReadError:
                break
            except ssl.SSLZeroReturnError:
                self.ended = True
                say("ENDED CLEANLY")
                break
            except ssl.SSLError as error:
                self.ended = True
                say("ENDED BY TLS ERROR %s" % error)
                break
            if not chunk:
                # OpenSSL reads the close-notify as the end of the stream.
                self.ended = True
                say("ENDED CLEANLY")
                break
            data += chunk
        return data

    def received(self, host, data):
        self.incoming.write(data)
        if not self.handshaken and not self.failed:
            self.handshake()
        if self.handshaken:
            data = self.plaintext()
            if data:
                if self.bridge is not None:
                    self.bridge.sendall(data)
                else:
                    self.tls.write(data)
        self.send_records(host)

    def relay_from_bridge(self, host):
        data = read_bridge(self)
        if data:
            # The whole TLS stream is sliced into records of at most 16 KiB
            # by OpenSSL; each goes as one packet.
            self.tls.write(data)
            self.send_records(host)


class PlainOverEnet:
    """The same server without TLS: bytes relayed to the bridge as they
    come, the bridge's stream cut into one packet per framed message."""

    def __init__(self, args):
        self.peer = None
        self.bridge = None
        self.bridge_port = args.bridge
        self.bridge_netns = args.bridge_netns
        self.pending = b""

    def connected(self):
        if self.bridge_port and self.bridge is None:
            self.bridge = connect_bridge(self.bridge_port, self.bridge_netns)
            self.bridge.setblocking(False)

    def received(self, host, data):
        if self.bridge is not None:
            self.bridge.sendall(data)
        elif self.peer is not None:
            self.peer.send(0, enet.Packet(data, enet.PACKET_FLAG_RELIABLE))
            host.flush()

    def relay_from_bridge(self, host):
        data = read_bridge(self)
        if not data:
            return
        self.pending += data
        sent = False
        while len(self.pending) >= 8:
            compressed = int.from_bytes(self.pending[0:4], "little")
            uncompressed = int.from_bytes(self.pending[4:8], "little")
            total = 8 + (compressed if compressed != 0 else uncompressed)
            if len(self.pending) < total:
                break
            if self.peer is not None:
                self.peer.send(0, enet.Packet(self.pending[:total], enet.PACKET_FLAG_RELIABLE))
                sent = True
            self.pending = self.pending[total:]
        if sent:
            host.flush()


def main():
    parser = argparse.ArgumentParser()
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--listen", action="store_true")
    where.add_argument("--connect", metavar="[HOST:]PORT")
    parser.add_argument("--bind", metavar="HOST:PORT", default="127.0.0.1:0")
    parser.add_argument("--plain", action="store_true", help="no TLS")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--client-ca", help="require a client certificate from this CA")
    parser.add_argument("--bridge", type=int, metavar="PORT", help="relay to this TCP port")
    parser.add_argument("--bridge-netns", metavar="PATH", help="the namespace of the TCP port")
    args = parser.parse_args()
    if not args.plain and not (args.cert and args.key):
        parser.error("--cert and --key are needed for TLS")

    server = PlainOverEnet(args) if args.plain else TlsOverEnet(args)
    bind_host, bind_port = args.bind.rsplit(":", 1)
    host = enet.Host(enet.Address(bind_host.encode(), int(bind_port)), 1, 1, 0, 0)
    say("PORT %d" % host.address.port)
    if args.connect:
        to_host, _, to_port = args.connect.rpartition(":")
        host.connect(enet.Address((to_host or "127.0.0.1").encode(), int(to_port)), 1, 0)

    while True:
        event = host.service(10)
        while event is not None and event.type != enet.EVENT_TYPE_NONE:
            if event.type == enet.EVENT_TYPE_CONNECT:
                server.peer = event.peer
                if args.plain:
                    server.connected()
                say("CONNECTED")
            elif event.type == enet.EVENT_TYPE_RECEIVE:
                server.received(host, event.packet.data)
            elif event.type == enet.EVENT_TYPE_DISCONNECT:
                say("DISCONNECTED")
                return 0
            event = host.check_events()
        server.relay_from_bridge(host)


if __name__ == "__main__":
    sys.exit(main())
