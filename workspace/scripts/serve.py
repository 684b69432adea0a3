"""Local Parlune workspace server: a small development stand-in.

Started by the desktop application as ``.venv/bin/python -m scripts.serve``
in this folder. It listens on 127.0.0.1:8765 (``PARLUNE_WORKSPACE_PORT``
overrides the port for tests), writes a fresh launch secret to
``<data>/launch-secret`` with mode 0600, and serves:

- ``GET  /api/health``      -> {"status": "ok"}
- ``GET  /api/bootstrap``   -> {"token": ...} for the header X-Parlune-Launch-Secret
- ``GET  /api/capture``     -> the page's recorder status (X-Brask-Token)
- ``POST /api/capture/stop``, ``/api/capture/release`` {"owner": ...}
- ``GET  /api/page/commands?owner=&wait=`` -> the stop requests for a recorder,
  waiting up to ``wait`` seconds for one
- ``/api/page/*``           -> what the workspace page reports and uploads
- ``GET  /app``             -> the workspace page
- ``GET  /files/*``         -> files to download and documents to print (scripts/files.py)

The data folder is ``BRASK_DATA_DIR`` when set, else ``.data`` here.
"""

from __future__ import annotations

import datetime as _dt
import hmac
import json
import os
import secrets
import sys
import threading
import time
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

from . import files

HERE = Path(__file__).resolve().parent.parent
APP_DIR = HERE / "app"
MAX_BODY = 512 * 1024 * 1024  # a long take as 16-bit WAV stays well below this
JSON_LIMIT = 1024 * 1024


def data_folder() -> Path:
    override = os.environ.get("BRASK_DATA_DIR")
    return Path(override) if override is not None else HERE / ".data"


def write_private(path: Path, text: str) -> None:
    """Atomically writes a file readable by its owner only."""
    tmp = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
    try:
        os.fchmod(fd, 0o600)
        os.write(fd, text.encode("utf-8"))
        os.fsync(fd)
    finally:
        os.close(fd)
    os.replace(tmp, path)


class State:
    """Everything the server knows, guarded by one lock."""

    def __init__(self, data: Path) -> None:
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)  # a stop request arrived
        self.data = data
        self.secret = secrets.token_urlsafe(32)
        self.tokens: set[str] = set()
        self.status: dict = {"state": "idle", "source": "desktop", "owner": "", "elapsed": 0}
        self.stop_requests: list[str] = []
        self.events = data / "page-events.jsonl"

    def log_event(self, record: dict) -> None:
        record = dict(record)
        record["receivedAt"] = time.time()
        with self.lock, open(self.events, "a", encoding="utf-8") as out:
            out.write(json.dumps(record, sort_keys=True) + "\n")


STATE: State | None = None


