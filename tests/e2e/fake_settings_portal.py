"""A stand-in for the desktop's Settings portal on the session bus: answers color-scheme only.

    python3 fake_settings_portal.py <color-scheme> [read-only]
        color-scheme: 0 no preference, 1 dark, 2 light; read-only: an older portal without ReadOne

Prints READY once it owns org.freedesktop.portal.Desktop; runs until terminated.
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INTERFACE = "org.freedesktop.portal.Settings"


class Settings(dbus.service.Object):
    def __init__(self, bus, scheme, read_only):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.scheme = dbus.UInt32(scheme)
        self.read_only = read_only

    def _value(self, namespace, key):
        if (namespace, key) != ("org.freedesktop.appearance", "color-scheme"):
            raise dbus.exceptions.DBusException("not found", name="org.freedesktop.portal.Error.NotFound")
        return self.scheme

    @dbus.service.method(INTERFACE, in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        if self.read_only:
            raise dbus.exceptions.DBusException("no such method", name="org.freedesktop.DBus.Error.UnknownMethod")
        return self._value(namespace, key)

    # The older call wraps the value in one more variant.
    @dbus.service.method(INTERFACE, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        return dbus.UInt32(self._value(namespace, key), variant_level=2)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus, do_not_queue=True)
    portal = Settings(bus, int(sys.argv[1]), sys.argv[2:] == ["read-only"])
    print("READY", flush=True)
    GLib.MainLoop().run()
    del name, portal


if __name__ == "__main__":
    main()
