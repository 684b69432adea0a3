#!/usr/bin/python3
"""The two servers of the navigation probe test, on 127.0.0.1 and free ports.

  navigation_probe_server.py PAGES LOG STAGE PAGE

The service server stands in for the account service: "/app" is PAGES/PAGE,
"/own-frame" a page of its own for a frame and "/media-frame"
PAGES/navigation_media_frame.html; "{{FOREIGN}}" and
"{{FOREIGN_TLS}}" in them become the other server's http and https origins.
POST "/report" appends what the page reports; GET "/stage" answers the
text of the file STAGE (what the test wants the page to do next). The foreign server is another
origin: it answers every path ("/pixel.png" with an image) and notes every
request and every connection, and which connections open with a TLS
handshake (an https address on its port). Each record is one JSON line in LOG:

  {"server": "service"|"foreign", "path": ..., "dest": <Sec-Fetch-Dest>}
      (a foreign request also carries its "connection")
  {"server": "foreign", "connection": <number>}
  {"server": "foreign", "connection": <number>, "tls": true}
  {"page": <what the page reported>}

The first line on standard output, once both listen, is
"serving <service port> <foreign port>".
"""
import base64
import json
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

PIXEL = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==")
LOCK = threading.Lock()


def main():
    pages, log_path, stage_path, first_page = sys.argv[1:5]

    def log(record):
        record = dict(record, t=round(time.time(), 3))
        with LOCK, open(log_path, "a", encoding="utf-8") as out:
            out.write(json.dumps(record, sort_keys=True) + "\n")

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        name = ""
        values = {}

        def log_message(self, *args):
            pass

        def send(self, status, body, content_type):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def note(self):
            log({"server": self.name, "path": urlsplit(self.path).path, "dest": self.headers.get("Sec-Fetch-Dest")})

    class Service(Handler):
        name = "service"
        files = {"/app": first_page, "/media-frame": "navigation_media_frame.html"}

        def do_GET(self):  # noqa: N802
            path = urlsplit(self.path).path
            if path == "/stage":
                try:
                    with open(stage_path, encoding="utf-8") as stage:
                        text = stage.read()
                except OSError:
                    text = ""
                return self.send(200, text.encode("utf-8"), "text/plain; charset=utf-8")
            self.note()
            if path == "/own-frame":
                return self.send(200, b"<!doctype html><p>own frame</p>", "text/html; charset=utf-8")
            if path not in self.files:
                return self.send(404, b"", "text/plain")
            with open(os.path.join(pages, self.files[path]), encoding="utf-8") as page:
                text = page.read()
            for key, value in self.values.items():
                text = text.replace("{{" + key + "}}", value)
            self.send(200, text.encode("utf-8"), "text/html; charset=utf-8")

        def do_POST(self):  # noqa: N802
            length = int(self.headers.get("Content-Length") or "0")
            body = self.rfile.read(length)
            if urlsplit(self.path).path != "/report":
                self.note()
                return self.send(404, b"", "text/plain")
            try:
                log({"page": json.loads(body)})
            except ValueError:
                log({"page": None, "unreadable": body.decode("utf-8", "replace")})
            self.send(200, b"{}", "application/json")

    class Foreign(Handler):
        name = "foreign"
        connections = 0

        def setup(self):
            # Every connection is noted as it opens: one that carries no
            # request was opened ahead of a load (a preconnect), one that
            # opens with a TLS handshake (first byte 0x16) was meant for an
            # https address on this port.
            with LOCK:
                Foreign.connections += 1
                self.connection_id = Foreign.connections
            log({"server": "foreign", "connection": self.connection_id})
            self.request.settimeout(30)
            try:
                first = self.request.recv(1, socket.MSG_PEEK)
            except OSError:
                first = b""
            if first == b"\x16":
                log({"server": "foreign", "connection": self.connection_id, "tls": True})
            super().setup()

        def note(self):
            log({"server": self.name, "connection": self.connection_id, "path": urlsplit(self.path).path,
                 "dest": self.headers.get("Sec-Fetch-Dest")})

        def do_GET(self):  # noqa: N802
            self.note()
            if urlsplit(self.path).path == "/pixel.png":
                return self.send(200, PIXEL, "image/png")
            self.send(200, b"<!doctype html><p>foreign</p>", "text/html; charset=utf-8")

        do_POST = do_GET  # noqa: N815

    service = ThreadingHTTPServer(("127.0.0.1", 0), Service)
    foreign = ThreadingHTTPServer(("127.0.0.1", 0), Foreign)
    service.daemon_threads = foreign.daemon_threads = True
    foreign_port = foreign.server_address[1]
    Service.values = {"FOREIGN": f"http://127.0.0.1:{foreign_port}",
                      "FOREIGN_TLS": f"https://127.0.0.1:{foreign_port}"}
    threading.Thread(target=foreign.serve_forever, daemon=True).start()
    print(f"serving {service.server_address[1]} {foreign_port}", flush=True)
    service.serve_forever()


if __name__ == "__main__":
    main()
