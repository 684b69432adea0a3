#!/usr/bin/python3
"""A stand-in for the user's default browser and mail application, for
end-to-end tests. Registered in the test's own XDG folders (see
stand_in_browser.h), it appends every URI it is asked to open to
$XDG_DATA_HOME/stand-in-browser.log. For the sign-in's authorize URL it does
what a browser does: asks the server, follows its redirect, and when the
redirect leaves for another scheme hands that URI to the desktop's handler
of the scheme (here: the application's own callback entry).
"""
import http.client
import json
import os
import subprocess
import sys
from urllib.parse import urlsplit


def log(record):
    path = os.path.join(os.environ.get("XDG_DATA_HOME", "/tmp"), "stand-in-browser.log")
    with open(path, "a", encoding="utf-8") as out:
        out.write(json.dumps(record) + "\n")


def follow(uri, hops=5):
    for _ in range(hops):
        parts = urlsplit(uri)
        if parts.scheme not in ("http", "https"):
            # Another application's scheme: the desktop hands it over.
            log({"handOver": uri})
            subprocess.run(["gio", "open", uri], check=False)
            return
        if parts.scheme != "http":
            return
        connection = http.client.HTTPConnection(parts.hostname, parts.port or 80, timeout=10)
        target = parts.path + ("?" + parts.query if parts.query else "")
        connection.request("GET", target)
        answer = connection.getresponse()
        location = answer.getheader("Location")
        answer.read()
        connection.close()
        if answer.status not in (301, 302, 303, 307, 308) or not location:
            log({"loaded": uri, "status": answer.status})
            return
        uri = location


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "browser"
    for uri in sys.argv[2:]:
        record = {"mode": mode, "open": uri}
        if uri.startswith("file://"):
            try:
                with open(urlsplit(uri).path, encoding="utf-8") as page:
                    record["page"] = page.read()
            except OSError as error:
                record["page_error"] = str(error)
        log(record)
        if mode == "browser" and "/auth/v1/authorize" in uri:
            follow(uri)


if __name__ == "__main__":
    main()
