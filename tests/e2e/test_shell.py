"""The shell inside the host: every tab in both languages, the opener, the clipboard."""
import os
import stat
import subprocess
import tempfile
import unittest

from harness import E2ETestCase, read_text, screen, sign_in, start_operator, toasts, wait_until

import fake_operator


def stub_launcher_dir(name="xdg-open"):
    """A directory holding one launcher that records the address it was given."""
    bin_dir = tempfile.mkdtemp(prefix="zarn-launchers-")
    record = os.path.join(bin_dir, "opened")
    path = os.path.join(bin_dir, name)
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{record}"\n')
    os.chmod(path, stat.S_IRWXU)
    return bin_dir, record


class ShellTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        subprocess.run(["secret-tool", "clear", "xdg:schema", "com.zarn.client.Secret"], capture_output=True)
        self.server = start_operator()
        self.addCleanup(self.server.stop)

    def signed_in(self, extra_env=None):
        app = self.start_app(extra_env)
        wait_until(lambda: screen(app) == "signin", message="sign-in screen")
        sign_in(app, self.server.url, "zak_test", fake_operator.DEFAULT_SECRET)
        wait_until(lambda: screen(app) == "shell", message="the shell")
        return app

    def test_every_tab_in_both_languages(self):
        app = self.start_app()
        wait_until(lambda: screen(app) == "signin", message="sign-in screen")
        app.script("return new Promise(r => setTimeout(r, 700))")  # entry animation
        app.screenshot("host-signin-en")
        sign_in(app, self.server.url, "zak_test", fake_operator.DEFAULT_SECRET)
        wait_until(lambda: screen(app) == "shell", message="the shell")
        for language in ("en", "zh"):
            if language == "zh":
                app.driver.find_element("id", "lang-btn").click()
                app.driver.find_elements("css selector", ".lang-menu button")[1].click()
            for tab, ready in (("home", "#h-server-title"), ("strategy", "#s-list .list-row"),
                               ("risk", "#r-list .list-row"), ("ai", "#p-save"), ("me", "#m-kid")):
                app.driver.find_element("css selector", f".tabbar button[data-tab='{tab}']").click()
                wait_until(lambda: app.script(f"return !!document.querySelector({ready!r})"), message=tab)
                if tab == "home":
                    wait_until(lambda: app.script("return !document.querySelector('#h-server-ico .spinner')"),
                               message="the health check")
                app.script("return new Promise(r => setTimeout(r, 700))")
                app.screenshot(f"host-{tab}-{language}")
        self.assertEqual(app.script("return document.getElementById('m-kid').textContent"), "zak_test")

    def test_register_button_opens_the_desktop_browser(self):
        bin_dir, record = stub_launcher_dir()
        app = self.start_app({"PATH": bin_dir + os.pathsep + os.environ["PATH"]})
        wait_until(lambda: screen(app) == "signin", message="sign-in screen")
        app.driver.find_element("id", "register").click()
        opened = wait_until(lambda: os.path.exists(record) and read_text(record).strip(), message="the launcher")
        self.assertRegex(opened, r"^https://[^/]+/signup$")
        self.assertEqual(screen(app), "signin")

    def test_register_button_without_any_launcher_falls_back_quietly(self):
        empty = tempfile.mkdtemp(prefix="zarn-no-launchers-")
        app = self.start_app({"PATH": empty})
        wait_until(lambda: screen(app) == "signin", message="sign-in screen")
        app.script("window.__errors = []; window.addEventListener('error', e => __errors.push(String(e.message)));"
                   "window.addEventListener('unhandledrejection', e => __errors.push(String(e.reason)));")
        app.driver.find_element("id", "register").click()
        app.script("return new Promise(r => setTimeout(r, 1000))")
        self.assertEqual(app.script("return window.__errors"), [])
        self.assertEqual(toasts(app), [])
        self.assertEqual(screen(app), "signin")

    def test_new_window_links_go_to_the_desktop_browser(self):
        bin_dir, record = stub_launcher_dir()
        app = self.start_app({"PATH": bin_dir + os.pathsep + os.environ["PATH"]})
        wait_until(lambda: screen(app) == "signin", message="sign-in screen")
        app.script("""for (const [id, href, target] of [['a1', 'https://example.com/docs', '_blank'],
                                                       ['a2', 'ftp://example.com/x', '_blank'],
                                                       ['a3', 'https://example.com/same', '']]) {
                        const a = document.createElement('a');
                        Object.assign(a, {id, href, target, textContent: id});
                        a.style.display = 'block';
                        document.body.prepend(a);
                      }
                      document.getElementById('a3').addEventListener('click', e => e.preventDefault());""")
        for element_id in ("a1", "a2", "a3"):
            app.driver.find_element("id", element_id).click()
        wait_until(lambda: os.path.exists(record) and read_text(record).splitlines(), message="the launcher")
        app.script("return new Promise(r => setTimeout(r, 500))")
        self.assertEqual(read_text(record).splitlines(), ["https://example.com/docs"])
        self.assertEqual(app.script("return location.href"), "zarn://localhost/")

    def test_copy_puts_the_key_id_on_the_clipboard(self):
        app = self.signed_in()
        app.driver.find_element("css selector", ".tabbar button[data-tab='me']").click()
        wait_until(lambda: app.script("return !!document.getElementById('m-copy')"), message="profile view")
        app.driver.find_element("id", "m-copy").click()
        wait_until(lambda: "Copied" in toasts(app), message="the copied toast")
        clip = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True, timeout=10)
        self.assertEqual(clip.stdout, "zak_test")

    def test_cancelled_sign_out_changes_nothing(self):
        app = self.signed_in()
        app.driver.find_element("css selector", ".tabbar button[data-tab='me']").click()
        wait_until(lambda: app.script("return !!document.getElementById('m-signout')"), message="profile view")
        app.driver.find_element("id", "m-signout").click()
        wait_until(lambda: app.driver.switch_to.alert, message="the confirmation dialog")
        app.driver.switch_to.alert.dismiss()
        self.assertEqual(screen(app), "shell")
        self.assertIn("session.v1", read_text(self.profile.store_file))


if __name__ == "__main__":
    unittest.main()
