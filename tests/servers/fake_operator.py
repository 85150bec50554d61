#!/usr/bin/python3
"""A stand-in for the operator's server, for end-to-end tests.

Standard library only. It answers the thirteen /api/ operations, checks the
HMAC signatures for real, and lets a test steer and observe it through
/__control/ on the same port.

Command line:
    fake_operator.py --port 0 --host 127.0.0.1 [--keys keys.json]
                     [--ready-file path] [--verbose]
prints "READY <port>" once it listens and exits cleanly on SIGTERM.

From Python:
    srv = start_fake_operator()
    srv.url, srv.port, srv.set_behaviour(path="/api/rules", status=403),
    srv.requests(), srv.stop()
"""

import argparse
import copy
import hashlib
import hmac
import json
import os
import signal
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

# ---------------------------------------------------------------------------
# Default data

# Obviously not a real secret: "7e57c0de" ("test code") eight times.
DEFAULT_KEY_ID = "zak_test"
DEFAULT_SECRET = "7e57c0de" * 8

DEFAULT_KEY = {
    "id": DEFAULT_KEY_ID,
    "secret": DEFAULT_SECRET,
    "tier": "pro",
    "tier_label": "Pro",
    "strategies": "grid_v2,okx_daemon",
    "rate_per_min": 120,
    "expires": 1767225600,
    "created": 1735689600,
    "status": "active",
}

# Covers what the risk view draws: every action pill, "or" logic, absent
# logic, a disabled rule, an unknown action, an unknown field, no terms.
DEFAULT_RULES = [
    {"id": "crossed_book", "enabled": True, "action": "block", "severity": 3,
     "logic": "and", "terms": [{"field": "spread", "op": "<", "value": 0}]},
    {"id": "wide_spread", "enabled": True, "action": "alert", "severity": 2,
     "logic": "or", "terms": [{"field": "spread", "op": ">", "value": 25},
                              {"field": "vol", "op": ">", "value": 80}]},
    {"id": "burst_guard", "enabled": True, "action": "throttle", "severity": 1,
     "logic": "and", "terms": [{"field": "last", "op": ">=", "value": 100000}]},
    {"id": "stale_quote", "enabled": False, "action": "halt", "severity": 5,
     "terms": [{"field": "ts", "op": "age>", "value": 30}]},
    {"id": "desk_hook", "action": "notify_desk",
     "terms": [{"field": "depth", "op": "<", "value": 5}]},
    {"id": "quiet_hours", "enabled": True, "action": "allow", "severity": 0,
     "logic": "and", "terms": []},
]

DEFAULT_AGENT_CONFIG = {"enabled": False, "period_min": 15,
                        "conditions": "", "task": ""}

DEFAULT_REPORTS = [
    {"id": 3, "ts": 1735700400, "verdict": "OK", "summary": "no open risk"},
    {"id": 2, "ts": 1735699500, "verdict": "BLOCK",
     "summary": "spread widened above 2x of the hourly average"},
    {"id": 1, "ts": 1735698600, "verdict": "OK", "summary": "flat book"},
]

DEFAULT_TIERS = [
    {"id": "basic", "label": "Basic", "strategies": 2, "rate_per_min": 30},
    {"id": "pro", "label": "Pro", "strategies": 5, "rate_per_min": 120},
    {"id": "max", "label": "Max", "strategies": "*", "rate_per_min": 0},
]

DEFAULT_MAX_SKEW_S = 300

CORS_ALLOW_HEADERS = "content-type, x-zarn-ts, x-zarn-auth, x-zarn-key-id"
CORS_ALLOW_METHODS = "GET, POST, PUT, OPTIONS"

HTML_ERROR_PAGE = ("<!DOCTYPE html><html><head><title>{code} Error</title>"
                   "</head><body><h1>{code}</h1><p>upstream says no</p>"
                   "</body></html>")

# Error texts for a forced failing status that comes without a body of its own.
FORCED_ERROR_TEXTS = {400: "bad_request", 401: "unauthorized", 403: "forbidden",
                      404: "not_found", 405: "method_not_allowed",
                      429: "rate_limited", 500: "internal", 502: "bad_gateway",
                      503: "unavailable", 504: "gateway_timeout"}

