"""Files and print documents the local workspace offers the desktop application.

``/files/*`` is served without a session token, like the page itself:

- ``/files/``               a page linking all of them
- ``notes.txt``            a text file (the page links it with the download attribute)
- ``report.pdf``           a PDF sent as an attachment, although the engine could show it
- ``named?name=N``         the same text as an attachment suggested under the name N
- ``away``                 a redirect to the same report on another host (localhost)
- ``broken``               a file whose transfer breaks off in the middle
- ``held``                 a file sent in two halves; the second leaves after ``release``
- ``release``              lets the second half of every waiting ``held`` file go
- ``print.html``           a document to print (with a script, a redirect and a beacon
                           that must never run or load)
- ``followed``, ``beacon`` record that they were asked for
- ``hits``                 the paths of this list asked for so far (JSON)
"""

from __future__ import annotations

import json
import threading
import urllib.parse
from pathlib import Path

PAGE = Path(__file__).resolve().parent.parent / "app" / "files.html"
NOTES = b"Parlune notes: week 3, speaking practice.\n"
HELD_HALF = 256 * 1024

_lock = threading.Lock()
_hits: list[str] = []
_released = threading.Event()


def _pdf() -> bytes:
    """A one-page PDF with the line "Parlune report"."""
    stream = b"BT /F1 24 Tf 72 720 Td (Parlune report) Tj ET"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


PRINT_DOCUMENT = """<!doctype html>
<html><head><meta charset="utf-8"><title>Week 3</title>
<meta http-equiv="refresh" content="0; url={origin}/files/followed">
<style>body {{ font: 16pt serif; margin: 2cm; }}</style></head>
<body>
<h1>Parlune weekly summary</h1>
<p id="line">Practised twelve minutes of spoken English.</p>
<p><a href="{origin}/files/followed">Open the full report</a></p>
<img src="{origin}/files/beacon" alt="">
<script>document.getElementById('line').textContent = 'The script ran';</script>
</body></html>
"""


def _attachment(handler, body: bytes, content_type: str, name: str) -> None:
    quoted = name.replace("\\", "\\\\").replace('"', '\\"')
    handler.send_response(200)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    handler.send_header("Content-Disposition", f'attachment; filename="{quoted}"')
    handler.send_header("Cache-Control", "no-store")
    handler.end_headers()
    handler.wfile.write(body)


def serve(handler, path: str, query: str) -> bool:
    """Answers a /files/ request; False when the path is not one of them."""
    name = path[len("/files/"):]
    with _lock:
        _hits.append(name)
    port = handler.server.server_address[1]
    origin = f"http://127.0.0.1:{port}"
    if name == "":
        handler._send(200, PAGE.read_bytes(), "text/html; charset=utf-8")
    elif name == "notes.txt":
        handler._send(200, NOTES, "text/plain; charset=utf-8")
    elif name == "report.pdf":
        _attachment(handler, _pdf(), "application/pdf", "report.pdf")
    elif name == "named":
        suggested = urllib.parse.parse_qs(query).get("name", ["notes.txt"])[0]
        _attachment(handler, NOTES, "application/octet-stream", suggested)
    elif name == "away":
        handler.send_response(302)
        handler.send_header("Location", f"http://localhost:{port}/files/report.pdf")
        handler.send_header("Content-Length", "0")
        handler.end_headers()
    elif name == "broken":
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", 'attachment; filename="broken.bin"')
        handler.send_header("Content-Length", str(4 * HELD_HALF))
        handler.end_headers()
        handler.wfile.write(b"\0" * HELD_HALF)
        handler.wfile.flush()
        handler.close_connection = True
    elif name == "held":
        _released.clear()
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", 'attachment; filename="held.bin"')
        handler.send_header("Content-Length", str(2 * HELD_HALF))
        handler.end_headers()
        handler.wfile.write(b"1" * HELD_HALF)
        handler.wfile.flush()
        _released.wait(60)
        handler.wfile.write(b"2" * HELD_HALF)
    elif name == "release":
        _released.set()
        handler._json(200, {"ok": True})
    elif name == "print.html":
        handler._send(200, PRINT_DOCUMENT.format(origin=origin).encode("utf-8"), "text/html; charset=utf-8")
    elif name in ("followed", "beacon"):
        handler._send(200, b"", "text/plain")
    elif name == "hits":
        with _lock:
            body = json.dumps(list(_hits)).encode("utf-8")
        handler._send(200, body, "application/json")
    else:
        return False
    return True
