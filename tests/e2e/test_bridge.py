"""The script bridge in the real window: grants, refusals, the key, the URL scopes."""
import contextlib
import http.server
import json
import os
import subprocess
import threading
import time
import unittest

from harness import App, E2ETestCase, read_text, recording_launcher, wait_until

def call(app, operation, args=None):
    return app.async_script(
        "const r = await window.__zarnBridge.invoke(arguments[0], arguments[1] || {}).then("
        "v => ({ok: v === undefined ? null : v}), e => ({err: e, plain: typeof e === 'string'})); return r;",
        operation, args or {})


class BridgeTest(E2ETestCase):
    def test_the_document_the_program_opens_holds_the_bridge(self):
        app = App(self.profile)  # no navigation by the driver: the window's own first document
        self.apps.append(app)
        wait_until(lambda: app.script("return document.readyState") == "complete", message="start document")
        self.assertEqual(app.script("return [location.href, typeof window.__zarnBridge]"),
                         ["zarn://localhost/", "object"])
        self.assertEqual(call(app, "app.name"), {"ok": "Zarn"})

    def test_granted_operations_succeed_and_others_are_refused(self):
        app = self.start_app()
        self.assertEqual(call(app, "app.name"), {"ok": "Zarn"})
        self.assertEqual(call(app, "app.version"), {"ok": "0.1.0"})
        for operation in ("window.setTitle", "nobody.knows", "opener.openPath", "webview.print"):
            self.assertEqual(call(app, operation),
                             {"err": f"Command {operation} not allowed by ACL", "plain": True}, operation)

    def test_calls_without_or_with_another_key(self):
        app = self.start_app()
        malformed = app.async_script("""
            const h = window.webkit.messageHandlers.zarnBridge;
            return await h.postMessage(JSON.stringify({operation: 'app.name'}));""")
        # The host answers with the JSON text of the reply.
        self.assertEqual(json.loads(malformed), {"err": "malformed bridge call"})
        # The host sends nothing back: the engine settles the released call with no value at all,
        # neither a result nor a refusal.
        answered = app.async_script("""
            const h = window.webkit.messageHandlers.zarnBridge;
            const p = h.postMessage(JSON.stringify({key: 'f00d', operation: 'app.name', args: {}}));
            return await p.then(v => v === undefined ? 'nothing' : v, e => 'rejected: ' + e);""")
        self.assertEqual(answered, "nothing")
        app.driver_log.flush()
        wait_until(lambda: "wrong key" in read_text(app.driver_log.name), message="the line on standard error")

    def test_the_window_never_leaves_the_app_documents(self):
        seen = []

        class Page(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append(self.path)
                body = b"<!doctype html><title>elsewhere</title><p>elsewhere"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        foreign = f"http://127.0.0.1:{server.server_address[1]}/"
        bin_dir, record = recording_launcher()
        app = self.start_app({"PATH": bin_dir + os.pathsep + os.environ.get("PATH", "")})

        # A script navigation to a web address goes to the desktop's browser; the window stays.
        app.script("location.href = arguments[0]", foreign + "script")
        opened = wait_until(lambda: os.path.exists(record) and read_text(record).split(), message="the opener")
        self.assertEqual(opened, [foreign + "script"])
        # Addresses of any other kind are dropped without a word.
        # So are the app's own addresses without a path: the host's scripts would be missing there.
        for target in ("file:///etc/passwd", "data:text/html,<title>elsewhere</title>", "about:blank",
                       "zarn://localhost.evil/", "zarn://localhost", "zarn://localhost?x=1", "zarn://localhost#y"):
            app.script("location.href = arguments[0]", target)
        # Through the driver as well: the load is refused before any request is made. The driver
        # waits for a load that never comes, so it is given a short while only.
        app.driver.set_page_load_timeout(3)
        with contextlib.suppress(Exception):
            app.driver.get(foreign + "driver")
        time.sleep(1)
        self.assertEqual(seen, [])
        self.assertEqual(app.script("return location.href"), "zarn://localhost/")
        self.assertEqual(app.script("return document.title"), "Zarn")
        self.assertEqual(call(app, "app.name"), {"ok": "Zarn"})
        self.assertEqual(read_text(record).split(), [foreign + "script", foreign + "driver"])

    def test_bridge_input_limits(self):
        app = self.start_app()
        post = "return await window.webkit.messageHandlers.zarnBridge.postMessage(arguments[0]);"
        oversized = '{"key":"x","operation":"app.name","args":{"v":"' + "x" * (1024 * 1024) + '"}}'
        self.assertEqual(json.loads(app.async_script(post, oversized)), {"err": "malformed bridge call"})
        # As deep as the store reads back is fine; one level more is refused before it is read.
        deep = "const d = (n) => n === 1 ? {} : {v: d(n - 1)}; return await window.__zarnBridge.invoke(" \
               "'app.name', d(arguments[0])).then(v => ({ok: v}), e => ({err: e}));"
        self.assertEqual(app.async_script(deep, 512), {"ok": "Zarn"})
        self.assertEqual(app.async_script(deep, 513), {"err": "malformed bridge call"})

    def test_a_burst_of_wrong_keys_writes_few_lines(self):
        app = self.start_app()
        # Every reply is released as its call arrives (nothing is held), and none carries anything.
        settled = app.async_script("""
            const h = window.webkit.messageHandlers.zarnBridge;
            const calls = [];
            for (let i = 0; i < 2000; i++)
              calls.push(h.postMessage(JSON.stringify({key: 'f00d' + i, operation: 'app.name', args: {}})));
            const values = await Promise.all(calls);
            return values.filter(v => v !== undefined).length;""")
        self.assertEqual(settled, 0)
        app.driver_log.flush()
        lines = wait_until(lambda: [l for l in read_text(app.driver_log.name).splitlines() if "wrong key" in l],
                           message="the line on standard error")
        self.assertLessEqual(len(lines), 3, lines)
        self.assertEqual(call(app, "app.name"), {"ok": "Zarn"})

    def test_documents_read_no_clipboard_on_their_own(self):
        # xclip stays behind to serve the selection: it must not hold the test's output open.
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input="zak_on_the_clipboard", text=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10, check=True)
        app = self.start_app()
        read = app.async_script("""
            const pasted = document.execCommand('paste');
            const text = await navigator.clipboard.readText().then(t => t, e => 'refused');
            return {pasted, text};""")
        self.assertNotEqual(read["text"], "zak_on_the_clipboard")
        self.assertFalse(read["pasted"])

    def test_http_scope_and_refusals(self):
        app = self.start_app()
        cases = [
            ({"method": "GET", "url": "ftp://example.com/"}, "scheme ftp not supported"),
            ({"method": "GET", "url": "file:///etc/passwd"}, "scheme file not supported"),
            ({"method": "GET", "url": "https://example.com/", "danger": {"acceptInvalidCerts": True}},
             "dangerous settings used but are not enabled"),
            # Refused whatever they hold: not an object, members of the wrong type, nothing set.
            ({"method": "GET", "url": "https://example.com/", "danger": True},
             "dangerous settings used but are not enabled"),
            ({"method": "GET", "url": "https://example.com/", "danger": "yes"},
             "dangerous settings used but are not enabled"),
            ({"method": "GET", "url": "https://example.com/", "danger": {"acceptInvalidCerts": "x"}},
             "dangerous settings used but are not enabled"),
            ({"method": "GET", "url": "https://example.com/", "danger": {}},
             "dangerous settings used but are not enabled"),
            ({"method": "GET", "url": "https://example.com/",
              "danger": {"acceptInvalidCerts": False, "acceptInvalidHostnames": False}},
             "dangerous settings used but are not enabled"),
            ({"method": "GE T", "url": "https://example.com/"}, "invalid HTTP method"),
            ({"method": "GET", "url": "https://example.com/", "headers": [["bad name", "x"]]}, "invalid HTTP header name"),
            ({"method": "GET", "url": "https://example.com/", "headers": [["x-a", "a\nb"]]}, "failed to parse header value"),
        ]
        for args, text in cases:
            self.assertEqual(call(app, "http.fetch", args), {"err": text, "plain": True}, args)
        accepted = [{"url": url} for url in ("https://example.com/", "https://example.com:443/x?q#f",
                                             "http://u:p@example.com/", "https://example.com:8090/api/me")]
        accepted.append({"url": "https://example.com/", "danger": None})  # null counts as absent
        for args in accepted:
            result = call(app, "http.fetch", {"method": "GET", **args})
            self.assertIsInstance(result.get("ok"), int, args)
            call(app, "resources.close", {"rid": result["ok"]})

    def test_http_settings_past_the_transports_range_are_cut_not_wrapped(self):
        # 2^32 redirections once wrapped to none; a connect limit past curl's range failed the send.
        class Redirecting(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(302 if self.path == "/start" else 200)
                self.send_header("Location", "/end")
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Redirecting)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        app = self.start_app()
        url = f"http://127.0.0.1:{server.server_address[1]}/start"
        for settings in ({"maxRedirections": 2 ** 32}, {"maxRedirections": 2 ** 64 - 1}, {"connectTimeout": 2 ** 63}):
            rid = call(app, "http.fetch", {"method": "GET", "url": url, **settings})["ok"]
            head = call(app, "http.fetchSend", {"rid": rid})
            self.assertIn("ok", head, settings)
            self.assertEqual((head["ok"]["status"], head["ok"]["url"]), (200, url.replace("/start", "/end")), settings)
            call(app, "http.fetchCancelBody", {"rid": head["ok"]["rid"]})

    def test_opener_scope(self):
        bin_dir, record = recording_launcher()
        app = self.start_app({"PATH": bin_dir + os.pathsep + os.environ.get("PATH", "")})
        for url in ("https://example.com/signup", "mailto:a@example.com", "tel:+123"):
            self.assertEqual(call(app, "opener.openUrl", {"url": url}), {"ok": None}, url)
        for url, text in (("HTTP://example.com/", "Not allowed to open url HTTP://example.com/"),
                          ("file:///etc/passwd", "Not allowed to open url file:///etc/passwd")):
            self.assertEqual(call(app, "opener.openUrl", {"url": url}), {"err": text, "plain": True})
        self.assertEqual(call(app, "opener.openUrl", {"url": "https://example.com/", "with": "firefox"}),
                         {"err": "Not allowed to open url https://example.com/ with firefox", "plain": True})
        # A file is shown in its folder, never opened: the folder is what the launcher gets.
        self.assertEqual(call(app, "opener.revealItemInDir", {"path": "/etc/passwd"}), {"ok": None})
        self.assertEqual(call(app, "opener.revealItemInDir", {"path": "/etc"}), {"ok": None})
        # A launcher's argument ends at a NUL, so such a text is never handed on.
        for operation, args, text in (
                ("opener.openUrl", {"url": "https://example.com/\0/x"}, "Not allowed to open url https://example.com/\0/x"),
                ("opener.revealItemInDir", {"path": "/etc/passwd\0/x"}, "path does not exist: /etc/passwd\0/x"),
                ("opener.revealItemInDir", {"path": "etc/passwd"}, "path does not exist: etc/passwd")):
            self.assertEqual(call(app, operation, args), {"err": text, "plain": True}, args)
        # The launchers run side by side, so the record grows a line at a time, in any order.
        opened = wait_until(lambda: os.path.exists(record) and len(read_text(record).split()) >= 5 and
                            read_text(record).split(), message="five launches")
        self.assertEqual(sorted(opened), ["/etc", "/etc/", "https://example.com/signup", "mailto:a@example.com",
                                          "tel:+123"])


if __name__ == "__main__":
    unittest.main()
