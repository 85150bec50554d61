"""End-to-end harness: the real host binary in a real window, driven through WebKitWebDriver.

Every test gets its own HOME and XDG directories, so web storage, the store file and the cookie
file start clean. The suite runs inside scripts/with-desktop.sh (Xvfb, private D-Bus, keyring).
"""
import contextlib
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "servers"))

BINARY = os.environ.get("ZARN_BINARY", os.path.join(ROOT, "build", "test", "zarn"))
DRIVER = os.environ.get("ZARN_WEBDRIVER", "/usr/bin/WebKitWebDriver")
ARTIFACTS = os.environ.get("ZARN_ARTIFACTS", os.path.join(ROOT, "build", "artifacts"))
APP_NAME = "Zarn"


def requirements_missing():
    """A reason to skip, or None when a display, the binary and the driver are there."""
    if not os.environ.get("DISPLAY"):
        return "no DISPLAY: run through scripts/with-desktop.sh"
    if not os.access(BINARY, os.X_OK):
        return f"host binary not built: {BINARY}"
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=15.0, interval=0.05, message="condition"):
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except Exception as error:  # the page may still be loading
            last_error = error
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {message}" + (f" (last error: {last_error})" if last_error else ""))


class Profile:
    """A throw-away user: home, data, cache and config directories."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="zarn-e2e-")
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.root, "data")
        self.cache = os.path.join(self.root, "cache")
        self.config = os.path.join(self.root, "config")
        for d in (self.home, self.data, self.cache, self.config):
            os.makedirs(d)

    def env(self, extra=None):
        env = dict(os.environ)
        env.update(HOME=self.home, XDG_DATA_HOME=self.data, XDG_CACHE_HOME=self.cache, XDG_CONFIG_HOME=self.config)
        for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
            env.pop(name, None)
        env["NO_AT_BRIDGE"] = "1"
        if extra:
            env.update(extra)
        return env

    @property
    def store_file(self):
        return os.path.join(self.data, "com.zarn.client", "zarn-session.json")

    @property
    def cookie_file(self):
        return os.path.join(self.cache, "com.zarn.client", ".cookies")

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class App:
    """One run of the host under WebKitWebDriver."""

    def __init__(self, profile, extra_env=None):
        from selenium import webdriver
        from selenium.webdriver import WebKitGTKOptions

        self.profile = profile
        self.port = free_port()
        self.driver_log = open(os.path.join(profile.root, f"webdriver-{self.port}.log"), "wb")
        self.driver_process = subprocess.Popen(
            [DRIVER, f"--port={self.port}", "--host=127.0.0.1"],
            env=profile.env(extra_env), stdout=self.driver_log, stderr=subprocess.STDOUT)
        wait_until(self._driver_ready, timeout=20, message="WebKitWebDriver")
        options = WebKitGTKOptions()
        options.binary_location = BINARY
        options.add_argument("--automation")
        options.set_capability("browserName", APP_NAME)
        self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{self.port}", options=options)
        self.driver.set_script_timeout(30)

    def _driver_ready(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/status", timeout=1) as r:
            return json.load(r)["value"]["ready"]

    def script(self, source, *args):
        return self.driver.execute_script(source, *args)

    def async_script(self, source, *args):
        """`source` is the body of an async function; its result comes back."""
        wrapped = "const done = arguments[arguments.length - 1];" \
                  "(async () => {" + source + "})().then((v) => done({ok: v}), (e) => done({err: String(e && e.message || e)}));"
        result = self.driver.execute_async_script(wrapped, *args)
        if "err" in result:
            raise AssertionError(result["err"])
        return result.get("ok")

    def screenshot(self, name):
        os.makedirs(os.path.join(ARTIFACTS, "screenshots"), exist_ok=True)
        self.driver.save_screenshot(os.path.join(ARTIFACTS, "screenshots", name + ".png"))

    def quit(self):
        with contextlib.suppress(Exception):
            self.driver.quit()
        self.driver_process.send_signal(signal.SIGTERM)
        try:
            self.driver_process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.driver_process.kill()
        self.driver_log.close()


class E2ETestCase(unittest.TestCase):
    """Skips when the desktop or the binary is missing; gives each test a clean profile."""

    def setUp(self):
        reason = requirements_missing()
        if reason:
            self.skipTest(reason)
        self.profile = Profile()
        self.addCleanup(self.profile.cleanup)
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.quit()

    def start_app(self, extra_env=None):
        app = App(self.profile, extra_env)
        self.apps.append(app)
        app.driver.get("zarn://localhost/")
        wait_until(lambda: app.script("return document.readyState") == "complete", message="start document")
        return app

    def stop_app(self, app):
        app.quit()
        self.apps.remove(app)


class BareSessionBus:
    """A private session bus that can start no service, so no Secret Service is ever on it.

    The desktop's own bus would start gnome-keyring on the first Secret Service call and, with no
    unlocked collection, leave the caller waiting on a prompt; this bus has no service directories,
    so libsecret's calls fail at once, as on a desktop without any keyring.
    """

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zarn-bare-bus-")
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    f'<busconfig><type>session</type><listen>unix:dir={self.dir}</listen><auth>EXTERNAL</auth>'
                    '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                    '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n')
        self.process = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            self.stop()
            raise AssertionError("dbus-daemon printed no address")

    @property
    def env(self):
        """Environment for a run of the app on this bus."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


