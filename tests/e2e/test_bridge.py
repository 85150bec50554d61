"""The script bridge in the real window: grants, refusals, the key, the URL scopes."""
import http.server
import os
import stat
import tempfile
import threading
import unittest

from harness import E2ETestCase, read_text, wait_until

def call(app, operation, args=None):
    return app.async_script(
        "const r = await window.__zarnBridge.invoke(arguments[0], arguments[1] || {}).then("
        "v => ({ok: v === undefined ? null : v}), e => ({err: e, plain: typeof e === 'string'})); return r;",
        operation, args or {})


class BridgeTest(E2ETestCase):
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
        self.assertEqual(malformed, {"err": "malformed bridge call"})
        answered = app.async_script("""
            const h = window.webkit.messageHandlers.zarnBridge;
            const p = h.postMessage(JSON.stringify({key: 'f00d', operation: 'app.name', args: {}}));
            const none = new Promise(r => setTimeout(() => r('no answer'), 1500));
            return await Promise.race([p.then(() => 'answered'), none]);""")
        self.assertEqual(answered, "no answer")
        app.driver_log.flush()
        wait_until(lambda: "wrong key" in read_text(app.driver_log.name), message="the line on standard error")

    def test_document_of_another_origin_is_refused(self):
        class Page(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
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
        app = self.start_app()
        app.driver.get(f"http://127.0.0.1:{server.server_address[1]}/")
        wait_until(lambda: app.script("return document.title") == "elsewhere", message="the other page")
        for operation in ("app.name", "http.fetch", "store.load"):
            self.assertEqual(call(app, operation, {"path": "x", "method": "GET", "url": "https://a/"}),
                             {"err": f"Command {operation} not allowed by ACL", "plain": True})

    def test_http_scope_and_refusals(self):
        app = self.start_app()
        cases = [
            ({"method": "GET", "url": "ftp://example.com/"}, "scheme ftp not supported"),
            ({"method": "GET", "url": "file:///etc/passwd"}, "scheme file not supported"),
            ({"method": "GET", "url": "https://example.com/", "danger": {"acceptInvalidCerts": True}},
             "dangerous settings used but are not enabled"),
            ({"method": "GE T", "url": "https://example.com/"}, "invalid HTTP method"),
            ({"method": "GET", "url": "https://example.com/", "headers": [["bad name", "x"]]}, "invalid HTTP header name"),
            ({"method": "GET", "url": "https://example.com/", "headers": [["x-a", "a\nb"]]}, "failed to parse header value"),
        ]
        for args, text in cases:
            self.assertEqual(call(app, "http.fetch", args), {"err": text, "plain": True}, args)
        for url in ("https://example.com/", "https://example.com:443/x?q#f", "http://u:p@example.com/",
                    "https://example.com:8090/api/me"):
            result = call(app, "http.fetch", {"method": "GET", "url": url})
            self.assertIsInstance(result.get("ok"), int, url)
            call(app, "resources.close", {"rid": result["ok"]})

    def test_opener_scope(self):
        bin_dir = tempfile.mkdtemp(prefix="zarn-launchers-")
        record = os.path.join(bin_dir, "opened")
        launcher = os.path.join(bin_dir, "xdg-open")
        with open(launcher, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
        os.chmod(launcher, stat.S_IRWXU)
        app = self.start_app({"PATH": bin_dir + os.pathsep + os.environ.get("PATH", "")})
        for url in ("https://example.com/signup", "mailto:a@example.com", "tel:+123"):
            self.assertEqual(call(app, "opener.openUrl", {"url": url}), {"ok": None}, url)
        for url, text in (("HTTP://example.com/", "Not allowed to open url HTTP://example.com/"),
                          ("file:///etc/passwd", "Not allowed to open url file:///etc/passwd")):
            self.assertEqual(call(app, "opener.openUrl", {"url": url}), {"err": text, "plain": True})
        self.assertEqual(call(app, "opener.openUrl", {"url": "https://example.com/", "with": "firefox"}),
                         {"err": "Not allowed to open url https://example.com/ with firefox", "plain": True})
        opened = wait_until(lambda: os.path.exists(record) and read_text(record).split("\n")[:3], message="launcher")
        self.assertEqual(opened, ["https://example.com/signup", "mailto:a@example.com", "tel:+123"])


if __name__ == "__main__":
    unittest.main()
