"""Local account service: a small stand-in for the account service, so that
Parlune Desktop runs in account mode on one machine, headless included.

    .venv/bin/python -m scripts.account_serve        (in this folder)

It listens on http://127.0.0.1:8766 (``PARLUNE_ACCOUNT_PORT`` overrides) and
serves:

- ``GET  /app``                   the account page (signed out until it signs in)
- ``GET  /api/account/config``    the sign-in settings; the authentication
                                  server is this server itself
- ``GET  /auth/v1/authorize``     checks the PKCE request and redirects to
                                  app.parlune.desktop://oauth/callback?code=...
- ``POST /api/account/session``   exchanges {code, code_verifier} for an account
- ``POST /api/account/event``     what the page saw, appended to
                                  ``<data>/account-events.jsonl``

Run the application against it with
``BRASK_ACCOUNT_ORIGIN=http://127.0.0.1:8766 parlune-desktop``.

For tests: ``PARLUNE_ACCOUNT_SETTINGS`` = ``redirect`` (the settings answer
redirects) or ``mismatch`` (the settings list Apple only);
``PARLUNE_ACCOUNT_CALLBACK`` = ``two-codes`` (the callback carries two codes);
``PARLUNE_ACCOUNT_PLAN`` = comma-separated attempts the page makes by itself
once loaded (see account.js). The data folder is ``BRASK_DATA_DIR`` when set,
else ``.data`` here.
"""

from __future__ import annotations

import base64
import hashlib
import hmac
import json
import os
import re
import secrets
import sys
import threading
import time
import uuid
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qsl, urlsplit

HERE = Path(__file__).resolve().parent.parent
PAGE_DIR = HERE / "account"
CALLBACK = "app.parlune.desktop://oauth/callback"
CHALLENGE = re.compile(r"^[A-Za-z0-9_-]{43}$")
JSON_LIMIT = 64 * 1024


class State:
    def __init__(self, data: Path, port: int) -> None:
        self.lock = threading.Lock()
        self.port = port
        self.codes: dict[str, str] = {}  # code -> challenge
        self.events = data / "account-events.jsonl"

    def log(self, record: dict) -> None:
        record = dict(record)
        record["receivedAt"] = time.time()
        with self.lock, open(self.events, "a", encoding="utf-8") as out:
            out.write(json.dumps(record, sort_keys=True) + "\n")


STATE: State | None = None


