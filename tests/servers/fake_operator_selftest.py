#!/usr/bin/python3
"""Checks the fake operator server as the end-to-end tests will use it.

Run: /usr/bin/python3 tests/servers/fake_operator_selftest.py

The signatures here are computed independently of the server's code, so a
server that checked them wrongly would fail these tests.
"""

import binascii
import hashlib
import hmac
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "fake_operator.py")

KEY_ID = "zak_test"
SECRET = "7e57c0de" * 8


def sign(secret_hex, method, api_path, ts, body=""):
    canonical = "\n".join([method, api_path, str(ts), body])
    return hmac.new(binascii.unhexlify(secret_hex), canonical.encode("utf-8"),
                    hashlib.sha256).hexdigest()


class Reply:
    def __init__(self, status, headers, data):
        self.status = status
        self.headers = headers
        self.data = data

    @property
    def text(self):
        return self.data.decode("utf-8")

    def json(self):
        return json.loads(self.text)


def call(port, method, target, headers=None, body=None, timeout=5.0):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        data = body.encode("utf-8") if isinstance(body, str) else body
        conn.request(method, target, body=data, headers=headers or {})
        resp = conn.getresponse()
        return Reply(resp.status, {k.lower(): v for k, v in resp.getheaders()},
                     resp.read())
    finally:
        conn.close()


def signed_headers(method, api_path, body="", key_id=KEY_ID, secret=SECRET,
                   ts=None):
    ts = int(time.time()) if ts is None else ts
    headers = {"X-Zarn-Ts": str(ts), "X-Zarn-Key-Id": key_id,
               "X-Zarn-Auth": sign(secret, method, api_path, ts, body)}
    if body:
        headers["Content-Type"] = "application/json"
    return headers


def signed_call(port, method, target, body=None, **kw):
    """Signs over the part of target from /api/ on, without the query, as
    the client does."""
    api_path = target[target.index("/api/"):].split("?")[0]
    text = "" if body is None else json.dumps(body, separators=(",", ":"),
                                              ensure_ascii=False)
    headers = signed_headers(method, api_path, text, **kw)
    return call(port, method, target, headers, text or None)


def control(port, method, what, payload=None):
    body = None if payload is None else json.dumps(payload)
    reply = call(port, method, "/__control/" + what, body=body,
                 headers={"Content-Type": "application/json"} if body else {})
    return reply


