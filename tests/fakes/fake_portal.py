#!/usr/bin/python3
"""A desktop settings portal on the session bus named by DBUS_SESSION_BUS_ADDRESS.

Serves org.freedesktop.portal.Settings with the org.freedesktop.appearance color-scheme key, and
a control interface (com.tandemleaf.test.Portal.SetColorScheme) that changes the value and emits
SettingChanged as a real portal does.

  --scheme N       initial color-scheme value (0 no preference, 1 dark, 2 light)
  --no-read-one    behave like a version 1 portal: only Read, whose value is nested in a variant
"""
import argparse
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
CONTROL = "com.tandemleaf.test.Portal"
NS = "org.freedesktop.appearance"
KEY = "color-scheme"


class Portal(dbus.service.Object):
    def __init__(self, bus, scheme, read_one):
        super().__init__(bus, PATH)
        self.scheme = scheme
        self.read_one = read_one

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

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Quit(self):
        GLib.idle_add(loop.quit)


parser = argparse.ArgumentParser()
parser.add_argument("--scheme", type=int, default=0)
parser.add_argument("--no-read-one", action="store_true")
args = parser.parse_args()

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
portal = Portal(bus, args.scheme, not args.no_read_one)
name = dbus.service.BusName(BUS_NAME, bus)
loop = GLib.MainLoop()
print("ready", flush=True)
loop.run()
sys.exit(0)
