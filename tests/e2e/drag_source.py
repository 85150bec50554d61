"""A small GTK window at a fixed place that another window can drag one item from.

    drag_source.py uri|text DATA

offers DATA as a link list (text/uri-list, as a file manager or a browser's link offers it) or as
plain text, and prints "ready" once the window is shown. Tests press on it and move the pointer
with XTest, so the drop travels the real X drag-and-drop protocol into the other window.
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

X, Y, SIZE = 600, 100, 200

kind, data = sys.argv[1], sys.argv[2]
window = Gtk.Window(title="drag source")
window.set_default_size(SIZE, SIZE)
window.move(X, Y)
area = Gtk.EventBox()
area.add(Gtk.Label(label=data))
window.add(area)
if kind == "uri":
    targets = [Gtk.TargetEntry.new("text/uri-list", 0, 0)]
else:
    targets = [Gtk.TargetEntry.new("text/plain;charset=utf-8", 0, 1), Gtk.TargetEntry.new("UTF8_STRING", 0, 1)]
area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets,
                     Gdk.DragAction.COPY | Gdk.DragAction.MOVE | Gdk.DragAction.LINK)


def give(_widget, _context, selection, info, _time):
    if info == 0:
        selection.set_uris([data])
    else:
        selection.set_text(data, -1)


area.connect("drag-data-get", give)
window.connect("destroy", Gtk.main_quit)
window.connect("map-event", lambda *_: print("ready", flush=True))
window.show_all()
Gtk.main()
