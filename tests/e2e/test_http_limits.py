"""The native HTTP service in the real window: a body that never ends, TLS keys never logged."""
import http.server
import os
import ssl
import threading
import unittest

from harness import E2ETestCase, screen, sign_in, toasts, wait_until

import fake_operator

MiB = 1024 * 1024


class EndlessBody(http.server.BaseHTTPRequestHandler):
    """Answers every request with a body that ends only when the client goes away."""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.end_headers()
        chunk = b" " * (64 * 1024)
        sent = 0
        try:
            while True:
                self.wfile.write(chunk)
                sent += len(chunk)
        except OSError:
            self.server.cut_after.append(sent)

    def log_message(self, *args):
        pass


class HttpLimitsTest(E2ETestCase):
    def test_endless_body_is_cut_off_and_reported_as_network(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), EndlessBody)
        server.cut_after = []
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)

        app = self.start_app()
        wait_until(lambda: screen(app) == "signin", message="sign-in screen")
        app.script("window.__beforeSignIn = true")
        sign_in(app, f"http://127.0.0.1:{server.server_address[1]}", "zak_test", fake_operator.DEFAULT_SECRET)
        wait_until(lambda: "Sign-in failed: network" in toasts(app), message="the network toast")
        # The host let go of the exchange: the server's writes failed once the reader stopped.
        cut_after = wait_until(lambda: server.cut_after, message="the connection to close")
        self.assertGreater(cut_after[0], 16 * MiB, "the body was read up to the cap")
        self.assertEqual(screen(app), "signin")
        self.assertTrue(app.script("return window.__beforeSignIn === true"), "the same document, not reloaded")


    def test_tls_session_keys_are_never_written_to_the_key_log_file(self):
        # SSLKEYLOGFILE makes TLS libraries write every session's keys to a file; whoever reads it
        # could read the uploads in captured traffic. The program keeps it from its own libraries.
        ca_dir = os.environ.get("ZARN_TEST_CA_DIR")
        if not ca_dir:
            self.skipTest("ZARN_TEST_CA_DIR is not set: the build trusts no test authority")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(ca_dir, "server.pem"), os.path.join(ca_dir, "server.key"))
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), EmptyJson)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)

        key_log = os.path.join(self.profile.root, "keys.log")
        app = self.start_app({"SSLKEYLOGFILE": key_log})
        status = app.async_script("""
            const bridge = window.__zarnBridge;
            const rid = await bridge.invoke('http.fetch', {method: 'GET', url: arguments[0], headers: []});
            return (await bridge.invoke('http.fetchSend', {rid})).status;""",
                                  f"https://localhost:{server.server_address[1]}/api/health")
        self.assertEqual(status, 200, "the exchange went over TLS")
        self.assertFalse(os.path.exists(key_log), "no key log written")


class EmptyJson(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    unittest.main()