UNSIGNED_API_PATHS = ("/api/health", "/api/status")

# Members of a behaviour that replace the normal answer's body.
BODY_OVERRIDES = ("empty", "raw", "body", "html", "json")

BEHAVIOUR_FIELDS = {"path", "method", "status", "body", "raw", "json", "empty",
                    "html", "content_type", "headers", "delay_ms", "dead",
                    "held", "drop", "times"}


# ---------------------------------------------------------------------------
# Keys

def normalise_key(record):
    """Checks one key record; returns a copy. Raises ValueError."""
    if not isinstance(record, dict):
        raise ValueError("key record must be an object")
    key_id = record.get("id")
    if not isinstance(key_id, str) or not key_id:
        raise ValueError("key record needs a non-empty id")
    secret = record.get("secret")
    if not isinstance(secret, str):
        raise ValueError(f"key {key_id}: secret must be hex text")
    try:
        bytes.fromhex(secret)
    except ValueError:
        raise ValueError(f"key {key_id}: secret must be hex text") from None
    if len(secret) % 2:
        raise ValueError(f"key {key_id}: secret must be hex text")
    return copy.deepcopy(record)


def keys_from_json(value):
    """Accepts a key object, a list of them, or {"keys": [...]}."""
    if isinstance(value, dict) and "keys" in value:
        value = value["keys"]
    if isinstance(value, dict):
        value = [value]
    if not isinstance(value, list):
        raise ValueError("keys must be a list of key records")
    return [normalise_key(k) for k in value]


def load_keys_file(path):
    with open(path, "r", encoding="utf-8") as f:
        return keys_from_json(json.load(f))


def strategy_ids(strategies):
    if not isinstance(strategies, str):
        return []
    return [s.strip() for s in strategies.split(",") if s.strip()]


def me_record(key):
    """The key's record as /api/me returns it: everything but the secrets."""
    me = {k: v for k, v in key.items() if k not in ("id", "secret", "revoked")}
    me["key_id"] = key["id"]
    return me


def signature_hex(secret_hex, canonical_bytes):
    return hmac.new(bytes.fromhex(secret_hex), canonical_bytes,
                    hashlib.sha256).hexdigest()


# ---------------------------------------------------------------------------
# Paths

def split_target(target):
    """Request target -> (path, query). Copes with absolute-form targets."""
    if target.startswith(("http://", "https://")):
        rest = target.split("://", 1)[1]
        slash = rest.find("/")
        target = rest[slash:] if slash >= 0 else "/"
    target = target.split("#", 1)[0]
    path, _, query = target.partition("?")
    return path, query


def api_path_of(path):
    """The part from /api/ on, still percent-encoded; None when absent.
    Anything before it is the endpoint's own base path."""
    idx = path.find("/api/")
    return path[idx:] if idx >= 0 else None


def behaviour_matches(behaviour, method, path, api_path):
    want_method = behaviour.get("method")
    if want_method is None:
        # A preflight must not use up an override meant for the real request.
        if method == "OPTIONS":
            return False
    elif want_method.upper() != method:
        return False
    want_path = behaviour.get("path")
    if want_path is None:
        return True
    candidates = [p for p in (api_path, path) if p is not None]
    if want_path.endswith("*"):
        return any(p.startswith(want_path[:-1]) for p in candidates)
    return want_path in candidates


# ---------------------------------------------------------------------------
# State shared by all handler threads

