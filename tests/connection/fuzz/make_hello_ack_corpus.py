#!/usr/bin/python3
"""Writes the seed corpus of the hello reply fuzz target (corpus/HelloAck).

Each seed is the payload of one hello reply, built with the test peer's
message module at the lengths servers of each version send, and a few odd
ones. Run it again after changing the seeds; the output is the same on
every run.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peer"))

from qvpeer.messages import HelloReply  # noqa: E402

OUT = os.path.join(HERE, "corpus", "HelloAck")

seeds = {f"length_{length}": HelloReply(length=length).payload()
         for length in (0, 1, 100, 187, 188, 444, 700, 718, 723, 724, 1000)}
seeds["texts_without_nul"] = HelloReply(server_name=b"N" * 128, server_serial=b"S" * 37, hostname=b"h" * 256,
                                       interface_name=b"i" * 256).payload()
seeds["nameless"] = HelloReply(server_name=b"").payload()
seeds["old_protocol"] = HelloReply(protocol_version=7, length=187).payload()
seeds["not_utf8"] = HelloReply(server_name=b"\xff\xfe\xc3", hostname=b"\xe2\x82").payload()

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
print(f"wrote {len(seeds)} seeds to {OUT}")
