"""Many clients of the local interface's socket that connect and never send
a byte, as a user who wants to use up the client's descriptors would.

    idle_clients.py SOCKET COUNT

Raises its own descriptor limit to fit, opens COUNT connections and prints
"CONNECTED <count>" once every connect has returned (a connection the
server turned away counts too: the attacker does not know), then holds them
all until a line or the end of standard input comes, and prints "CLOSED".
"""

import resource
import socket
import sys


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = count + 64
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    held = []
    for _ in range(count):
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        client.settimeout(30)
        client.connect(path)
        held.append(client)
    print("CONNECTED %d" % len(held), flush=True)
    sys.stdin.readline()
    for client in held:
        client.close()
    print("CLOSED", flush=True)


if __name__ == "__main__":
    main()
