"""A stand-in for the desktop's Secret Service whose item creation always goes through a prompt.

    python3 fake_secret_service.py <outcome> [earlier] [undeletable] [twin]
        created:   the prompt completes and the item holds the secret that was sent
        dismissed: the prompt completes dismissed (result "/"), and no item exists
        altered:   the prompt completes, but the item holds something other than what was sent
        locked:    the keyring starts with one item of the client in a locked collection, and the
                   prompt to unlock it is dismissed; deleting the locked item fails, as with
                   gnome-keyring ("Cannot delete a locked item")
        unlocks:   the keyring starts as with "locked", and the prompt to unlock it is accepted;
                   creation needs no prompt
        vanishes:  the service ends while its creation prompt is shown, as a keyring daemon that
                   crashes or is killed would
        vanishes-unlocking: the keyring starts as with "locked", and the service ends while its
                   unlock prompt is shown

With `earlier`, the keyring starts with one unlocked item of the client for another key
(endpoint https://old.example, key id k-old, secret "old"); with `undeletable` too, deleting that
item fails. With `twin`, it starts with a stale item of the key the tests store (endpoint
https://e.example, key id k-1, secret "stale") in a collection that is not the default one.

Only what libsecret's store, look-up, search and deletion of items need is answered; apart from
the locked cases the keyring is unlocked and starts empty. Prints READY once it owns
org.freedesktop.secrets; runs until terminated.
"""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
PROMPT = "org.freedesktop.Secret.Prompt"
ITEM = "org.freedesktop.Secret.Item"
PROPERTIES = "org.freedesktop.DBus.Properties"

ROOT = "/org/freedesktop/secrets"
COLLECTION_PATH = ROOT + "/collection/login"
DEFAULT_ALIAS_PATH = ROOT + "/aliases/default"
SESSION_PATH = ROOT + "/session/s1"
PROMPT_PATH = ROOT + "/prompt/p1"
ITEM_PATH = COLLECTION_PATH + "/1"
EARLIER_PATH = COLLECTION_PATH + "/0"
TWIN_PATH = ROOT + "/collection/other/1"
EARLIER_ATTRIBUTES = {"xdg:schema": "com.zarn.client.Secret", "endpoint": "https://old.example", "keyId": "k-old"}


class Keyring:
    """Item path -> (attributes, secret bytes); the paths in `locked` belong to a locked collection."""

    def __init__(self):
        self.items = {}
        self.locked = set()

    def matching(self, attributes, locked=False):
        return [
            dbus.ObjectPath(path)
            for path, (held, _) in self.items.items()
            if all(held.get(k) == v for k, v in attributes.items()) and (path in self.locked) == locked
        ]


class Service(dbus.service.Object):
    def __init__(self, bus, keyring, prompt, unlocks=False):
        super().__init__(bus, ROOT)
        self.keyring = keyring
        self.prompt = prompt
        self.unlocks = unlocks

    # libsecret asks for an encrypted session first and falls back to "plain" when refused.
    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, _input):
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("plain only", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath(SESSION_PATH)

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        return (dbus.Array(self.keyring.matching(attributes), signature="o"),
                dbus.Array(self.keyring.matching(attributes, locked=True), signature="o"))

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        locked = [path for path in objects if path in self.keyring.locked]
        if not locked:
            return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")
        def accepted():
            self.keyring.locked.difference_update(locked)
            return False, dbus.Array(locked, signature="o", variant_level=1)

        # The user accepts the unlock prompt, or dismisses it and nothing is unlocked.
        self.prompt.completion = accepted if self.unlocks else \
            lambda: (True, dbus.Array([], signature="o", variant_level=1))
        return dbus.Array([p for p in objects if p not in self.keyring.locked], signature="o"), \
            dbus.ObjectPath(PROMPT_PATH)

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, _session):
        found = dbus.Dictionary(signature="o(oayays)")
        for path in items:
            if path in self.keyring.items:
                secret = self.keyring.items[path][1]
                found[path] = (dbus.ObjectPath(SESSION_PATH), dbus.ByteArray(b""), dbus.ByteArray(secret), "text/plain")
        return found

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath(COLLECTION_PATH if name == "default" else "/")

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, _interface):
        return {"Collections": dbus.Array([dbus.ObjectPath(COLLECTION_PATH)], signature="o")}