class OperatorState:
    def __init__(self, keys=None):
        self.lock = threading.Lock()
        self.initial_keys = keys_from_json(
            keys if keys is not None else [DEFAULT_KEY])
        self.release_event = threading.Event()
        self.stopping = threading.Event()
        self.started_at = time.time()
        self._reset_locked()

    def _reset_locked(self):
        self.keys = {k["id"]: copy.deepcopy(k) for k in self.initial_keys}
        self.behaviours = []
        self.log = []
        self.agent_config = copy.deepcopy(DEFAULT_AGENT_CONFIG)
        self.creds = {}
        self.rules = copy.deepcopy(DEFAULT_RULES)
        self.tiers = copy.deepcopy(DEFAULT_TIERS)
        self.reports = copy.deepcopy(DEFAULT_REPORTS)
        self.evaluate_action = "allow"
        self.clock_offset_s = 0
        self.max_skew_s = DEFAULT_MAX_SKEW_S

    def reset(self):
        with self.lock:
            self._reset_locked()
        self.release_dead()

    def release_dead(self):
        """Lets every request held by a "dead" behaviour go (unanswered), and every one held
        by a "held" behaviour be answered."""
        with self.lock:
            old, self.release_event = self.release_event, threading.Event()
        old.set()

    def now(self):
        return time.time() + self.clock_offset_s

    # keys
    def put_keys(self, records, replace=False):
        with self.lock:
            if replace:
                self.keys = {}
            for k in records:
                self.keys[k["id"]] = k
            return sorted(self.keys)

    def key_list(self):
        with self.lock:
            return [copy.deepcopy(k) for k in self.keys.values()]

    # behaviours
    def add_behaviour(self, behaviour):
        unknown = set(behaviour) - BEHAVIOUR_FIELDS
        if unknown:
            raise ValueError("unknown behaviour member(s): "
                             + ", ".join(sorted(unknown)))
        times = behaviour.get("times")
        if times is not None and (not isinstance(times, int) or times < 1):
            raise ValueError("times must be a positive whole number")
        with self.lock:
            # A newer override for the same route replaces the older one.
            self.behaviours = [b for b in self.behaviours
                               if (b.get("path"), (b.get("method") or "").upper())
                               != (behaviour.get("path"),
                                   (behaviour.get("method") or "").upper())]
            self.behaviours.append(copy.deepcopy(behaviour))
            return len(self.behaviours)

    def clear_behaviours(self):
        with self.lock:
            self.behaviours = []

    def behaviour_list(self):
        with self.lock:
            return copy.deepcopy(self.behaviours)

    def take_behaviour(self, method, path, api_path):
        with self.lock:
            for b in reversed(self.behaviours):
                if behaviour_matches(b, method, path, api_path):
                    if b.get("times") is not None:
                        b["times"] -= 1
                        if b["times"] <= 0:
                            self.behaviours.remove(b)
                    return copy.deepcopy(b)
        return None

    # request log
    def record(self, entry):
        with self.lock:
            self.log.append(entry)

    def requests(self):
        with self.lock:
            return copy.deepcopy(self.log)

    def clear_requests(self):
        with self.lock:
            self.log = []

    # stored data
    STATE_FIELDS = ("agent_config", "creds", "rules", "tiers", "reports",
                    "evaluate_action", "clock_offset_s", "max_skew_s")

    def snapshot(self):
        with self.lock:
            out = {f: copy.deepcopy(getattr(self, f)) for f in self.STATE_FIELDS}
        out["creds"] = {cid: c["body"] for cid, c in out["creds"].items()}
        return out

    def update(self, fields):
        unknown = set(fields) - set(self.STATE_FIELDS)
        if unknown:
            raise ValueError("unknown state member(s): "
                             + ", ".join(sorted(unknown)))
        with self.lock:
            for name, value in fields.items():
                if name == "creds":
                    value = {cid: {"body": body, "key_id": None, "time": None}
                             for cid, body in (value or {}).items()}
                setattr(self, name, copy.deepcopy(value))

    # signatures
    def check_signature(self, method, api_path, headers, body):
        """Returns (key or None, error text or None)."""
        key_id = headers.get("x-zarn-key-id")
        ts = headers.get("x-zarn-ts")
        auth = headers.get("x-zarn-auth")
        if not key_id or not ts or not auth:
            return None, "bad signature"
        with self.lock:
            key = copy.deepcopy(self.keys.get(key_id))
            max_skew = self.max_skew_s
        if key is None:
            return None, "unknown key"
        if key.get("revoked"):
            return key, "revoked"
        if not (ts.isascii() and ts.isdigit()):
            return key, "bad signature"
        try:
            body_text = body.decode("utf-8")
        except UnicodeDecodeError:
            return key, "bad signature"
        canonical = f"{method}\n{api_path}\n{ts}\n{body_text}".encode("utf-8")
        expected = signature_hex(key["secret"], canonical).encode("ascii")
        given = auth.encode("latin-1", errors="replace")
        if not hmac.compare_digest(expected, given):
            return key, "bad signature"
        if abs(int(ts) - self.now()) > max_skew:
            return key, "stale timestamp"
        return key, None