class Handler(BaseHTTPRequestHandler):
    server_version = "ParluneWorkspace/1"

    # Quiet access log: never print request lines (a token may sit in a header).
    def log_message(self, format: str, *args) -> None:  # noqa: A002
        pass

    # -- helpers -----------------------------------------------------------
    def _send(self, status: int, body: bytes, content_type: str) -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Referrer-Policy", "no-referrer")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _json(self, status: int, value) -> None:
        self._send(status, json.dumps(value).encode("utf-8"), "application/json")

    def _host_ok(self) -> bool:
        # Only answer requests addressed to the loopback server itself, so a
        # page on another site cannot reach it through a rebound name.
        host = (self.headers.get("Host") or "").lower()
        port = self.server.server_address[1]
        return host in (f"127.0.0.1:{port}", f"localhost:{port}")

    def _token_ok(self) -> bool:
        token = self.headers.get("X-Brask-Token") or ""
        with STATE.lock:
            return any(hmac.compare_digest(token, t) for t in STATE.tokens)

    def _body(self, limit: int) -> bytes | None:
        try:
            length = int(self.headers.get("Content-Length") or "0")
        except ValueError:
            return None
        if length < 0 or length > limit:
            return None
        return self.rfile.read(length) if length else b""

    def _json_body(self):
        raw = self._body(JSON_LIMIT)
        if raw is None:
            return None
        try:
            value = json.loads(raw or b"{}")
        except ValueError:
            return None
        return value if isinstance(value, dict) else None

    # -- routes ------------------------------------------------------------
    def do_GET(self) -> None:  # noqa: N802
        if not self._host_ok():
            return self._json(HTTPStatus.FORBIDDEN, {"error": "host"})
        path = self.path.split("?", 1)[0]
        if path == "/api/health":
            return self._json(200, {"status": "ok"})
        if path == "/api/bootstrap":
            given = self.headers.get("X-Parlune-Launch-Secret") or ""
            if not hmac.compare_digest(given, STATE.secret):
                return self._json(HTTPStatus.FORBIDDEN, {"error": "secret"})
            token = secrets.token_urlsafe(24)
            with STATE.lock:
                STATE.tokens.add(token)
            return self._json(200, {"token": token})
        if path == "/app" or path == "/app/":
            return self._file(APP_DIR / "index.html", "text/html; charset=utf-8")
        if path.startswith("/files/") and files.serve(self, path, self.path.partition("?")[2]):
            return None
        if path.startswith("/static/"):
            name = path[len("/static/"):]
            allowed = {"workspace.js": "text/javascript; charset=utf-8", "workspace.css": "text/css; charset=utf-8"}
            if name in allowed:
                return self._file(APP_DIR / name, allowed[name])
        if path.startswith("/api/"):
            if not self._token_ok():
                return self._json(HTTPStatus.UNAUTHORIZED, {"error": "token"})
            if path == "/api/capture":
                with STATE.lock:
                    return self._json(200, dict(STATE.status))
            if path == "/api/page/commands":
                return self._commands()
        return self._json(HTTPStatus.NOT_FOUND, {"error": "not found"})

    def do_HEAD(self) -> None:  # noqa: N802
        self.do_GET()

    def do_POST(self) -> None:  # noqa: N802
        if not self._host_ok():
            return self._json(HTTPStatus.FORBIDDEN, {"error": "host"})
        path = self.path.split("?", 1)[0]
        if not path.startswith("/api/") or not self._token_ok():
            return self._json(HTTPStatus.UNAUTHORIZED, {"error": "token"})
        if path in ("/api/capture/stop", "/api/capture/release"):
            body = self._json_body()
            owner = body.get("owner") if body else None
            if not isinstance(owner, str):
                return self._json(HTTPStatus.BAD_REQUEST, {"error": "owner"})
            with STATE.lock:
                if path.endswith("/stop"):
                    STATE.stop_requests.append(owner)
                    STATE.changed.notify_all()
                elif STATE.status.get("owner") == owner:
                    STATE.status = {"state": "idle", "source": "desktop", "owner": "", "elapsed": 0}
            STATE.log_event({"server": path[len("/api/"):], "owner": owner})
            return self._json(200, {"ok": True})
        if path == "/api/page/status":
            body = self._json_body()
            if body is None:
                return self._json(HTTPStatus.BAD_REQUEST, {"error": "body"})
            keep = {k: body[k] for k in ("state", "source", "owner", "elapsed", "waiting", "offline") if k in body}
            with STATE.lock:
                STATE.status = keep
            return self._json(200, {"ok": True})
        if path == "/api/page/event":
            body = self._json_body()
            if body is None:
                return self._json(HTTPStatus.BAD_REQUEST, {"error": "body"})
            STATE.log_event({"page": body})
            return self._json(200, {"ok": True})
        if path == "/api/page/takes":
            raw = self._body(MAX_BODY)
            if raw is None:
                return self._json(HTTPStatus.REQUEST_ENTITY_TOO_LARGE, {"error": "size"})
            takes = STATE.data / "takes"
            takes.mkdir(mode=0o700, exist_ok=True)
            stamp = _dt.datetime.now(_dt.timezone.utc).strftime("%Y%m%dT%H%M%S%fZ")
            name = f"take-{stamp}.wav"
            tmp = takes / f".{name}.tmp"
            with open(tmp, "wb") as out:
                out.write(raw)
                out.flush()
                os.fsync(out.fileno())
            os.replace(tmp, takes / name)
            STATE.log_event({"server": "take", "file": name, "bytes": len(raw)})
            return self._json(200, {"recordingId": name[:-4]})
        return self._json(HTTPStatus.NOT_FOUND, {"error": "not found"})

    def _commands(self) -> None:
        """Hands the page its stop requests. With ``owner`` only that
        recorder's requests are handed out (a page that went away cannot take
        its successor's); with ``wait`` (seconds, at most 30) the answer waits
        until there is one, so an idle page sends one request per wait instead
        of polling."""
        query = parse_qs(urlsplit(self.path).query)
        owner = (query.get("owner") or [None])[0]
        try:
            wait = min(30.0, max(0.0, float((query.get("wait") or ["0"])[0])))
        except ValueError:
            wait = 0.0
        mine = (lambda o: o == owner) if owner is not None else (lambda o: True)
        with STATE.changed:
            STATE.changed.wait_for(lambda: any(mine(o) for o in STATE.stop_requests), timeout=wait)
            stops = [o for o in STATE.stop_requests if mine(o)]
            STATE.stop_requests = [o for o in STATE.stop_requests if not mine(o)]
        return self._json(200, {"stop": stops})

    def _file(self, path: Path, content_type: str) -> None:
        try:
            body = path.read_bytes()
        except OSError:
            return self._json(HTTPStatus.NOT_FOUND, {"error": "not found"})
        self._send(200, body, content_type)


def main() -> int:
    global STATE
    data = data_folder()
    data.mkdir(mode=0o700, parents=True, exist_ok=True)
    STATE = State(data)
    port = int(os.environ.get("PARLUNE_WORKSPACE_PORT", "8765"))
    try:
        server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    except OSError as error:
        print(f"workspace: cannot listen on 127.0.0.1:{port}: {error.strerror}", file=sys.stderr, flush=True)
        return 1
    server.daemon_threads = True
    write_private(data / "launch-secret", STATE.secret + "\n")
    write_private(data / "server.pid", f"{os.getpid()}\n")
    print(f"workspace: serving on http://127.0.0.1:{port}/app", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
