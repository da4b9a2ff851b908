#!/usr/bin/python3
"""Sends one crafted multicast-DNS response by unicast, again and again.

Usage: mdns_inject.py SOURCE DESTINATION HOST_NAME ADDRESS INTERVAL_S LIFETIME_S

The response (from SOURCE:5353 to DESTINATION:5353) resolves a complete
"_http._tcp.local." service in one message: the PTR of the type, the SRV of
the instance naming HOST_NAME, and HOST_NAME's A record holding ADDRESS. A
browser that takes the message names ADDRESS after HOST_NAME. Sent from a
sender off the browser's link, the same bytes must be ignored; sent from one
on the link, they must be taken, which shows the bytes themselves are a valid
answer. One datagram every INTERVAL_S seconds until LIFETIME_S seconds have
passed; nothing is ever received.
"""
import socket
import struct
import sys
import time

MDNS_PORT = 5353
SERVICE_TYPE = "_http._tcp.local"
TTL_S = 120
TYPE_A, TYPE_PTR, TYPE_SRV = 1, 12, 33
CLASS_IN = 1
FLAGS_RESPONSE_AUTHORITATIVE = 0x8400


def encode_name(name: str) -> bytes:
    out = b""
    for label in name.rstrip(".").split("."):
        raw = label.encode("utf-8")
        out += bytes([len(raw)]) + raw
    return out + b"\x00"


def record(name: str, rtype: int, rdata: bytes) -> bytes:
    return encode_name(name) + struct.pack("!HHIH", rtype, CLASS_IN, TTL_S, len(rdata)) + rdata


def response(host_name: str, address: str) -> bytes:
    instance = f"{host_name.split('.')[0]} web.{SERVICE_TYPE}"
    records = [
        record(SERVICE_TYPE, TYPE_PTR, encode_name(instance)),
        record(instance, TYPE_SRV, struct.pack("!HHH", 0, 0, 80) + encode_name(host_name)),
        record(host_name, TYPE_A, socket.inet_aton(address)),
    ]
    header = struct.pack("!HHHHHH", 0, FLAGS_RESPONSE_AUTHORITATIVE, 0, len(records), 0, 0)
    return header + b"".join(records)


def main() -> int:
    source, destination, host_name, address = sys.argv[1:5]
    interval, lifetime = float(sys.argv[5]), float(sys.argv[6])
    message = response(host_name, address)
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.bind((source, MDNS_PORT))
    give_up = time.monotonic() + lifetime
    while time.monotonic() < give_up:
        try:
            sender.sendto(message, (destination, MDNS_PORT))
        except OSError:
            pass  # the destination's port unreachable comes back as an error; keep sending
        time.sleep(interval)
    return 0


if __name__ == "__main__":
    sys.exit(main())