# ---------------------------------------------------------------------------
# The API operations. Each takes (state, key, params, body_json) and returns
# (status, json value).

class BadRequest(Exception):
    pass


def parse_json_body(body):
    try:
        return json.loads(body.decode("utf-8")) if body else None
    except (UnicodeDecodeError, ValueError):
        raise BadRequest("bad json") from None


def op_health(state, key, params, body):
    return 200, {"ok": True}


def op_status(state, key, params, body):
    with state.lock:
        n_keys = len(state.keys)
    return 200, {"ok": True, "service": "fake-operator", "version": "1.0.0",
                 "time": int(state.now()), "keys": n_keys,
                 "uptime_s": int(time.time() - state.started_at)}


def op_me(state, key, params, body):
    return 200, me_record(key)


def op_entitlement(state, key, params, body):
    strategy = params[0]
    ids = strategy_ids(key.get("strategies"))
    allowed = "*" in ids or strategy in ids
    return 200, {"strategy": strategy, "allowed": allowed,
                 "tier": key.get("tier")}


def _is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def op_evaluate(state, key, params, body):
    signal_ = parse_json_body(body)
    if not isinstance(signal_, dict):
        raise BadRequest("bad json")
    bid, ask = signal_.get("bid"), signal_.get("ask")
    answer = {"symbol": signal_.get("symbol")}
    if not (_is_number(bid) and _is_number(ask)):
        answer.update(action="halt", reason="missing price")
    elif bid > ask:
        answer.update(action="block", reason="crossed book", spread=ask - bid)
    else:
        with state.lock:
            action = state.evaluate_action
        answer.update(action=action, reason="within limits", spread=ask - bid)
    if answer.get("action") is None:
        del answer["action"]
    return 200, answer


def op_rules(state, key, params, body):
    with state.lock:
        return 200, {"rules": copy.deepcopy(state.rules)}


def op_tiers(state, key, params, body):
    with state.lock:
        return 200, {"tiers": copy.deepcopy(state.tiers)}


def op_keys(state, key, params, body):
    public = {k: key.get(k) for k in ("tier", "status", "created", "expires")
              if k in key}
    public["id"] = key["id"]
    public["current"] = True
    return 200, {"keys": [public]}


def op_agent_config_get(state, key, params, body):
    with state.lock:
        return 200, copy.deepcopy(state.agent_config)


def op_agent_config_put(state, key, params, body):
    config = parse_json_body(body)
    if not isinstance(config, dict):
        raise BadRequest("bad json")
    with state.lock:
        state.agent_config = config
    return 200, {"ok": True}


def op_agent_creds_get(state, key, params, body):
    cred_id = params[0]
    with state.lock:
        present = cred_id in state.creds
    # Uploaded credentials never come back in the clear.
    return 200, {"id": cred_id, "set": present}


def op_agent_creds_put(state, key, params, body):
    cred_id = params[0]
    cred = parse_json_body(body)
    if not isinstance(cred, dict):
        raise BadRequest("bad json")
    with state.lock:
        state.creds[cred_id] = {"body": cred, "key_id": key["id"],
                                "time": time.time()}
    return 200, {"ok": True, "id": cred_id}


def op_agent_reports(state, key, params, body):
    count = params[0]
    if not (count.isascii() and count.isdigit()):
        raise BadRequest("bad count")
    with state.lock:
        reports = copy.deepcopy(state.reports[:int(count)])
    return 200, {"reports": reports}