# ---- the client's screens --------------------------------------------------------------------

def start_operator(**kwargs):
    import fake_operator
    server = fake_operator.start_fake_operator(**kwargs)
    return server


def toasts(app):
    return app.script("return [...document.querySelectorAll('#toast-host .toast')].map(t => t.textContent)")


def watch_page(app):
    """From now on the page records every toast (text and kind) and every unhandled rejection;
    `watched` reads them. Toasts leave the page after their time, the records stay."""
    app.script("""
        window.__watched = {toasts: [], rejections: []};
        new MutationObserver((records) => {
          for (const record of records) for (const node of record.addedNodes) {
            if (node.nodeType === 1 && node.classList.contains('toast')) {
              window.__watched.toasts.push([node.textContent, node.classList.contains('err') ? 'err' : 'ok']);
            }
          }
        }).observe(document.getElementById('toast-host'), {childList: true});
        window.addEventListener('unhandledrejection', (event) => {
          window.__watched.rejections.push(String(event.reason && event.reason.message || event.reason));
        });""")


def watched(app):
    """{"toasts": [[text, kind], ...], "rejections": [reason, ...]} since `watch_page`."""
    return app.script("return window.__watched")


def screen(app):
    return app.script("""return document.querySelector('.shell') ? 'shell'
        : document.querySelector('#f-endpoint') ? 'signin' : 'none'""")


def sign_in(app, endpoint, key_id, secret):
    d = app.driver
    for element_id, value in (("f-endpoint", endpoint), ("f-key", key_id), ("f-sec", secret)):
        field = d.find_element("id", element_id)
        field.clear()
        field.send_keys(value)
    d.find_element("id", "signin").click()


def secret_items():
    """Every keyring item of the client, read independently of the program."""
    out = subprocess.run(["secret-tool", "search", "--all", "xdg:schema", "com.zarn.client.Secret"],
                         capture_output=True, text=True, timeout=30)
    return [line.split(" = ", 1)[1] for line in (out.stdout + out.stderr).splitlines() if line.startswith("secret = ")]


def lookup_secret(endpoint, key_id):
    out = subprocess.run(["secret-tool", "lookup", "endpoint", endpoint, "keyId", key_id],
                         capture_output=True, text=True, timeout=30)
    return out.stdout if out.returncode == 0 else None


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def recording_launcher():
    """A stand-in for xdg-open on PATH that writes down what it was asked to open."""
    bin_dir = tempfile.mkdtemp(prefix="zarn-launchers-")
    record = os.path.join(bin_dir, "opened")
    launcher = os.path.join(bin_dir, "xdg-open")
    with open(launcher, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    os.chmod(launcher, stat.S_IRWXU)
    return bin_dir, record
