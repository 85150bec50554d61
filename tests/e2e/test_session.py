"""Signing in and out in the real window: the store file, the keyring, restarts."""
import os
import stat
import subprocess
import unittest

from harness import (BareSessionBus, E2ETestCase, lookup_secret, read_text, screen, secret_items, sign_in,
                     start_operator, toasts, wait_until, watch_page, watched)

import fake_operator

SECRET = fake_operator.DEFAULT_SECRET


class SessionTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        subprocess.run(["secret-tool", "clear", "xdg:schema", "com.zarn.client.Secret"], capture_output=True)
        self.server = start_operator()
        self.addCleanup(self.server.stop)

    def signed_in_app(self):
        app = self.start_app()
        wait_until(lambda: screen(app) == "signin", message="sign-in screen")
        sign_in(app, self.server.url, "zak_test", SECRET)
        wait_until(lambda: screen(app) == "shell", message="the shell")
        return app

    def test_sign_in_checks_input_then_survives_restart_and_signs_out(self):
        app = self.start_app()
        wait_until(lambda: screen(app) == "signin", message="sign-in screen on a fresh start")

        sign_in(app, "   ", "zak_test", SECRET)
        wait_until(lambda: "required" in toasts(app), message="the required toast")
        sign_in(app, self.server.url, "zak_test", "abc")
        wait_until(lambda: "Sign-in failed: secret format" in toasts(app), message="the secret format toast")
        self.assertEqual(self.server.requests(), [], "nothing was sent for bad input")

        sign_in(app, self.server.url + "/", "zak_test", SECRET.upper())
        wait_until(lambda: screen(app) == "shell", message="the shell")
        self.assertEqual(app.script("return document.querySelector('.tabbar button.on').dataset.tab"), "home")
        self.assertEqual(read_text(self.profile.store_file), '{\n  "session.v1": {\n    "endpoint": "%s/",\n    "keyId": "zak_test"\n  }\n}'
                         % self.server.url)
        self.assertEqual(lookup_secret(self.server.url + "/", "zak_test"), SECRET.upper())
        self.assertEqual(secret_items(), [SECRET.upper()])
        self.stop_app(app)

        # The secret rests only in the keyring: no file of the program holds it.
        grep = subprocess.run(["grep", "-rli", SECRET, self.profile.data, self.profile.cache, self.profile.config],
                              capture_output=True, text=True)
        self.assertEqual(grep.stdout, "", "files holding the secret")

        app = self.start_app()
        wait_until(lambda: screen(app) == "shell", message="straight to the shell after a restart")
        app.driver.find_element("css selector", ".tabbar button[data-tab='me']").click()
        wait_until(lambda: app.script("return !!document.getElementById('m-signout')"), message="profile view")
        app.driver.find_element("id", "m-signout").click()
        wait_until(lambda: app.driver.switch_to.alert, message="the confirmation dialog")
        app.driver.switch_to.alert.accept()
        wait_until(lambda: screen(app) == "signin", message="signed out")
        wait_until(lambda: read_text(self.profile.store_file) == "{}", message="the emptied store file")
        self.assertEqual(secret_items(), [])
        self.assertEqual(app.script("return document.getElementById('f-endpoint').value"), self.server.url + "/")

    def test_unreachable_server_at_start_keeps_the_session(self):
        self.stop_app(self.signed_in_app())
        self.server.set_behaviour({"path": "/api/me", "status": 503, "json": {"error": "maintenance"}})

        app = self.start_app()
        wait_until(lambda: screen(app) == "signin", message="sign-in screen")
        wait_until(lambda: any("Sign-in failed: http_503: maintenance" == t for t in toasts(app)),
                   message="the reason toast")
        fields = app.script("return ['f-endpoint','f-key','f-sec'].map(id => document.getElementById(id).value)")
        self.assertEqual(fields, [self.server.url, "zak_test", SECRET])
        self.assertEqual(secret_items(), [SECRET])
        self.assertIn("session.v1", read_text(self.profile.store_file))

        self.server.clear_behaviours()
        app.driver.find_element("id", "signin").click()  # one click retries
        wait_until(lambda: screen(app) == "shell", message="the shell after retrying")
        self.stop_app(app)

        # Down again at the next start, then up at the one after: no typing needed.
        self.server.set_behaviour({"path": "/api/me", "drop": True})
        app = self.start_app()
        wait_until(lambda: "Sign-in failed: network" in toasts(app), message="the network toast")
        self.stop_app(app)
        self.server.clear_behaviours()
        app = self.start_app()
        wait_until(lambda: screen(app) == "shell", message="the shell at the next start")

    def refused_start(self):
        """Signed in, then started again while the server refuses the key: (app, record, items)."""
        self.stop_app(self.signed_in_app())
        record = read_text(self.profile.store_file)
        items = secret_items()
        self.server.set_keys([dict(fake_operator.DEFAULT_KEY, revoked=True)])
        app = self.start_app()
        wait_until(lambda: screen(app) == "signin", message="sign-in screen")
        wait_until(lambda: any(t.startswith("Sign-in failed: ") for t in toasts(app)), message="the reason")
        return app, record, items

    def test_refused_key_at_start_keeps_the_session_and_the_keyring_item(self):
        # The server cannot say why it refuses a signature: a revoked key and a client clock that
        # is off look alike, and the secret may exist nowhere else.
        app, record, items = self.refused_start()
        self.assertEqual(app.script("return document.getElementById('f-sec').value"), fake_operator.DEFAULT_SECRET)
        self.stop_app(app)
        self.assertEqual(read_text(self.profile.store_file), record)
        self.assertEqual(secret_items(), items)

    def test_retry_that_the_store_cannot_take_keeps_the_earlier_session(self):
        # After a refused start the sign-in screen comes up filled in; the retry passes the server
        # but its record cannot be written. Undoing that sign-in must not take the kept secret.
        app, record, items = self.refused_start()
        self.server.set_keys([fake_operator.DEFAULT_KEY])
        os.remove(self.profile.store_file)
        os.makedirs(os.path.join(self.profile.store_file, "in-the-way"))  # see the sign-out test below

        app.driver.find_element("id", "signin").click()
        wait_until(lambda: "Sign-in failed: Is a directory (os error 21)" in toasts(app), message="the write failure")
        self.assertEqual(screen(app), "signin")
        self.assertEqual(secret_items(), items, "the kept secret is still in the keyring")
        # The exit write puts back the record the store held before the retry.
        subprocess.run(["rm", "-r", self.profile.store_file], check=True)
        self.stop_app(app)
        self.assertEqual(read_text(self.profile.store_file), record)
        self.assertEqual(secret_items(), items)

    def bare_bus(self):
        bus = BareSessionBus()
        self.addCleanup(bus.stop)
        return bus

    def files_holding_the_secret(self):
        """Every file of this profile's home, data, cache and config directories holding the secret."""
        grep = subprocess.run(["grep", "-rli", SECRET, self.profile.home, self.profile.data, self.profile.cache,
                               self.profile.config], capture_output=True, text=True)
        return grep.stdout.split()

    def test_record_of_an_earlier_version_is_migrated_to_the_keyring(self):
        # The secret in this record was shown once, when the key was issued: it may be the only copy,
        # so it leaves the file only once the keyring holds it.
        old_record = ('{\n  "session.v1": {\n    "endpoint": "%s",\n    "keyId": "zak_test",\n    "secretHex": "%s"\n  }\n}'
                      % (self.server.url, SECRET)).encode()
        os.makedirs(os.path.dirname(self.profile.store_file))
        with open(self.profile.store_file, "wb") as f:
            f.write(old_record)

        # First start on a desktop without a Secret Service: signed in from the old record, file untouched.
        app = self.start_app(self.bare_bus().env)
        wait_until(lambda: screen(app) == "shell", message="the shell with the old record's secret")
        with open(self.profile.store_file, "rb") as f:
            self.assertEqual(f.read(), old_record)
        self.stop_app(app)
        with open(self.profile.store_file, "rb") as f:
            self.assertEqual(f.read(), old_record, "the exit write keeps the secret too")
        self.assertEqual(secret_items(), [])

        # The next start with a working keyring migrates.
        app = self.start_app()
        wait_until(lambda: screen(app) == "shell", message="the shell with the migrated session")
        wait_until(lambda: "secretHex" not in read_text(self.profile.store_file), message="the rewritten record")
        self.assertEqual(read_text(self.profile.store_file),
                         '{\n  "session.v1": {\n    "endpoint": "%s",\n    "keyId": "zak_test"\n  }\n}' % self.server.url)
        self.assertEqual(lookup_secret(self.server.url, "zak_test"), SECRET)

    def test_sign_in_without_a_keyring_says_the_secret_was_not_kept(self):
        app = self.start_app(self.bare_bus().env)
        wait_until(lambda: screen(app) == "signin", message="sign-in screen")
        app.driver.find_element("id", "lang-btn").click()
        app.driver.find_elements("css selector", ".lang-menu button")[1].click()
        wait_until(lambda: app.script("return document.documentElement.lang") == "zh", message="Chinese")
        watch_page(app)

        sign_in(app, self.server.url, "zak_test", SECRET)
        wait_until(lambda: screen(app) == "shell", message="signed in all the same")
        warning = ["无法将 Secret 保存到系统钥匙环,下次启动时需要重新输入。", "err"]
        wait_until(lambda: warning in watched(app)["toasts"], message="the keyring warning in Chinese")
        self.assertEqual(watched(app), {"toasts": [warning], "rejections": []})
        self.stop_app(app)

        self.assertEqual(read_text(self.profile.store_file),
                         '{\n  "session.v1": {\n    "endpoint": "%s",\n    "keyId": "zak_test"\n  }\n}' % self.server.url)
        self.assertEqual(self.files_holding_the_secret(), [])
        self.assertEqual(secret_items(), [])

    def test_sign_out_that_cannot_write_the_store_still_signs_out_and_says_why(self):
        app = self.signed_in_app()
        app.driver.find_element("css selector", ".tabbar button[data-tab='me']").click()
        wait_until(lambda: app.script("return !!document.getElementById('m-signout')"), message="profile view")
        # A directory where the store file was: the store writes a temporary file and renames it over the
        # old one, and rename(2) refuses to put a file over a directory (EISDIR) for root as for anyone,
        # where file modes alone would not stop a test running as root.
        os.remove(self.profile.store_file)
        os.makedirs(os.path.join(self.profile.store_file, "in-the-way"))
        watch_page(app)

        app.driver.find_element("id", "m-signout").click()
        wait_until(lambda: app.driver.switch_to.alert, message="the confirmation dialog")
        app.driver.switch_to.alert.accept()
        wait_until(lambda: screen(app) == "signin", message="the sign-in screen")
        wait_until(lambda: watched(app)["toasts"], message="the failure toast")
        self.assertEqual(watched(app), {"toasts": [["Is a directory (os error 21)", "err"]], "rejections": []})
        self.assertEqual(secret_items(), [], "the keyring item went before the write failed")
        self.assertTrue(os.path.isdir(self.profile.store_file))

    def test_cookies_persist_across_restarts(self):
        def mode():
            return stat.S_IMODE(os.stat(self.profile.cookie_file).st_mode)

        self.server.set_behaviour({"path": "/api/me", "headers": {"Set-Cookie": "sid=abc123; Path=/; Max-Age=3600"}})
        app = self.signed_in_app()
        self.assertEqual(mode(), 0o600, "created private")
        wait_until(lambda: "sid=abc123" in read_text(self.profile.cookie_file), message="the rewritten cookie file")
        self.assertEqual(mode(), 0o600, "rewritten private")
        self.stop_app(app)
        self.assertIn('"raw_cookie":"sid=abc123; Path=/;', read_text(self.profile.cookie_file))
        self.assertEqual(mode(), 0o600, "written private at exit")
        # A file that an earlier version left readable by others is closed at the next start.
        os.chmod(self.profile.cookie_file, 0o644)
        self.server.clear_behaviours()
        self.server.clear_requests()
        app = self.start_app()
        self.assertEqual(mode(), 0o600, "made private at start")
        wait_until(lambda: screen(app) == "shell", message="the shell")
        me = [r for r in self.server.requests() if r["path"] == "/api/me"]
        self.assertEqual(me[0]["headers"].get("cookie"), "sid=abc123")

    def test_language_switch_rebuilds_once_and_survives_restart(self):
        app = self.signed_in_app()
        wait_until(lambda: any(r["path"] == "/api/health" for r in self.server.requests()), message="health check")
        self.server.clear_requests()
        app.driver.find_element("id", "lang-btn").click()
        rows = app.script("return [...document.querySelectorAll('.lang-menu button')].map(b => b.textContent)")
        self.assertEqual(len(rows), 6)
        self.assertTrue(all("partial" in r for r in rows[2:]) and not any("partial" in r for r in rows[:2]))
        app.driver.find_elements("css selector", ".lang-menu button")[1].click()
        wait_until(lambda: app.script("return document.documentElement.lang") == "zh", message="Chinese")
        self.assertFalse(app.script("return !!document.querySelector('.lang-menu')"), "menu closed")
        wait_until(lambda: len(self.server.requests()) >= 1, message="the rebuilt view's request")
        app.script("return new Promise(r => setTimeout(r, 500))")
        health = [r for r in self.server.requests() if r["path"] == "/api/health"]
        self.assertEqual(len(health), 1, "the current tab was rebuilt exactly once")
        self.assertEqual(app.script("return document.querySelector('.tabbar button.on .lbl').textContent"), "首页")
        app.screenshot("shell-zh")
        self.stop_app(app)

        app = self.start_app()
        wait_until(lambda: screen(app) == "shell", message="the shell")
        self.assertEqual(app.script("return document.documentElement.lang"), "zh")


if __name__ == "__main__":
    unittest.main()