class Prompt(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PROMPT_PATH)
        self.completion = None
        self.vanishes = False

    @dbus.service.method(PROMPT, in_signature="s")
    def Prompt(self, _window_id):
        if self.vanishes:
            # Gone from the bus once the reply is out, the prompt never completed.
            GLib.idle_add(lambda: os._exit(0))
            return
        # Completes after the reply has gone out, as a prompt the user answers would.
        GLib.idle_add(self.complete)

    @dbus.service.method(PROMPT)
    def Dismiss(self):
        pass

    def complete(self):
        dismissed, result = self.completion()
        if isinstance(result, str):
            result = dbus.ObjectPath(result, variant_level=1)
        self.Completed(dismissed, result)
        return False

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass


class Collection(dbus.service.Object):
    def __init__(self, bus, keyring, prompt, outcome):
        super().__init__(bus, DEFAULT_ALIAS_PATH)
        self.keyring = keyring
        self.prompt = prompt
        self.outcome = outcome

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, _replace):
        attributes = dict(properties.get("org.freedesktop.Secret.Item.Attributes", {}))
        value = bytes(secret[2])
        if self.outcome == "altered":
            value = value[:-1]

        def completion():
            if self.outcome == "dismissed":
                return True, "/"
            self.keyring.items[ITEM_PATH] = (attributes, value)
            return False, ITEM_PATH

        if self.outcome == "unlocks":  # an unlocked collection creates at once
            completion()
            return dbus.ObjectPath(ITEM_PATH), dbus.ObjectPath("/")
        self.prompt.completion = completion
        return dbus.ObjectPath("/"), dbus.ObjectPath(PROMPT_PATH)


class Item(dbus.service.Object):
    def __init__(self, bus, keyring, path, undeletable=False):
        super().__init__(bus, path)
        self.keyring = keyring
        self.path = path
        self.undeletable = undeletable

    @dbus.service.method(ITEM, out_signature="o")
    def Delete(self):
        if self.undeletable:
            raise dbus.exceptions.DBusException("deletion refused", name="org.freedesktop.DBus.Error.AccessDenied")
        if self.path in self.keyring.locked:
            raise dbus.exceptions.DBusException("Cannot delete a locked item",
                                                name="org.freedesktop.Secret.Error.IsLocked")
        self.keyring.items.pop(self.path, None)
        return dbus.ObjectPath("/")

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, _interface):
        attributes, _ = self.keyring.items.get(self.path, ({}, b""))
        return {
            "Locked": dbus.Boolean(self.path in self.keyring.locked),
            "Attributes": dbus.Dictionary(attributes, signature="ss"),
            "Label": dbus.String("item"),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keyring = Keyring()
    prompt = Prompt(bus)
    objects = [Service(bus, keyring, prompt, unlocks=sys.argv[1] == "unlocks"), prompt,
               Collection(bus, keyring, prompt, sys.argv[1])]
    prompt.vanishes = sys.argv[1].startswith("vanishes")
    locked = sys.argv[1] in ("locked", "unlocks", "vanishes-unlocking")
    if locked or "earlier" in sys.argv[2:]:
        keyring.items[EARLIER_PATH] = (dict(EARLIER_ATTRIBUTES), b"old")
        if locked:
            keyring.locked.add(EARLIER_PATH)
    if "twin" in sys.argv[2:]:
        keyring.items[TWIN_PATH] = ({"xdg:schema": "com.zarn.client.Secret", "endpoint": "https://e.example",
                                     "keyId": "k-1"}, b"stale")
    objects += [Item(bus, keyring, EARLIER_PATH, undeletable="undeletable" in sys.argv[2:]),
                Item(bus, keyring, ITEM_PATH), Item(bus, keyring, TWIN_PATH)]
    name = dbus.service.BusName("org.freedesktop.secrets", bus, do_not_queue=True)
    print("READY", flush=True)
    GLib.MainLoop().run()
    del name, objects


if __name__ == "__main__":
    main()
