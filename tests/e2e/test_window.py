"""The host window: size hints, secure context, closing, and start-up without a display."""
import os
import signal
import subprocess
import time
import unittest

from harness import BINARY, HERE, E2ETestCase, read_text, recording_launcher, wait_until


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        try:
            with open(f"/proc/{parent}/task/{parent}/children") as f:
                kids = [int(k) for k in f.read().split()]
        except OSError:
            kids = []
        found.extend(kids)
        todo.extend(kids)
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def find_window(display, pid):
    """The top-level window the process `pid` mapped, found through _NET_WM_PID."""
    from Xlib import X

    root = display.screen().root
    pid_atom = display.intern_atom("_NET_WM_PID")

    def walk(window):
        try:
            prop = window.get_full_property(pid_atom, X.AnyPropertyType)
            if prop and prop.value[0] == pid and window.get_attributes().map_state == X.IsViewable:
                return window
            for child in window.query_tree().children:
                found = walk(child)
                if found:
                    return found
        except Exception:
            return None
        return None

    return walk(root)


def driven_window(app, d):
    """The window of the program that `app`'s driver started, and its place on the screen."""
    host = wait_until(lambda: [p for p in descendants(app.driver_process.pid) if process_name(p) == "zarn"],
                      message="the program")[0]
    window = wait_until(lambda: find_window(d, host), timeout=30, message="the main window")
    return window, d.screen().root.translate_coords(window, 0, 0)


def centre(app, element_id):
    return app.script("""const r = document.getElementById(arguments[0]).getBoundingClientRect();
        return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];""", element_id)


