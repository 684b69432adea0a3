#!/usr/bin/python3
"""A local HTTPS server for tests: serves the files of one folder over TLS
with the given certificate, on 127.0.0.1 and a free port, which it prints on
its first line once it listens. Every request is appended to FOLDER/requests.log.

  https_file_server.py FOLDER CERT KEY [--port N] [--cut NAME] [--slow NAME]

--port N     listens on port N (443 inside a private network namespace, so
             that addresses need no explicit port); a free one by default.

--cut NAME   announces NAME's whole length but sends only its first half,
             then closes the connection (a download cut short).
--slow NAME  sends NAME in small pieces over about a minute.
"""
import argparse
import http.server
import os
import ssl
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("cert")
    parser.add_argument("key")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cut", action="append", default=[])
    parser.add_argument("--slow", action="append", default=[])
    args = parser.parse_args()
    folder = os.path.abspath(args.folder)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            name = self.path.split("?", 1)[0].lstrip("/")
            with open(os.path.join(folder, "requests.log"), "a") as log:
                log.write(self.path + "\n")
            path = os.path.join(folder, name)
            if "/" in name or not name or not os.path.isfile(path):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            data = open(path, "rb").read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            try:
                if name in args.cut:
                    self.wfile.write(data[: len(data) // 2])
                    self.wfile.flush()
                    self.close_connection = True
                    return
                if name in args.slow:
                    step = max(1, len(data) // 600)
                    for at in range(0, len(data), step):
                        self.wfile.write(data[at : at + step])
                        self.wfile.flush()
                        time.sleep(0.1)
                    return
                self.wfile.write(data)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
