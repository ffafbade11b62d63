#!/usr/bin/python3
"""A desktop settings portal on the session bus named by DBUS_SESSION_BUS_ADDRESS.

Serves org.freedesktop.portal.Settings with the org.freedesktop.appearance color-scheme key, and
a control interface (com.tandemleaf.test.Portal.SetColorScheme) that changes the value and emits
SettingChanged as a real portal does.

With --file-chooser it also serves org.freedesktop.portal.FileChooser.OpenFile: each call is recorded
(ChooserCalls gives them as JSON) and gets a request object at the documented handle path, which answers
with the Response set by SetChooserAnswer, at once or, when held, once AnswerChooser is called. Without
it, OpenFile fails as on a portal that has no chooser.

  --scheme N       initial color-scheme value (0 no preference, 1 dark, 2 light)
  --no-read-one    behave like a version 1 portal: only Read, whose value is nested in a variant
  --file-chooser   serve the file chooser
"""
import argparse
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
CONTROL = "com.tandemleaf.test.Portal"
CHOOSER = "org.freedesktop.portal.FileChooser"
REQUEST = "org.freedesktop.portal.Request"


class Request(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.path = path
        self.portal = portal

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.portal.closed.append(self.path)
        self.portal.requests.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass

    def answer(self, response, uris):
        results = {"uris": dbus.Array(uris, signature="s")} if response == 0 else {}
        self.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv"))
        self.portal.requests.pop(self.path, None)
        self.remove_from_connection()
NS = "org.freedesktop.appearance"
KEY = "color-scheme"


class Portal(dbus.service.Object):
    def __init__(self, bus, scheme, read_one, chooser):
        super().__init__(bus, PATH)
        self.bus = bus
        self.scheme = scheme
        self.read_one = read_one
        self.chooser = chooser
        self.calls = []
        self.closed = []
        self.requests = {}
        self.chooser_answer = (1, [], False)  # response, uris, held

    def _value(self, namespace, key):
        if namespace == NS and key == KEY:
            return dbus.UInt32(self.scheme)
        raise dbus.exceptions.DBusException(
            "Requested setting not found", name="org.freedesktop.portal.Error.NotFound")

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        # Version 1 returned the value wrapped in one more variant.
        return dbus.UInt32(self._value(namespace, key), variant_level=2)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        if not self.read_one:
            raise dbus.exceptions.DBusException(
                "No such method", name="org.freedesktop.DBus.Error.UnknownMethod")
        return self._value(namespace, key)

    @dbus.service.method(SETTINGS, in_signature="as", out_signature="a{sa{sv}}")
    def ReadAll(self, namespaces):
        return {NS: {KEY: dbus.UInt32(self.scheme)}}

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def SetColorScheme(self, scheme):
        self.scheme = int(scheme)
        self.SettingChanged(NS, KEY, dbus.UInt32(self.scheme, variant_level=1))

    @dbus.service.method(CHOOSER, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def OpenFile(self, parent_window, title, options, sender=None):
        if not self.chooser:
            raise dbus.exceptions.DBusException(
                "No such interface", name="org.freedesktop.DBus.Error.UnknownMethod")
        token = str(options.get("handle_token", "t%d" % len(self.calls)))
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        folder = options.get("current_folder")
        self.calls.append({
            "parent_window": str(parent_window), "title": str(title), "handle": path,
            "multiple": bool(options.get("multiple", False)),
            "current_folder": bytes(folder).decode(errors="replace") if folder is not None else None,
        })
        request = Request(self.bus, path, self)
        self.requests[path] = request
        response, uris, held = self.chooser_answer
        if not held:
            # After the method's reply, as a real chooser answers.
            GLib.idle_add(lambda: request.answer(response, uris) and False)
        return dbus.ObjectPath(path)

    @dbus.service.method(CONTROL, in_signature="uasb", out_signature="")
    def SetChooserAnswer(self, response, uris, held):
        self.chooser_answer = (int(response), [str(u) for u in uris], bool(held))

    @dbus.service.method(CONTROL, in_signature="", out_signature="b")
    def AnswerChooser(self):
        if not self.requests:
            return False
        response, uris, _ = self.chooser_answer
        for request in list(self.requests.values()):
            request.answer(response, uris)
        return True

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def ChooserCalls(self):
        return json.dumps({"calls": self.calls, "closed": self.closed, "open": sorted(self.requests)})

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Quit(self):
        GLib.idle_add(loop.quit)


parser = argparse.ArgumentParser()
parser.add_argument("--scheme", type=int, default=0)
parser.add_argument("--no-read-one", action="store_true")
parser.add_argument("--file-chooser", action="store_true")
args = parser.parse_args()

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
portal = Portal(bus, args.scheme, not args.no_read_one, args.file_chooser)
name = dbus.service.BusName(BUS_NAME, bus)
loop = GLib.MainLoop()
print("ready", flush=True)
loop.run()
sys.exit(0)