class WindowTest(E2ETestCase):
    """The program started directly, as a desktop launcher starts it."""

    def test_window_size_hints_and_polite_close(self):
        from Xlib import X, display, protocol

        proc = subprocess.Popen([BINARY], env=self.profile.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        d = display.Display()
        window = wait_until(lambda: find_window(d, proc.pid), timeout=30, message="the main window")

        geometry = window.get_geometry()
        self.assertEqual((geometry.width, geometry.height), (420, 820))
        self.assertEqual(window.get_wm_name(), "Zarn")
        hints = window.get_wm_normal_hints()
        self.assertTrue(hints.flags & 16, "minimum size hint set")  # PMinSize
        self.assertEqual((hints.min_width, hints.min_height), (360, 640))
        self.assertFalse(hints.flags & 32, "no maximum size hint")  # PMaxSize
        icon = window.get_full_property(d.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
        self.assertIsNotNone(icon, "the window carries an icon")
        self.assertEqual(list(icon.value[:2]), [32, 32])

        # Close it as a window manager does.
        wm_protocols = d.intern_atom("WM_PROTOCOLS")
        wm_delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                             data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        d.flush()
        self.assertEqual(proc.wait(timeout=30), 0)
        d.close()

    def test_second_start_raises_the_running_window_and_touches_nothing(self):
        from Xlib import X, display

        first = subprocess.Popen([BINARY], env=self.profile.env(), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: first.poll() is None and first.kill())
        d = display.Display()
        window = wait_until(lambda: find_window(d, first.pid), timeout=30, message="the main window")
        wait_until(lambda: os.path.exists(self.profile.cookie_file), message="the cookie file")
        before = os.stat(self.profile.cookie_file)

        d.set_input_focus(X.PointerRoot, X.RevertToParent, X.CurrentTime)
        d.sync()
        second = subprocess.run([BINARY], env=self.profile.env(), capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stderr, "")

        def focused_on_first():
            focus = d.get_input_focus().focus
            return focus != X.PointerRoot and focus.id == window.id
        wait_until(focused_on_first, timeout=10, message="the running window brought to the front")
        self.assertIsNone(first.poll(), "the running window stays")
        # The second start wrote no file: it never set up a service, so it has no jar or store to
        # write back over the running window's.
        after = os.stat(self.profile.cookie_file)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        first.terminate()
        self.assertEqual(first.wait(timeout=30), 0)
        d.close()

    def test_ctrl_q_and_ctrl_w_close_the_window_as_its_close_button_does(self):
        from Xlib import X, XK, display
        from Xlib.ext import xtest

        for key in ("q", "w"):
            with self.subTest(key=key):
                proc = subprocess.Popen([BINARY], env=self.profile.env(), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
                self.addCleanup(lambda p=proc: p.poll() is None and p.kill())
                d = display.Display()
                window = wait_until(lambda: find_window(d, proc.pid), timeout=30, message="the main window")
                wait_until(lambda: os.path.exists(self.profile.cookie_file), message="the cookie file")
                os.remove(self.profile.cookie_file)
                time.sleep(1)  # let the document take the keyboard focus inside the window
                d.set_input_focus(window, X.RevertToParent, X.CurrentTime)
                ctrl = d.keysym_to_keycode(XK.string_to_keysym("Control_L"))
                letter = d.keysym_to_keycode(XK.string_to_keysym(key))
                for kind, code in ((X.KeyPress, ctrl), (X.KeyPress, letter), (X.KeyRelease, letter),
                                   (X.KeyRelease, ctrl)):
                    xtest.fake_input(d, kind, code)
                d.sync()
                self.assertEqual(proc.wait(timeout=30), 0)
                self.assertTrue(os.path.exists(self.profile.cookie_file), "the exit writes happened")
                d.close()

    def test_crashed_web_process_is_replaced_by_a_reload(self):
        proc = subprocess.Popen([BINARY], env=self.profile.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())

        def web_processes():
            return [p for p in descendants(proc.pid) if process_name(p).startswith("WebKitWebProces")]

        first = wait_until(web_processes, timeout=30, message="the web process")
        time.sleep(1)  # let the document finish loading
        os.kill(first[0], signal.SIGKILL)
        # WebKit starts a web process only for a load: a new one means the document was reloaded.
        replaced = wait_until(lambda: [p for p in web_processes() if p not in first], timeout=30,
                              message="a new web process")
        self.assertTrue(replaced)
        self.assertIsNone(proc.poll(), "the host keeps running")
        proc.terminate()
        self.assertEqual(proc.wait(timeout=30), 0)

    def test_unusable_cache_directory_stops_the_start(self):
        blocker = os.path.join(self.profile.root, "not-a-directory")
        with open(blocker, "w") as f:
            f.write("x")
        result = subprocess.run([BINARY], env=self.profile.env({"XDG_CACHE_HOME": blocker}),
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 101)
        self.assertIn("error while running application", result.stderr)
        self.assertIn("Not a directory (os error 20)", result.stderr)

    def test_start_without_display_fails_with_101(self):
        env = self.profile.env()
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        started = time.monotonic()
        result = subprocess.run([BINARY], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 101)
        self.assertIn("display", result.stderr)
        self.assertLess(time.monotonic() - started, 30, "fails at once rather than waiting")


class DocumentTest(E2ETestCase):
    def test_served_document_is_a_secure_context_at_the_window_size(self):
        app = self.start_app()
        facts = app.script("""return {
            origin: location.origin, secure: isSecureContext, subtle: typeof crypto.subtle,
            width: innerWidth, height: innerHeight, lang: document.documentElement.lang,
            app: !!document.getElementById('app'), toasts: !!document.getElementById('toast-host'),
            styled: getComputedStyle(document.body).backgroundColor }""")
        self.assertEqual(facts["origin"], "zarn://localhost")
        self.assertTrue(facts["secure"])
        self.assertEqual(facts["subtle"], "object")
        self.assertEqual((facts["width"], facts["height"]), (420, 820))
        self.assertTrue(facts["app"] and facts["toasts"])
        self.assertEqual(facts["styled"], "rgb(250, 250, 248)", "the style sheet loaded")

    def test_the_document_runs_under_the_content_security_policy(self):
        # The policy is what keeps injected script out of the document that holds the bridge key
        # and the secret: it must reach the window with the document, as a response header.
        app = self.start_app()
        outcome = app.async_script("""
            const violation = new Promise((resolve) => document.addEventListener(
                'securitypolicyviolation', (e) => resolve(e.originalPolicy), {once: true}));
            let evalRefused = false;
            try { eval('1'); } catch (e) { evalRefused = e instanceof EvalError; }
            const injected = document.createElement('script');
            injected.textContent = 'window.__injectedRan = true;';
            document.head.append(injected);
            return {policy: await violation, evalRefused, injectedRan: window.__injectedRan === true};""")
        self.assertTrue(outcome["policy"].startswith(
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src 'self' http://* https://*"), outcome["policy"])
        self.assertTrue(outcome["evalRefused"])
        self.assertFalse(outcome["injectedRan"])

    def test_the_engine_writes_request_bodies_in_the_signed_form(self):
        # Request bodies are JSON.stringify's text, signed and sent byte for byte: the window's
        # engine must write exactly the fixed form, whatever Node does.
        app = self.start_app()
        written = app.script(r"""return [
            {enabled: true, gone: undefined, bid: NaN, ask: -Infinity, n: null},
            [undefined, -0, 1e21, 1e-7, 0.000001, 0.1 + 0.2],
            'a"b\\c\b\t\n\f\r\u0000\u001f\u007f/é中😀',
            'a\ud83dz\ude00\udbff',
            '\ude00\ud83d',
        ].map((value) => JSON.stringify(value));""")
        self.assertEqual(written, [
            '{"enabled":true,"bid":null,"ask":null,"n":null}',
            '[null,0,1e+21,1e-7,0.000001,0.30000000000000004]',
            '"a\\"b\\\\c\\b\\t\\n\\f\\r\\u0000\\u001f\u007f/é中😀"',
            '"a\\ud83dz\\ude00\\udbff"',
            '"\\ude00\\ud83d"',
        ])

    def test_right_click_offers_editing_actions_only(self):
        # The engine's menu is a browser's (back, reload, download, inspect); the window keeps the
        # editing items of a text field and shows nothing over the rest of the page.
        from Xlib import XK, X, display
        from Xlib.ext import xtest

        app = self.start_app()
        wait_until(lambda: app.script("return !!document.getElementById('f-endpoint')"), message="sign-in screen")
        field = centre(app, "f-endpoint")
        d = display.Display()
        self.addCleanup(d.close)
        root = d.screen().root
        _, origin = driven_window(app, d)

        def menus():
            shown = []
            for w in root.query_tree().children:
                attributes, geometry = w.get_attributes(), w.get_geometry()
                if attributes.override_redirect and attributes.map_state == X.IsViewable and geometry.width > 10:
                    shown.append(w)
            return shown

        def right_click(x, y):
            xtest.fake_input(d, X.MotionNotify, x=origin.x + x, y=origin.y + y)
            xtest.fake_input(d, X.ButtonPress, 3)
            xtest.fake_input(d, X.ButtonRelease, 3)
            d.sync()

        right_click(*field)
        wait_until(menus, message="the text field's editing menu")
        for key in (X.KeyPress, X.KeyRelease):
            xtest.fake_input(d, key, d.keysym_to_keycode(XK.string_to_keysym("Escape")))
        d.sync()
        wait_until(lambda: not menus(), message="the menu closed")
        right_click(8, 8)
        time.sleep(1.5)
        self.assertEqual(menus(), [], "no menu over the page")

    def test_drops_go_into_text_fields_and_nowhere_else(self):
        # Dragged items arrive over the real X drag-and-drop protocol from another program. The
        # engine would load a link or file dropped on the page as the window's next document, or
        # hand a web link to the browser; only a text field takes a drop, as text.
        from Xlib import X, display
        from Xlib.ext import xtest

        bin_dir, record = recording_launcher()
        app = self.start_app({"PATH": bin_dir + os.pathsep + os.environ.get("PATH", "")})
        wait_until(lambda: app.script("return !!document.getElementById('f-endpoint')"), message="sign-in screen")
        d = display.Display()
        self.addCleanup(d.close)
        _, origin = driven_window(app, d)

        def drag(kind, data, point):
            source = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "drag_source.py"), kind, data],
                                      stdout=subprocess.PIPE, text=True)
            self.addCleanup(lambda: source.poll() is None and source.kill())
            self.assertEqual(source.stdout.readline().strip(), "ready")
            time.sleep(0.3)
            start, end = (700, 200), (origin.x + point[0], origin.y + point[1])
            xtest.fake_input(d, X.MotionNotify, x=start[0], y=start[1])
            xtest.fake_input(d, X.ButtonPress, 1)
            d.sync()
            for step in range(1, 21):
                xtest.fake_input(d, X.MotionNotify, x=start[0] + (end[0] - start[0]) * step // 20,
                                 y=start[1] + (end[1] - start[1]) * step // 20)
                d.sync()
                time.sleep(0.03)
            time.sleep(0.3)
            xtest.fake_input(d, X.ButtonRelease, 1)
            d.sync()
            time.sleep(1)
            source.kill()
            source.wait()

        background = (210, 790)
        for kind, data in (("uri", "https://example.invalid/dropped"), ("uri", "zarn://localhost/index.html"),
                           ("uri", "file:///etc/hostname"), ("text", "https://example.invalid/text")):
            with self.subTest(dropped=data):
                drag(kind, data, background)
                self.assertEqual(app.script("return location.href"), "zarn://localhost/")
                self.assertFalse(os.path.exists(record), "nothing went to the browser")
        drag("uri", "https://operator.example/", centre(app, "f-endpoint"))
        self.assertEqual(app.script("return document.getElementById('f-endpoint').value"), "https://operator.example/")
        self.assertEqual(app.script("return location.href"), "zarn://localhost/")

    def test_exit_writes_the_store_it_opened(self):
        app = self.start_app()
        wait_until(lambda: app.script("return !!document.getElementById('f-endpoint')"), message="sign-in screen")
        self.stop_app(app)  # the driver closes the window as a user does
        self.assertEqual(read_text(self.profile.store_file), "{}")
        self.assertEqual(read_text(self.profile.cookie_file), "[]")

    def test_any_method_gets_the_same_document(self):
        app = self.start_app()
        same = app.async_script("""
            const a = await (await fetch('/')).text();
            const b = await (await fetch('/index.html', {method: 'POST', body: 'x'})).text();
            return a === b && a.includes('toast-host');""")
        self.assertTrue(same)


if __name__ == "__main__":
    unittest.main()
