"""The window's look on the desktop: the dark preference from the very first frame, signing in from
the keyboard, a scale factor of 2, and the README's pictures of the real window."""
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf  # noqa: E402

from harness import ARTIFACTS, BINARY, HERE, E2ETestCase, Profile, screen, sign_in, start_operator, wait_until  # noqa: E402

import fake_operator  # noqa: E402

LIGHT = (250, 250, 248)  # the page colour of the light style
DARK = (17, 17, 21)      # and of the dark one
SETTLED_HOME = "!document.querySelector('#h-server-ico .spinner') && !!document.querySelector('#h-server-ico svg')"


def pixbuf_from_png(data):
    loader = GdkPixbuf.PixbufLoader.new_with_type("png")
    loader.write(data)
    loader.close()
    return loader.get_pixbuf()


def pixels(pixbuf, x, y, width, height):
    """The RGB triples of a rectangle of the picture."""
    channels, stride, data = pixbuf.get_n_channels(), pixbuf.get_rowstride(), pixbuf.get_pixels()
    return [tuple(data[(y + row) * stride + (x + col) * channels:][:3]) for row in range(height) for col in range(width)]


def near(colour, expected, tolerance=3):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def window_geometry(title="Zarn"):
    """(x, y, width, height) of the mapped top-level window with this title, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    for match in re.finditer(r'^\s+(0x[0-9a-f]+) "' + re.escape(title) + r'"', tree, re.M):
        info = subprocess.run(["xwininfo", "-id", match.group(1)], capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        field = {k: int(v) for k, v in re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", info)}
        return field["Absolute upper-left X"], field["Absolute upper-left Y"], field["Width"], field["Height"]
    return None


class FakePortal:
    """tests/e2e/fake_settings_portal.py on the session bus, for as long as it is needed."""

    def __init__(self, scheme, *options):
        self.process = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_settings_portal.py"), str(scheme),
                                         *options], stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "READY":
            self.stop()
            raise AssertionError("the fake Settings portal did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


class AppearanceTest(E2ETestCase):
    def first_frame(self, extra_env):
        """Starts the program on its own and returns the colour of the first painted frame's corner.

        The corner (bottom left) is page background on every screen; the first frame is the first
        capture in which it has become one flat colour other than the bare root window's."""
        if not Gdk.init_check([])[0]:
            self.skipTest("no display for GDK")
        root = Gdk.get_default_root_window()
        # The screen's far corner, where no window goes, shows the bare root.
        bare = pixels(Gdk.pixbuf_get_from_window(root, root.get_width() - 1, root.get_height() - 1, 1, 1), 0, 0, 1, 1)[0]
        process = subprocess.Popen([BINARY], env=self.profile.env(extra_env),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            geometry = wait_until(window_geometry, timeout=30, interval=0.005, message="the window to be mapped")
            x, y, width, height = geometry
            self.assertEqual((width, height), (420, 820))
            def painted():
                corner = pixels(Gdk.pixbuf_get_from_window(root, x + 4, y + height - 20, 16, 16), 0, 0, 16, 16)
                flat = all(near(p, corner[0], 1) for p in corner)
                return corner[0] if flat and not near(corner[0], bare, 0) else None

            return wait_until(painted, timeout=30, interval=0.005, message="the first painted frame")
        finally:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def test_first_frame_follows_the_desktop_preference(self):
        cases = [
            # (what the desktop says, environment, Settings portal's arguments or None, background)
            ("no preference", {}, None, LIGHT),
            ("GTK_THEME=Adwaita:dark", {"GTK_THEME": "Adwaita:dark"}, None, DARK),
            ("portal prefers dark", {}, (1,), DARK),
            ("older portal (Read only) prefers dark", {}, (1, "read-only"), DARK),
            ("portal has no preference", {}, (0,), LIGHT),
            ("portal prefers light", {}, (2,), LIGHT),
        ]
        for name, env, portal_args, expected in cases:
            with self.subTest(name):
                portal = FakePortal(*portal_args) if portal_args is not None else None
                try:
                    colour = self.first_frame(env)
                finally:
                    if portal:
                        portal.stop()
                self.assertTrue(near(colour, expected), f"first frame {colour}, expected {expected}")

    def shot(self, app, name):
        """Saves a screenshot of the page and returns it as a pixbuf."""
        data = app.driver.get_screenshot_as_png()
        os.makedirs(os.path.join(ARTIFACTS, "screenshots"), exist_ok=True)
        with open(os.path.join(ARTIFACTS, "screenshots", name + ".png"), "wb") as f:
            f.write(data)
        return pixbuf_from_png(data)

    def settle(self, app):
        """Entry animations over, so a picture shows the resting screen."""
        app.async_script("await Promise.all(document.getAnimations()"
                         ".filter(a => a.effect && a.effect.getTiming().iterations !== Infinity)"
                         ".map(a => a.finished.catch(() => {})));"
                         # and two frames, so the composited bars are on screen too
                         "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));")

    def test_dark_preference_gives_the_dark_sign_in_screen(self):
        app = self.start_app({"GTK_THEME": "Adwaita:dark"})
        wait_until(lambda: screen(app) == "signin", message="sign-in screen")
        self.settle(app)
        self.assertTrue(app.script("return matchMedia('(prefers-color-scheme: dark)').matches"))
        self.assertEqual(app.script("return getComputedStyle(document.body).backgroundColor"), "rgb(17, 17, 21)")
        picture = self.shot(app, "host-signin-dark")
        corner = pixels(picture, 4, picture.get_height() - 20, 16, 16)
        self.assertTrue(all(near(p, DARK) for p in corner), corner[:3])

    def test_animations_switched_off_on_the_desktop_leave_nothing_moving(self):
        # GTK's own setting, as the desktop's "reduce animation" switch writes it.
        settings = os.path.join(self.profile.config, "gtk-3.0")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-enable-animations=0\n")
        app = self.start_app()
        wait_until(lambda: screen(app) == "signin", message="sign-in screen")
        self.assertTrue(app.script("return matchMedia('(prefers-reduced-motion: reduce)').matches"))
        durations = app.script("return document.getAnimations().map(a => a.effect.getComputedTiming().duration)")
        self.assertTrue(durations and all(d <= 1 for d in durations), durations)

    def test_keyboard_sign_in_enter_in_a_field_does_nothing(self):
        from selenium.webdriver.common.keys import Keys

        server = start_operator()
        self.addCleanup(server.stop)
        app = self.start_app()
        wait_until(lambda: screen(app) == "signin", message="sign-in screen")
        d = app.driver
        for element_id, value in (("f-endpoint", server.url), ("f-key", "zak_test"),
                                  ("f-sec", fake_operator.DEFAULT_SECRET)):
            d.find_element("id", element_id).send_keys(value)
        d.find_element("id", "f-key").send_keys(Keys.ENTER)
        time.sleep(0.5)
        self.assertEqual(screen(app), "signin")
        self.assertEqual(server.requests(), [])
        d.find_element("id", "f-sec").send_keys(Keys.TAB)
        self.assertEqual(app.script("return document.activeElement.id"), "signin")
        d.switch_to.active_element.send_keys(Keys.ENTER)
        wait_until(lambda: screen(app) == "shell", message="the shell")
        self.assertEqual(app.script("return document.activeElement.id"), "content")

    def test_scale_factor_two(self):
        """Twice the pixels for the same 420 × 820 window: sharp text and icons, nothing overflows."""
        # The doubled window is taller than the shared test screen: give it a screen of its own.
        xvfb_display = self.private_display("1000x1800x24")
        server = start_operator()
        self.addCleanup(server.stop)
        app = self.start_app({"DISPLAY": xvfb_display, "GDK_SCALE": "2"})
        wait_until(lambda: screen(app) == "signin", message="sign-in screen")
        self.assertEqual(app.script("return [devicePixelRatio, innerWidth, innerHeight]"), [2, 420, 820])
        overflow = ("return [...document.querySelectorAll('#app *')].filter(e => {"
                    " const b = e.getBoundingClientRect(); return b.width > 0 && (b.left < -0.5 || b.right > innerWidth + 0.5);"
                    "}).map(e => e.id || e.className).concat(document.scrollingElement.scrollWidth > innerWidth ? ['page'] : [])")
        self.settle(app)
        self.assertEqual(app.script(overflow), [])
        picture = self.shot(app, "host-signin-scale2")
        self.assertEqual((picture.get_width(), picture.get_height()), (840, 1640))
        self.assertTrue(app.script("return [...document.querySelectorAll('svg')].length > 0"))

        sign_in(app, server.url, "zak_test", fake_operator.DEFAULT_SECRET)
        wait_until(lambda: screen(app) == "shell", message="the shell")
        wait_until(lambda: app.script("return " + SETTLED_HOME), message="the health check")
        self.settle(app)
        self.assertEqual(app.script(overflow), [])
        picture = self.shot(app, "host-home-scale2")
        self.assertEqual((picture.get_width(), picture.get_height()), (840, 1640))
        # The bars are drawn: the brand mark (28 px square at 16, 13) and the active tab's marker
        # (3 px high at the tab bar's top edge) show the gradient, not the page colour.
        mark = pixels(picture, 2 * 21, 2 * 16, 2 * 4, 2 * 3)  # clear of the mark's white line
        self.assertFalse(any(near(p, LIGHT, 10) for p in mark), "brand mark missing from the picture")
        marker_y = 2 * (820 - 64) + 2
        marker = pixels(picture, 2 * 42 - 10, marker_y, 20, 2)
        self.assertFalse(any(near(p, LIGHT, 10) for p in marker), "tab marker missing from the picture")

    def private_display(self, size):
        xvfb = shutil.which("Xvfb")
        if not xvfb:
            self.skipTest("Xvfb is missing")
        # Guarded as the shared test display is (scripts/with-desktop.sh): the server takes the
        # cookies of the session's authority file, and the new display gets an entry of its own.
        authority = os.environ.get("XAUTHORITY")
        cookie = None
        if authority:
            listed = subprocess.run(["xauth", "-f", authority, "list", os.environ["DISPLAY"]],
                                    capture_output=True, text=True).stdout.split()
            cookie = listed[2] if len(listed) >= 3 else None
        guard = ["-auth", authority] if cookie else []
        read_end, write_end = os.pipe()
        process = subprocess.Popen([xvfb, "-displayfd", str(write_end), *guard, "-screen", "0", size,
                                    "-nolisten", "tcp"],
                                   pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if cookie and number:
            subprocess.run(["xauth", "-q", "-f", authority, "add", ":" + number, ".", cookie], check=True)

        def stop():
            process.terminate()
            process.wait(timeout=10)
        self.addCleanup(stop)
        self.assertTrue(number, "Xvfb did not report its display")
        return ":" + number

    def test_readme_pictures(self):
        """Sign-in and Home in both schemes and both languages, Home once its health check has answered."""
        server = start_operator()
        self.addCleanup(server.stop)
        for scheme, env in (("light", {}), ("dark", {"GTK_THEME": "Adwaita:dark"})):
            for language in ("en", "zh"):
                with self.subTest(scheme=scheme, language=language):
                    self.profile = Profile()  # no saved session: each run starts at the sign-in screen
                    self.addCleanup(self.profile.cleanup)
                    app = self.start_app(env)
                    try:
                        wait_until(lambda: screen(app) == "signin", message="sign-in screen")
                        app.script("localStorage.setItem('zarn.lang', arguments[0]); location.reload();", language)
                        wait_until(lambda: screen(app) == "signin"
                                   and app.script("return document.documentElement.lang") == language,
                                   message="sign-in screen in " + language)
                        self.settle(app)
                        self.shot(app, f"readme-signin-{language}-{scheme}")
                        sign_in(app, server.url, "zak_test", fake_operator.DEFAULT_SECRET)
                        wait_until(lambda: screen(app) == "shell", message="the shell")
                        wait_until(lambda: app.script("return " + SETTLED_HOME), message="the health check")
                        self.settle(app)
                        self.assertNotIn(app.script("return document.getElementById('h-server-title').textContent"),
                                         ("Loading…", "加载中…"))
                        self.shot(app, f"readme-home-{language}-{scheme}")
                    finally:
                        self.stop_app(app)


if __name__ == "__main__":
    unittest.main()