# Route pattern: the segments after /api/; "{}" takes one decoded segment.
ROUTES = [
    ("GET", ("health",), op_health),
    ("GET", ("status",), op_status),
    ("GET", ("me",), op_me),
    ("GET", ("entitlement", "{}"), op_entitlement),
    ("POST", ("evaluate",), op_evaluate),
    ("GET", ("rules",), op_rules),
    ("GET", ("tiers",), op_tiers),
    ("GET", ("keys",), op_keys),
    ("GET", ("agent", "config"), op_agent_config_get),
    ("PUT", ("agent", "config"), op_agent_config_put),
    ("GET", ("agent", "creds", "{}"), op_agent_creds_get),
    ("PUT", ("agent", "creds", "{}"), op_agent_creds_put),
    ("GET", ("agent", "reports", "{}"), op_agent_reports),
]


def match_route(method, api_path):
    """-> (operation, params), or (None, "not_found" | "method_not_allowed").
    Splits the raw path, so an encoded "/" stays inside its segment."""
    segments = api_path[len("/api/"):].split("/")
    path_known = False
    for route_method, pattern, op in ROUTES:
        if len(pattern) != len(segments):
            continue
        params = []
        for want, got in zip(pattern, segments):
            if want == "{}":
                if not got:
                    break
                params.append(unquote(got, errors="strict"))
            elif want != got:
                break
        else:
            path_known = True
            if route_method == method:
                return op, params
    return None, "method_not_allowed" if path_known else "not_found"


# ---------------------------------------------------------------------------
# HTTP

