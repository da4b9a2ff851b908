#!/usr/bin/python3
"""Publishes one DNS-SD service over multicast DNS from a test host.

Usage: mdns_publish.py ADDRESS HOST_NAME PORT READY_FILE LIFETIME_S

The service is "<host> web._http._tcp.local." whose SRV target is
HOST_NAME (for example "printer.local.") with ADDRESS as its only A record.
The responder is bound to ADDRESS's interface alone and speaks IPv4 only,
so nothing it sends leaves the test LAN. READY_FILE is written once the
name has been probed and announced, so a browse started after it finds the
service. The process ends by itself after LIFETIME_S seconds, or on SIGTERM,
sending goodbyes either way.
"""
import signal
import socket
import sys
import threading

from zeroconf import IPVersion, ServiceInfo, Zeroconf

SERVICE_TYPE = "_http._tcp.local."


def main() -> int:
    address, host_name, port, ready_file, lifetime = sys.argv[1:6]
    if not host_name.endswith("."):
        host_name += "."
    label = host_name.split(".")[0]
    info = ServiceInfo(
        SERVICE_TYPE,
        f"{label} web.{SERVICE_TYPE}",
        addresses=[socket.inet_aton(address)],
        port=int(port),
        properties={"path": "/"},
        server=host_name,
    )
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    zeroconf = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    try:
        zeroconf.register_service(info)
        with open(ready_file, "w", encoding="ascii") as ready:
            ready.write(host_name + "\n")
        stop.wait(float(lifetime))
        zeroconf.unregister_service(info)
    finally:
        zeroconf.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
