#!/usr/bin/python3
"""TCP listeners for a test host: accept each connection and close it at once.

Usage: tcp_listen.py ADDRESS READY_FILE LIFETIME_S PORT...

Every port is bound before READY_FILE is written, so whoever waits for that
file may connect straight away. A port nobody listens on answers with a
reset, which is what the bed's "closed" ports rely on. The process ends by
itself after LIFETIME_S seconds, so a bed whose teardown never ran cannot
leave it behind for long.
"""
import selectors
import socket
import sys
import time

BACKLOG = 128
POLL_S = 0.5


def main() -> int:
    address, ready_file, lifetime = sys.argv[1], sys.argv[2], float(sys.argv[3])
    ports = [int(p) for p in sys.argv[4:]]
    selector = selectors.DefaultSelector()
    for port in ports:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((address, port))
        listener.listen(BACKLOG)
        listener.setblocking(False)
        selector.register(listener, selectors.EVENT_READ)
    with open(ready_file, "w", encoding="ascii") as ready:
        ready.write(" ".join(map(str, ports)) + "\n")

    give_up = time.monotonic() + lifetime
    while time.monotonic() < give_up:
        for key, _ in selector.select(POLL_S):
            try:
                connection, _ = key.fileobj.accept()
            except BlockingIOError:
                continue  # the peer gave up between readiness and accept
            connection.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