class Handler(BaseHTTPRequestHandler):
    server_version = "ParluneAccount/1"

    def log_message(self, format: str, *args) -> None:  # noqa: A002
        pass

    def _send(self, status: int, body: bytes, content_type: str, extra: dict | None = None) -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _json(self, status: int, value, extra: dict | None = None) -> None:
        self._send(status, json.dumps(value).encode("utf-8"), "application/json", extra)

    def _host(self) -> str | None:
        host = (self.headers.get("Host") or "").lower()
        if host in (f"127.0.0.1:{STATE.port}", f"localhost:{STATE.port}"):
            return host
        return None

    def _file(self, name: str, content_type: str) -> None:
        try:
            body = (PAGE_DIR / name).read_bytes()
        except OSError:
            return self._json(HTTPStatus.NOT_FOUND, {"error": "not found"})
        self._send(200, body, content_type)

    def _settings(self) -> dict:
        providers = ["apple"] if os.environ.get("PARLUNE_ACCOUNT_SETTINGS") == "mismatch" else ["google", "apple"]
        return {"enabled": True, "provider": "supabase", "url": f"http://127.0.0.1:{STATE.port}",
                "providers": providers}

    def do_GET(self) -> None:  # noqa: N802
        if not self._host():
            return self._json(HTTPStatus.FORBIDDEN, {"error": "host"})
        parts = urlsplit(self.path)
        path = parts.path
        if path in ("/app", "/app/"):
            return self._file("index.html", "text/html; charset=utf-8")
        if path == "/frame":
            return self._file("frame.html", "text/html; charset=utf-8")
        if path == "/static/account.js":
            return self._file("account.js", "text/javascript; charset=utf-8")
        if path == "/api/account/plan":
            plan = [p for p in os.environ.get("PARLUNE_ACCOUNT_PLAN", "").split(",") if p]
            return self._json(200, {"plan": plan})
        # Who asks: the page (the web engine) or the application itself.
        asker = "page" if "AppleWebKit" in (self.headers.get("User-Agent") or "") else "app"
        if path == "/api/account/config":
            STATE.log({"server": "config", "asker": asker})
            if os.environ.get("PARLUNE_ACCOUNT_SETTINGS") == "redirect":
                return self._send(302, b"", "text/plain", {"Location": "/api/account/config-moved"})
            return self._json(200, self._settings())
        if path == "/api/account/config-moved":
            STATE.log({"server": "config-moved", "asker": asker})
            return self._json(200, self._settings())
        if path == "/auth/v1/authorize":
            return self._authorize(parts.query)
        return self._json(HTTPStatus.NOT_FOUND, {"error": "not found"})

    def _authorize(self, query: str) -> None:
        items = parse_qsl(query, keep_blank_values=True)
        params = dict(items)
        ok = (len(items) == len(params) == 4 and params.get("provider") in ("google", "apple")
              and params.get("redirect_to") == CALLBACK and params.get("code_challenge_method") == "s256"
              and CHALLENGE.match(params.get("code_challenge", "")))
        STATE.log({"server": "authorize", "accepted": bool(ok), "provider": params.get("provider")})
        if not ok:
            return self._json(HTTPStatus.BAD_REQUEST, {"error": "request"})
        code = secrets.token_urlsafe(24)
        with STATE.lock:
            STATE.codes[code] = params["code_challenge"]
        location = f"{CALLBACK}?code={code}"
        if os.environ.get("PARLUNE_ACCOUNT_CALLBACK") == "two-codes":
            location += f"&code={secrets.token_urlsafe(8)}"
        self._send(302, b"", "text/plain", {"Location": location})

    def do_POST(self) -> None:  # noqa: N802
        if not self._host():
            return self._json(HTTPStatus.FORBIDDEN, {"error": "host"})
        try:
            length = int(self.headers.get("Content-Length") or "0")
        except ValueError:
            length = -1
        if length < 0 or length > JSON_LIMIT:
            return self._json(HTTPStatus.REQUEST_ENTITY_TOO_LARGE, {"error": "size"})
        try:
            body = json.loads(self.rfile.read(length) or b"{}")
        except ValueError:
            return self._json(HTTPStatus.BAD_REQUEST, {"error": "body"})
        if not isinstance(body, dict):
            return self._json(HTTPStatus.BAD_REQUEST, {"error": "body"})
        path = urlsplit(self.path).path
        if path == "/api/account/event":
            STATE.log({"page": body})
            return self._json(200, {"ok": True})
        if path == "/api/account/session":
            code, verifier = body.get("code"), body.get("code_verifier")
            if not isinstance(code, str) or not isinstance(verifier, str):
                return self._json(HTTPStatus.BAD_REQUEST, {"error": "body"})
            with STATE.lock:
                expected = STATE.codes.pop(code, None)
            digest = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode("ascii")).digest()).rstrip(b"=").decode()
            if expected is None or not hmac.compare_digest(digest, expected):
                STATE.log({"server": "session", "accepted": False})
                return self._json(HTTPStatus.FORBIDDEN, {"error": "code"})
            account = str(uuid.uuid4())
            STATE.log({"server": "session", "accepted": True})
            return self._json(200, {"accountID": account})
        return self._json(HTTPStatus.NOT_FOUND, {"error": "not found"})


def main() -> int:
    global STATE
    override = os.environ.get("BRASK_DATA_DIR")
    data = Path(override) if override is not None else HERE / ".data"
    data.mkdir(mode=0o700, parents=True, exist_ok=True)
    port = int(os.environ.get("PARLUNE_ACCOUNT_PORT", "8766"))
    STATE = State(data, port)
    try:
        server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    except OSError as error:
        print(f"account: cannot listen on 127.0.0.1:{port}: {error.strerror}", file=sys.stderr, flush=True)
        return 1
    server.daemon_threads = True
    print(f"account: serving on http://127.0.0.1:{port}/app", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
