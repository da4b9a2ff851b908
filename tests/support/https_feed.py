#!/usr/bin/env python3
"""A loopback HTTPS server for the self-update tests.

    https_feed.py CERT KEY DIR READY_FILE LIFETIME_S

Serves the files of DIR on 127.0.0.1 at a free port, written to READY_FILE
once it listens, and ends by itself after LIFETIME_S. Besides plain files:
  /nolength/NAME   NAME without a Content-Length (chunked)
  /slow/NAME       NAME in 4 KiB pieces, 50 ms apart
  /hang            headers, then nothing until the lifetime ends
  /claims-huge     a Content-Length of 600 MiB and a few bytes
  /redirect/NAME   302 to /NAME
  /stall-feed      the answer after 3 s
  /trickle         a length of 1 MB, then one byte every 200 ms
  /silent          reads the request and answers nothing
"""
import http.server
import os
import ssl
import sys
import threading
import time

cert, key, root, ready_file, lifetime = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5])
PIECE = 4096
PIECE_DELAY_S = 0.05
STALL_S = 3.0
TRICKLE_DELAY_S = 0.2


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def file_bytes(self, name):
        path = os.path.join(root, os.path.basename(name))
        with open(path, "rb") as handle:
            return handle.read()

    def plain(self, body, length=True, status=200):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        if length:
            self.wfile.write(body)
            return
        for at in range(0, len(body), 65536):
            piece = body[at:at + 65536]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        try:
            if path.startswith("/nolength/"):
                return self.plain(self.file_bytes(path[len("/nolength/"):]), length=False)
            if path.startswith("/slow/"):
                body = self.file_bytes(path[len("/slow/"):])
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                for at in range(0, len(body), PIECE):
                    self.wfile.write(body[at:at + PIECE])
                    self.wfile.flush()
                    time.sleep(PIECE_DELAY_S)
                return
            if path == "/hang":
                self.send_response(200)
                self.send_header("Content-Length", "1000000")
                self.end_headers()
                self.wfile.flush()
                time.sleep(lifetime)
                return
            if path == "/trickle":
                self.send_response(200)
                self.send_header("Content-Length", "1000000")
                self.end_headers()
                give_up = time.monotonic() + lifetime
                while time.monotonic() < give_up:
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(TRICKLE_DELAY_S)
                return
            if path == "/silent":
                time.sleep(lifetime)
                return
            if path == "/claims-huge":
                self.send_response(200)
                self.send_header("Content-Length", str(600 * 1024 * 1024))
                self.end_headers()
                self.wfile.write(b"x" * 1024)
                return
            if path.startswith("/redirect/"):
                self.send_response(302)
                self.send_header("Location", "/" + path[len("/redirect/"):])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if path == "/stall-feed":
                time.sleep(STALL_S)
                return self.plain(self.file_bytes("feed.json"))
            return self.plain(self.file_bytes(path.lstrip("/")))
        except FileNotFoundError:
            return self.plain(b"not found", status=404)
        except (BrokenPipeError, ConnectionResetError):
            return None


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
# A client that refuses our certificate ends its handshake: no traceback for that.
server.handle_error = lambda request, address: None
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Timer(lifetime, server.shutdown).start()
with open(ready_file + ".tmp", "w") as handle:
    handle.write(str(server.server_address[1]))
os.rename(ready_file + ".tmp", ready_file)
server.serve_forever()