def start_cli(extra_args=()):
    """Starts the server as the tests do; returns (process, port)."""
    proc = subprocess.Popen(
        [sys.executable, SERVER, "--port", "0", "--host", "127.0.0.1",
         *extra_args],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = proc.stdout.readline().strip()
    if not line.startswith("READY "):
        proc.kill()
        raise RuntimeError("server did not start: " + line
                           + proc.stderr.read())
    return proc, int(line.split()[1])


class ServerOverCommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.ready_file = os.path.join(cls.tmp.name, "port")
        cls.proc, cls.port = start_cli(["--ready-file", cls.ready_file])

    @classmethod
    def tearDownClass(cls):
        cls.proc.send_signal(signal.SIGTERM)
        cls.proc.communicate(timeout=10)
        cls.tmp.cleanup()

    def setUp(self):
        self.assertEqual(control(self.port, "POST", "reset").status, 200)

    # -- start-up

    def test_ready_file_holds_the_port(self):
        with open(self.ready_file, encoding="utf-8") as f:
            self.assertEqual(int(f.read().strip()), self.port)

    # -- unsigned operations

    def test_health_and_status_need_no_signature(self):
        health = call(self.port, "GET", "/api/health")
        self.assertEqual((health.status, health.json()), (200, {"ok": True}))
        status = call(self.port, "GET", "/api/status")
        self.assertEqual(status.status, 200)
        self.assertIs(status.json()["ok"], True)

    # -- accepted signatures

    def test_signed_reads_answer_with_their_bodies(self):
        cases = [
            ("/api/me", lambda j: self.assertEqual(
                {k: j[k] for k in ("tier", "tier_label", "strategies",
                                   "rate_per_min", "expires", "created",
                                   "status")},
                {"tier": "pro", "tier_label": "Pro",
                 "strategies": "grid_v2,okx_daemon", "rate_per_min": 120,
                 "expires": 1767225600, "created": 1735689600,
                 "status": "active"})),
            ("/api/rules", self.check_default_rules),
            ("/api/tiers", lambda j: self.assertTrue(j["tiers"])),
            ("/api/keys", lambda j: self.assertEqual(j["keys"][0]["id"], KEY_ID)),
            ("/api/agent/config", lambda j: self.assertEqual(
                set(j), {"enabled", "period_min", "conditions", "task"})),
            ("/api/agent/reports/2", lambda j: self.assertEqual(
                len(j["reports"]), 2)),
            ("/api/entitlement/grid_v2", lambda j: self.assertIs(
                j["allowed"], True)),
            ("/api/entitlement/arb_x", lambda j: self.assertIs(
                j["allowed"], False)),
        ]
        for path, check in cases:
            with self.subTest(path=path):
                reply = signed_call(self.port, "GET", path)
                self.assertEqual(reply.status, 200, reply.text)
                self.assertEqual(reply.headers["content-type"],
                                 "application/json")
                check(reply.json())

    def check_default_rules(self, answer):
        rules = answer["rules"]
        self.assertTrue(any(r.get("logic") == "or" for r in rules))
        self.assertTrue(any(r.get("enabled") is False for r in rules))
        known = {"allow", "alert", "throttle", "block", "halt"}
        self.assertTrue(any(r.get("action") not in known for r in rules))

    def test_base_path_is_served_but_not_signed(self):
        reply = signed_call(self.port, "GET", "/gateway/api/me")
        self.assertEqual(reply.status, 200)
        headers = signed_headers("GET", "/gateway/api/me")
        reply = call(self.port, "GET", "/gateway/api/me", headers)
        self.assertEqual((reply.status, reply.json()),
                         (401, {"error": "bad signature"}))

    def test_query_is_not_signed(self):
        headers = signed_headers("GET", "/api/me")
        self.assertEqual(call(self.port, "GET", "/api/me?x=1", headers).status,
                         200)

    def test_upper_case_secret_signs_the_same(self):
        reply = signed_call(self.port, "GET", "/api/me", secret=SECRET.upper())
        self.assertEqual(reply.status, 200)

    # -- refused signatures

    def test_refusals(self):
        now = int(time.time())
        good_body = '{"bid":1,"ask":2}'
        good = signed_headers("POST", "/api/evaluate", good_body, ts=now)
        without = lambda name: {k: v for k, v in good.items() if k != name}
        cases = [
            ("tampered body", "/api/evaluate", good, '{"bid":1,"ask":3}',
             "bad signature"),
            ("tampered path", "/api/rules", good, good_body, "bad signature"),
            ("tampered ts", "/api/evaluate", dict(good, **{"X-Zarn-Ts": str(now + 1)}),
             good_body, "bad signature"),
            ("upper-case digest", "/api/evaluate",
             dict(good, **{"X-Zarn-Auth": good["X-Zarn-Auth"].upper()}),
             good_body, "bad signature"),
            ("no ts", "/api/evaluate", without("X-Zarn-Ts"), good_body,
             "bad signature"),
            ("no auth", "/api/evaluate", without("X-Zarn-Auth"), good_body,
             "bad signature"),
            ("no key id", "/api/evaluate", without("X-Zarn-Key-Id"), good_body,
             "bad signature"),
            ("unknown key", "/api/evaluate",
             dict(good, **{"X-Zarn-Key-Id": "zak_nobody"}), good_body,
             "unknown key"),
            ("stale", "/api/evaluate",
             signed_headers("POST", "/api/evaluate", good_body, ts=now - 400),
             good_body, "stale timestamp"),
            ("future", "/api/evaluate",
             signed_headers("POST", "/api/evaluate", good_body, ts=now + 400),
             good_body, "stale timestamp"),
        ]
        for name, path, headers, body, error in cases:
            with self.subTest(name):
                reply = call(self.port, "POST", path, headers, body)
                self.assertEqual((reply.status, reply.json()),
                                 (401, {"error": error}))

    def test_revoked_key(self):
        key = {"id": "zak_gone", "secret": "ab" * 32, "tier": "basic",
               "revoked": True}
        self.assertEqual(control(self.port, "POST", "keys", key).status, 200)
        reply = signed_call(self.port, "GET", "/api/me", key_id="zak_gone",
                            secret="ab" * 32)
        self.assertEqual((reply.status, reply.json()), (401, {"error": "revoked"}))

    def test_added_key_with_wildcard_strategies(self):
        key = {"id": "zak_max", "secret": "cd" * 32, "tier": "max",
               "strategies": "*"}
        control(self.port, "POST", "keys", {"keys": [key]})
        reply = signed_call(self.port, "GET", "/api/entitlement/anything",
                            key_id="zak_max", secret="cd" * 32)
        self.assertIs(reply.json()["allowed"], True)
        me = signed_call(self.port, "GET", "/api/me", key_id="zak_max",
                         secret="cd" * 32).json()
        self.assertNotIn("secret", me)
        self.assertNotIn("rate_per_min", me)

    # -- identifiers in the path

    def test_encoded_slash_is_one_segment(self):
        body = {"exchange": "okx", "api_key": "K-1", "api_secret": "S-1"}
        reply = signed_call(self.port, "PUT", "/api/agent/creds/exch%2Fokx", body)
        self.assertEqual((reply.status, reply.json()),
                         (200, {"ok": True, "id": "exch/okx"}))
        reply = signed_call(self.port, "GET", "/api/agent/creds/exch%2Fokx")
        self.assertEqual(reply.json(), {"id": "exch/okx", "set": True})
        self.assertNotIn("S-1", reply.text)
        stored = control(self.port, "GET", "state").json()
        self.assertEqual(stored["creds"], {"exch/okx": body})
        # A bare slash makes a different, unknown route.
        reply = signed_call(self.port, "GET", "/api/agent/creds/exch/okx")
        self.assertEqual(reply.status, 404)

    def test_entitlement_id_is_decoded(self):
        control(self.port, "POST", "keys",
                {"id": KEY_ID, "secret": SECRET, "strategies": "a b, c/d"})
        for path in ("/api/entitlement/a%20b", "/api/entitlement/c%2Fd"):
            with self.subTest(path=path):
                self.assertIs(signed_call(self.port, "GET", path).json()["allowed"],
                              True)

    # -- stored state and evaluation

    def test_agent_config_round_trip_with_non_ascii_text(self):
        config = {"enabled": True, "period_min": 30,
                  "conditions": "回撤 > 5%", "task": "看一下持仓"}
        reply = signed_call(self.port, "PUT", "/api/agent/config", config)
        self.assertEqual(reply.status, 200, reply.text)
        self.assertEqual(signed_call(self.port, "GET", "/api/agent/config").json(),
                         config)

    def test_evaluate(self):
        control(self.port, "POST", "state", {"evaluate_action": "alert"})
        cases = [({"symbol": "BTC-USDT", "bid": 42011, "ask": 42010}, "block"),
                 ({"symbol": "BTC-USDT", "bid": 42000, "ask": 42010}, "alert"),
                 ({"symbol": "BTC-USDT", "bid": None, "ask": 42010}, "halt")]
        for signal_, action in cases:
            with self.subTest(signal_):
                reply = signed_call(self.port, "POST", "/api/evaluate", signal_)
                self.assertEqual(reply.json()["action"], action)

    def test_unknown_route_and_wrong_method(self):
        self.assertEqual(signed_call(self.port, "GET", "/api/nope").status, 404)
        self.assertEqual(signed_call(self.port, "POST", "/api/me", {}).status, 405)

    # -- behaviours

    def test_behaviour_switches(self):
        cases = [
            ({"status": 403}, 403, b'{"error":"forbidden"}', None),
            ({"status": 429}, 429, b'{"error":"rate_limited"}', None),
            ({"status": 500, "html": True}, 500, None, "text/html; charset=utf-8"),
            ({"status": 404, "json": {"error": "not_found"}}, 404,
             b'{"error":"not_found"}', "application/json"),
            ({"empty": True}, 200, b"", None),
            ({"status": 204}, 204, b"", None),
            ({"raw": "not json"}, 200, b"not json", "text/plain; charset=utf-8"),
            ({"json": None}, 200, b"null", "application/json"),
            ({"status": 503, "json": {"ok": True}}, 503, b'{"ok":true}', None),
        ]
        for behaviour, status, data, ctype in cases:
            with self.subTest(behaviour):
                control(self.port, "POST", "behaviour",
                        dict(behaviour, path="/api/rules", times=1))
                reply = signed_call(self.port, "GET", "/api/rules")
                self.assertEqual(reply.status, status)
                if data is not None:
                    self.assertEqual(reply.data, data)
                if ctype is not None:
                    self.assertEqual(reply.headers.get("content-type"), ctype)
                # times=1: the next request is served normally again
                self.assertEqual(signed_call(self.port, "GET", "/api/rules").status,
                                 200)

    def test_behaviour_applies_to_unsigned_and_base_path_requests(self):
        control(self.port, "POST", "behaviour",
                {"path": "/api/health", "method": "GET",
                 "json": {"ok": "true"}})
        for target in ("/api/health", "/gw/api/health"):
            with self.subTest(target=target):
                self.assertEqual(call(self.port, "GET", target).json(),
                                 {"ok": "true"})

    def test_behaviour_extra_headers(self):
        control(self.port, "POST", "behaviour",
                {"path": "/api/me", "headers": {"Set-Cookie": "sid=1; Path=/"}})
        reply = signed_call(self.port, "GET", "/api/me")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.headers["set-cookie"], "sid=1; Path=/")

    def test_delay(self):
        control(self.port, "POST", "behaviour",
                {"path": "/api/me", "delay_ms": 400, "times": 1})
        with self.assertRaises(socket.timeout):
            call(self.port, "GET", "/api/me", signed_headers("GET", "/api/me"),
                 timeout=0.1)
        control(self.port, "POST", "behaviour",
                {"path": "/api/me", "delay_ms": 100, "times": 1})
        self.assertEqual(signed_call(self.port, "GET", "/api/me").status, 200)

    def test_dead_route_holds_until_reset(self):
        control(self.port, "POST", "behaviour", {"path": "/api/me", "dead": True})
        with self.assertRaises(socket.timeout):
            call(self.port, "GET", "/api/me", signed_headers("GET", "/api/me"),
                 timeout=0.3)
        # Other routes keep answering while the request is held.
        self.assertEqual(call(self.port, "GET", "/api/health").status, 200)
        logged = [r["raw_path"] for r in control(self.port, "GET", "requests").json()]
        self.assertIn("/api/me", logged)
        control(self.port, "POST", "reset")
        self.assertEqual(signed_call(self.port, "GET", "/api/me").status, 200)

    def test_drop_closes_without_answer(self):
        control(self.port, "POST", "behaviour", {"path": "/api/me", "drop": True})
        with self.assertRaises(http.client.RemoteDisconnected):
            signed_call(self.port, "GET", "/api/me")

    def test_bad_behaviour_is_refused(self):
        reply = control(self.port, "POST", "behaviour", {"path": "/api/me",
                                                         "stauts": 500})
        self.assertEqual(reply.status, 400)

    # -- request log

    def test_request_log(self):
        control(self.port, "DELETE", "requests")
        signed_call(self.port, "POST", "/gw/api/evaluate?q=1", {"bid": 1, "ask": 2})
        call(self.port, "GET", "/api/me")
        log = control(self.port, "GET", "requests").json()
        self.assertEqual(len(log), 2)
        first, second = log
        self.assertEqual((first["method"], first["raw_path"], first["body"]),
                         ("POST", "/gw/api/evaluate?q=1", '{"bid":1,"ask":2}'))
        self.assertEqual(first["headers"]["x-zarn-key-id"], KEY_ID)
        self.assertEqual(first["headers"]["content-type"], "application/json")
        self.assertIs(first["verified"], True)
        self.assertIs(second["verified"], False)
        self.assertIsInstance(first["time"], float)
        control(self.port, "DELETE", "requests")
        self.assertEqual(control(self.port, "GET", "requests").json(), [])

    # -- CORS

    def test_cors_preflight_and_answer_headers(self):
        control(self.port, "POST", "behaviour",
                {"path": "/api/me", "status": 500, "times": 1})
        preflight = call(self.port, "OPTIONS", "/api/me", {
            "Origin": "http://127.0.0.1:9",
            "Access-Control-Request-Method": "GET",
            "Access-Control-Request-Headers": "x-zarn-auth,x-zarn-key-id,x-zarn-ts"})
        self.assertEqual(preflight.status, 204)
        self.assertEqual(preflight.headers["access-control-allow-origin"],
                         "http://127.0.0.1:9")
        allowed = preflight.headers["access-control-allow-headers"]
        for name in ("content-type", "x-zarn-ts", "x-zarn-auth", "x-zarn-key-id"):
            self.assertIn(name, allowed)
        self.assertIn("PUT", preflight.headers["access-control-allow-methods"])
        # The preflight did not use up the override meant for the GET.
        reply = call(self.port, "GET", "/api/me",
                     dict(signed_headers("GET", "/api/me"), Origin="http://a"))
        self.assertEqual(reply.status, 500)
        self.assertEqual(reply.headers["access-control-allow-origin"], "http://a")


