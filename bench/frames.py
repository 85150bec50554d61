"""What the user sees of a starting program: its top-level window's pixels, read from the X server
(GetImage on the window) a few milliseconds apart.

first content: the first frame that is not one flat colour (an unpainted window and a window
that shows only its background are both flat).
still: the first frame after which nothing changes for `quiet` seconds.
"""
import time

from Xlib import X, display as xdisplay
from Xlib.error import XError


class Window:
    """The mapped top-level window of one process, found through _NET_WM_PID."""

    def __init__(self, pid, minimum=(100, 100)):
        self.pid = pid
        self.minimum = minimum
        self.display = xdisplay.Display()
        self.root = self.display.screen().root
        self.pid_atom = self.display.intern_atom("_NET_WM_PID")
        self.window = None

    def close(self):
        self.display.close()

    def find(self):
        """The window once it is mapped and of a real size, else None."""
        if self.window is not None:
            return self.window
        try:
            children = self.root.query_tree().children
        except XError:
            return None
        for child in children:
            try:
                prop = child.get_full_property(self.pid_atom, X.AnyPropertyType)
                if not prop or prop.value[0] != self.pid:
                    continue
                if child.get_attributes().map_state != X.IsViewable:
                    continue
                g = child.get_geometry()
                if g.width >= self.minimum[0] and g.height >= self.minimum[1]:
                    self.window, self.size = child, (g.width, g.height)
                    return child
            except XError:
                continue
        return None

    def frame(self):
        """The window's pixels now, or None while it is not mapped."""
        if self.find() is None:
            return None
        try:
            return self.window.get_image(0, 0, self.size[0], self.size[1], X.ZPixmap, 0xFFFFFFFF).data
        except XError:
            return None


def is_flat(pixels):
    """One colour everywhere (32-bit pixels)."""
    return pixels == pixels[:4] * (len(pixels) // 4)


def watch(pid, started, quiet=0.5, interval=0.004, timeout=60.0, on_sample=None):
    """Samples the window of `pid` until it has shown content and then stayed still for `quiet`
    seconds. Returns (first content, still) in seconds after `started` (time.monotonic)."""
    window = Window(pid)
    try:
        first = None
        last, last_change = None, None
        deadline = started + timeout
        while True:
            now = time.monotonic()
            if now > deadline:
                raise TimeoutError("no still frame: the window kept changing or never showed content")
            if on_sample:
                on_sample(now)
            pixels = window.frame()

            if pixels is not None:
                if first is None and not is_flat(pixels):
                    first = now - started
                if pixels != last:
                    last, last_change = pixels, now
                elif first is not None and now - last_change >= quiet:
                    return first, last_change - started
            time.sleep(interval)
    finally:
        window.close()