class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeOperator/1.0"
    # Socket reads only; a held ("dead") request waits on an event instead.
    timeout = 120

    # one entry point for every method
    def do_GET(self):
        self._handle()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_HEAD = do_GET

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("fake_operator: " + (fmt % args) + "\n")

    @property
    def state(self):
        return self.server.state

    # -- reading
    def _read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _lower_headers(self):
        out = {}
        for name, value in self.headers.items():
            name = name.lower()
            out[name] = f"{out[name]}, {value}" if name in out else value
        return out

    # -- writing
    def _cors_headers(self):
        origin = self.headers.get("Origin")
        return [("Access-Control-Allow-Origin", origin or "*"),
                ("Vary", "Origin"),
                ("Access-Control-Allow-Headers", CORS_ALLOW_HEADERS),
                ("Access-Control-Allow-Methods", CORS_ALLOW_METHODS),
                ("Access-Control-Max-Age", "600")]

    def _send(self, status, body=b"", content_type=None, extra_headers=()):
        self.close_connection = True
        bodiless = status < 200 or status in (204, 304)
        try:
            self.send_response(status)
            for name, value in self._cors_headers():
                self.send_header(name, value)
            for name, value in extra_headers:
                self.send_header(name, value)
            if not bodiless:
                if content_type:
                    self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            if body and not bodiless and self.command != "HEAD":
                self.wfile.write(body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def _send_json(self, status, value, extra_headers=()):
        body = json.dumps(value, ensure_ascii=False,
                          separators=(",", ":")).encode("utf-8")
        self._send(status, body, "application/json", extra_headers)

    # -- dispatch
    def _handle(self):
        path, query = split_target(self.path)
        try:
            body = self._read_body()
        except (ValueError, OSError):
            self._send_json(400, {"error": "bad body"})
            return
        if path == "/__control" or path.startswith("/__control/"):
            self._control(path, body)
            return

        headers = self._lower_headers()
        method = self.command
        api_path = api_path_of(path)
        signed = api_path is not None and api_path not in UNSIGNED_API_PATHS
        key, auth_error = (None, "not signed")
        if api_path is not None and method != "OPTIONS":
            key, auth_error = self.state.check_signature(method, api_path,
                                                         headers, body)
        self.state.record({
            "method": method, "raw_path": self.path, "path": path,
            "api_path": api_path, "query": query, "headers": headers,
            "body": body.decode("utf-8", errors="replace"),
            "verified": auth_error is None,
            "auth_error": auth_error,
            "key_id": headers.get("x-zarn-key-id"),
            "time": time.time(),
        })

        behaviour = self.state.take_behaviour(method, path, api_path)
        if behaviour is not None:
            answered = self._apply_behaviour(behaviour)
            if answered is None:
                return  # dropped or held: no answer at all
            if answered:
                return
        extra = self._extra_headers(behaviour)
        forced = behaviour.get("status") if behaviour else None

        def final(status):
            # A forced success status only replaces a successful answer.
            return forced if forced and 200 <= status < 300 else status

        if method == "OPTIONS":
            self._send(final(204), extra_headers=extra)
            return
        if api_path is None:
            self._send_json(404, {"error": "not_found"}, extra)
            return
        if signed and auth_error is not None:
            self._send_json(401, {"error": auth_error}, extra)
            return
        try:
            op, params = match_route(method, api_path)
        except UnicodeDecodeError:
            op, params = None, "not_found"
        if op is None:
            status = 405 if params == "method_not_allowed" else 404
            self._send_json(status, {"error": params}, extra)
            return
        try:
            status, value = op(self.state, key, params, body)
        except BadRequest as e:
            status, value = 400, {"error": str(e)}
        self._send_json(final(status), value, extra)

    @staticmethod
    def _extra_headers(behaviour):
        if not behaviour or not behaviour.get("headers"):
            return []
        headers = behaviour["headers"]
        pairs = headers.items() if isinstance(headers, dict) else headers
        out = []
        for name, value in pairs:
            values = value if isinstance(value, list) else [value]
            out.extend((name, str(v)) for v in values)
        return out

    def _wait_released(self, seconds=None):
        """Waits until reset/stop releases held requests (or the time runs
        out). True when released."""
        with self.state.lock:
            event = self.state.release_event
        if self.state.stopping.is_set():
            return True
        return event.wait(seconds)

    def _apply_behaviour(self, b):
        """True: answered here. False: the normal answer follows (with the
        behaviour's status and headers). None: no answer is given."""
        if b.get("dead"):
            self._wait_released()
            self.close_connection = True
            return None
        if b.get("drop"):
            self.close_connection = True
            return None
        if b.get("held"):
            # Answered as the rest of the behaviour says, once the test lets held requests go.
            self._wait_released()
        delay_ms = b.get("delay_ms")
        if delay_ms and self._wait_released(delay_ms / 1000.0):
            self.close_connection = True
            return None
        status = b.get("status")
        replaces_body = any(f in b for f in BODY_OVERRIDES)
        if not replaces_body and (status is None or 200 <= status < 300):
            return False
        status = status or 200
        extra = self._extra_headers(b)
        ctype = b.get("content_type")
        if b.get("empty"):
            self._send(status, b"", ctype, extra)
        elif "raw" in b or "body" in b:
            text = b["raw"] if "raw" in b else b["body"]
            self._send(status, str(text).encode("utf-8"),
                       ctype or "text/plain; charset=utf-8", extra)
        elif b.get("html"):
            html = b["html"] if isinstance(b["html"], str) else \
                HTML_ERROR_PAGE.format(code=status)
            self._send(status, html.encode("utf-8"),
                       ctype or "text/html; charset=utf-8", extra)
        elif "json" in b:
            body = json.dumps(b["json"], ensure_ascii=False,
                              separators=(",", ":")).encode("utf-8")
            self._send(status, body, ctype or "application/json", extra)
        else:
            error = FORCED_ERROR_TEXTS.get(status, f"http_{status}")
            self._send_json(status, {"error": error}, extra)
        return True

    # -- control
    def _control(self, path, body):
        method = self.command
        if method == "OPTIONS":
            self._send(204)
            return
        try:
            payload = json.loads(body.decode("utf-8")) if body else None
        except (UnicodeDecodeError, ValueError):
            self._send_json(400, {"error": "bad json"})
            return
        try:
            result = self._control_op(method, path[len("/__control"):], payload)
        except ValueError as e:
            self._send_json(400, {"error": str(e)})
            return
        if result is None:
            self._send_json(404, {"error": "no such control"})
        else:
            self._send_json(200, result)

    def _control_op(self, method, what, payload):
        st = self.state
        if what == "/keys" and method == "GET":
            return {"keys": st.key_list()}
        if what == "/keys" and method == "POST":
            replace = isinstance(payload, dict) and bool(payload.get("replace"))
            return {"ok": True,
                    "keys": st.put_keys(keys_from_json(payload), replace)}
        if what == "/reset" and method == "POST":
            st.reset()
            return {"ok": True}
        if what == "/release" and method == "POST":
            st.release_dead()
            return {"ok": True}
        if what == "/behaviour" and method == "POST":
            items = payload if isinstance(payload, list) else [payload]
            if not all(isinstance(b, dict) for b in items):
                raise ValueError("behaviour must be an object")
            count = 0
            for b in items:
                count = st.add_behaviour(b)
            return {"ok": True, "count": count}
        if what == "/behaviour" and method == "GET":
            return {"behaviours": st.behaviour_list()}
        if what == "/behaviour" and method == "DELETE":
            st.clear_behaviours()
            return {"ok": True}
        if what == "/requests" and method == "GET":
            return st.requests()
        if what == "/requests" and method == "DELETE":
            st.clear_requests()
            return {"ok": True}
        if what == "/state" and method == "GET":
            return st.snapshot()
        if what == "/state" and method == "POST":
            if not isinstance(payload, dict):
                raise ValueError("state must be an object")
            st.update(payload)
            return {"ok": True}
        return None


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    # Never join handler threads at close: a client may hold a connection
    # open without sending anything.
    block_on_close = False
    request_queue_size = 64


class _Server6(_Server):
    address_family = socket.AF_INET6


# ---------------------------------------------------------------------------
# Module API

class FakeOperator:
    """A running fake operator server (see start_fake_operator)."""

    def __init__(self, keys=None, host="127.0.0.1", port=0, verbose=False):
        self.state = OperatorState(keys)
        server_class = _Server6 if ":" in host else _Server
        self._server = server_class((host, port), _Handler)
        self._server.state = self.state
        self._server.verbose = verbose
        self.host = host
        self.port = self._server.server_address[1]
        authority = f"[{host}]" if ":" in host else host
        self.url = f"http://{authority}:{self.port}"
        self._thread = threading.Thread(
            target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
            name="fake-operator", daemon=True)
        self._thread.start()

    def set_behaviour(self, behaviour=None, **fields):
        """One override, as a dict or as keywords (see the control API)."""
        b = dict(behaviour or {}, **fields)
        self.state.add_behaviour(b)

    def clear_behaviours(self):
        self.state.clear_behaviours()

    def requests(self):
        return self.state.requests()

    def clear_requests(self):
        self.state.clear_requests()

    def set_keys(self, keys, replace=False):
        return self.state.put_keys(keys_from_json(keys), replace)

    def set_state(self, **fields):
        self.state.update(fields)

    def stored_state(self):
        return self.state.snapshot()

    def release(self):
        self.state.release_dead()

    def reset(self):
        self.state.reset()

    def stop(self):
        self.state.stopping.set()
        self.state.release_dead()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def start_fake_operator(keys=None, host="127.0.0.1", port=0, verbose=False):
    """Starts a server on a background thread; keys defaults to DEFAULT_KEY."""
    return FakeOperator(keys=keys, host=host, port=port, verbose=verbose)


# ---------------------------------------------------------------------------
# Command line

def _write_ready_file(path, port):
    tmp = f"{path}.tmp{os.getpid()}"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(f"{port}\n")
    os.replace(tmp, path)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Fake operator server")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--keys", help="JSON file with the key table")
    parser.add_argument("--ready-file", help="file that receives the port")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args(argv)

    if args.host not in ("127.0.0.1", "::1", "localhost"):
        parser.error("loopback addresses only")
    try:
        keys = load_keys_file(args.keys) if args.keys else None
    except (OSError, ValueError) as e:
        print(f"fake_operator: cannot load keys: {e}", file=sys.stderr)
        return 2

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())

    server = start_fake_operator(keys=keys, host=args.host, port=args.port,
                                 verbose=args.verbose)
    if args.ready_file:
        _write_ready_file(args.ready_file, server.port)
    print(f"READY {server.port}", flush=True)
    while not done.wait(0.5):
        pass
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
