#!/usr/bin/python3
"""A name server that answers every question with SERVFAIL.

Usage: dns_servfail.py ADDRESS READY_FILE LIFETIME_S

The answer keeps the question's id, opcode, recursion-desired flag and
question section, carries no records, and has the response code 2 (server
failure): what a resolver answers when it cannot reach or trust the zone's
servers. None of the bed's daemons can be made to answer that at once (they
wait out an upstream first), hence this peer. The process ends by itself
after LIFETIME_S seconds.
"""
import socket
import sys
import time

PORT = 53
HEADER_BYTES = 12
MAX_QUESTION_BYTES = 512
POLL_S = 0.5
RCODE_SERVFAIL = 2


def question_end(query: bytes) -> int | None:
    """Where the one question ends: its name's labels, type and class."""
    at = HEADER_BYTES
    while at < len(query) and query[at] != 0:
        if query[at] & 0xC0:  # no compression in a question we answer
            return None
        at += 1 + query[at]
    at += 1 + 4
    return at if at <= len(query) else None


def answer(query: bytes) -> bytes | None:
    if len(query) < HEADER_BYTES or query[2] & 0x80:  # too short, or a response
        return None
    if query[4:6] != b"\x00\x01":  # exactly one question
        return None
    end = question_end(query)
    if end is None:
        return None
    flags = 0x8000 | (query[2] & 0x79) << 8 | 0x80 | RCODE_SERVFAIL  # QR, opcode, RD; RA
    # The question, and no answer, authority or additional records (an
    # EDNS record of the query is not echoed).
    return query[:2] + flags.to_bytes(2, "big") + b"\x00\x01" + bytes(6) + query[HEADER_BYTES:end]


def main() -> int:
    address, ready_file, lifetime = sys.argv[1], sys.argv[2], float(sys.argv[3])
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((address, PORT))
    server.settimeout(POLL_S)
    with open(ready_file, "w") as ready:
        ready.write("ready\n")
    end = time.monotonic() + lifetime
    while time.monotonic() < end:
        try:
            query, sender = server.recvfrom(MAX_QUESTION_BYTES)
        except socket.timeout:
            continue
        reply = answer(query)
        if reply is not None:
            server.sendto(reply, sender)
    return 0


if __name__ == "__main__":
    sys.exit(main())