class ServerAsModule(unittest.TestCase):
    def test_module_api_and_stop_with_a_held_request(self):
        sys.dont_write_bytecode = True  # keep the source tree clean
        sys.path.insert(0, HERE)
        try:
            import fake_operator
        finally:
            sys.path.remove(HERE)
        key = {"id": "zak_mod", "secret": "0f" * 32, "tier": "basic",
               "strategies": ""}
        srv = fake_operator.start_fake_operator(keys=[key])
        self.assertEqual(srv.url, f"http://127.0.0.1:{srv.port}")
        reply = signed_call(srv.port, "GET", "/api/entitlement/grid_v2",
                            key_id="zak_mod", secret="0f" * 32)
        self.assertIs(reply.json()["allowed"], False)
        self.assertEqual(signed_call(srv.port, "GET", "/api/me").json(),
                         {"error": "unknown key"})
        srv.set_behaviour(path="/api/rules", dead=True)
        outcome = []

        def held_request():
            try:
                call(srv.port, "GET", "/api/rules", timeout=30)
                outcome.append("answered")
            except (OSError, http.client.HTTPException):
                outcome.append("closed")

        held = threading.Thread(target=held_request)
        held.start()
        while not any(r["raw_path"] == "/api/rules" for r in srv.requests()):
            time.sleep(0.01)
        stopper = threading.Thread(target=srv.stop)
        stopper.start()
        stopper.join(10)
        self.assertFalse(stopper.is_alive(), "stop() hung on a held request")
        held.join(10)
        self.assertEqual(outcome, ["closed"])


class ServerSignals(unittest.TestCase):
    def test_sigterm_exits_cleanly_with_a_held_request(self):
        proc, port = start_cli()
        try:
            control(port, "POST", "behaviour", {"dead": True, "path": "/api/*"})
            with self.assertRaises(socket.timeout):
                call(port, "GET", "/api/health", timeout=0.2)
            proc.send_signal(signal.SIGTERM)
            proc.communicate(timeout=10)
            self.assertEqual(proc.returncode, 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def test_bad_keys_file_is_reported(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
            json.dump([{"id": "k", "secret": "xyz"}], f)
            f.flush()
            done = subprocess.run([sys.executable, SERVER, "--keys", f.name],
                                  capture_output=True, text=True, timeout=10)
        self.assertEqual(done.returncode, 2)
        self.assertIn("secret must be hex", done.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=1)
