#!/usr/bin/env bash
# Runs the program (QUORVEL_REAL_BIN) without the capability to open raw
# sockets, so that, with datagram ICMP sockets refused as well, it can open
# no ICMP socket at all.
exec setpriv --inh-caps=-net_raw --bounding-set=-net_raw "$QUORVEL_REAL_BIN" "$@"
