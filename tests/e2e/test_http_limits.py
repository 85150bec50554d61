"""The native HTTP service's limits in the real window: a body that never ends."""
import http.server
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


if __name__ == "__main__":
    unittest.main()
