#!/usr/bin/python3
"""A small stand-in for bluetoothd on a private bus, for tests.

Peripheral side: adapters (/org/bluez/hci0 at start; more can be added and any removed) with GattManager1 and
LEAdvertisingManager1, each holding its own registrations. A registered GATT application is read through its
ObjectManager; the test then plays a phone through the control interface (com.tandemleaf.FakeBluez at /): it
writes chunked messages to rx (WriteValue with "device" and "mtu" options, one chunk after the other's reply) and
collects the notifications that the application emits on tx. New devices belong to the first adapter that is on
(the first of all when none is). Removing an adapter removes its device objects without a Connected change, as
bluetoothd does when a controller goes away.

Central side: phones are Device1 objects that advertise while discovery runs. Like bluetoothd, a repeated
advertisement only produces a signal when a property changes, and stopping discovery invalidates RSSI. Connect
resolves the phone's GATT service; writes to its invite characteristic are recorded.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BLUEZ = "org.bluez"
ADAPTER_ROOT = "/org/bluez/"
ADAPTER_PATH = ADAPTER_ROOT + "hci0"
PROPS = "org.freedesktop.DBus.Properties"
OM = "org.freedesktop.DBus.ObjectManager"
ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"
GATT_MANAGER = "org.bluez.GattManager1"
ADV_MANAGER = "org.bluez.LEAdvertisingManager1"
GATT_SERVICE = "org.bluez.GattService1"
GATT_CHAR = "org.bluez.GattCharacteristic1"
CONTROL = "com.tandemleaf.FakeBluez"

INVITE_SERVICE = "7a1d3c70-9b4e-4f8a-a6d2-5e3c1b0f8a21"
INVITE_CHAR = "7a1d3c71-9b4e-4f8a-a6d2-5e3c1b0f8a21"


class Failed(dbus.DBusException):
    _dbus_error_name = "org.bluez.Error.Failed"


class AlreadyExists(dbus.DBusException):
    _dbus_error_name = "org.bluez.Error.AlreadyExists"


class DoesNotExist(dbus.DBusException):
    _dbus_error_name = "org.bluez.Error.DoesNotExist"


def chunk(message, max_length):
    payload = max(1, max_length - 1)
    if not message:
        return [b"\x00"]
    out = []
    for offset in range(0, len(message), payload):
        piece = message[offset:offset + payload]
        more = offset + payload < len(message)
        out.append(bytes([1 if more else 0]) + piece)
    return out


class PropertyObject(dbus.service.Object):
    """An object with one bluez interface whose properties live in a dict."""

    def __init__(self, bus, path, interface, props):
        super().__init__(bus, path)
        self.path = path
        self.interface = interface
        self.props = props

    def set(self, name, value):
        self.props[name] = value
        self.PropertiesChanged(self.interface, {name: value}, [])

    def invalidate(self, name):
        self.props.pop(name, None)
        self.PropertiesChanged(self.interface, {}, [name])

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != self.interface or name not in self.props:
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return self.props[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.props if interface == self.interface else {}, signature="sv")

    @dbus.service.method(PROPS, in_signature="ssv")
    def Set(self, interface, name, value):
        if interface == ADAPTER and name == "Powered":
            self.daemon.set_powered(bool(value), self)
            return
        raise dbus.exceptions.DBusException("read-only", name="org.freedesktop.DBus.Error.PropertyReadOnly")

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Adapter(PropertyObject):
    def __init__(self, bus, daemon, path, index, powered=True):
        super().__init__(bus, path, ADAPTER, {
            "Address": "00:11:22:33:44:%02X" % (0x55 + index), "Name": "fake", "Alias": "fake",
            "Powered": dbus.Boolean(powered), "Discovering": dbus.Boolean(False)})
        self.daemon = daemon
        self.app = None
        self.adv = None
        self.app_registrations = 0
        self.adv_registrations = 0
        self.signal_match = None

    def interfaces(self):
        return {ADAPTER: self.props, GATT_MANAGER: {}, ADV_MANAGER: {}}

    def registration_stats(self):
        app = self.app or {}
        adv = self.adv or {}
        return {
            "app_registrations": dbus.Int32(self.app_registrations),
            "adv_registrations": dbus.Int32(self.adv_registrations),
            "app_registered": dbus.Boolean(self.app is not None),
            "advertised": dbus.Boolean(self.adv is not None),
            "service_uuid": app.get("service_uuid", ""),
            "rx_flags": dbus.Array(app.get("rx_flags", []), signature="s"),
            "tx_flags": dbus.Array(app.get("tx_flags", []), signature="s"),
            "local_name": adv.get("LocalName", ""),
            "adv_type": adv.get("Type", ""),
            "adv_uuids": dbus.Array(adv.get("ServiceUUIDs", []), signature="s"),
        }

    # --- GattManager1 ---
    @dbus.service.method(GATT_MANAGER, in_signature="oa{sv}", sender_keyword="sender",
                         async_callbacks=("ok", "err"))
    def RegisterApplication(self, path, options, sender=None, ok=None, err=None):
        self.daemon.register_application(self, sender, str(path), ok, err)

    @dbus.service.method(GATT_MANAGER, in_signature="o", sender_keyword="sender")
    def UnregisterApplication(self, path, sender=None):
        self.daemon.unregister_application(self, sender, str(path))

    # --- LEAdvertisingManager1 ---
    @dbus.service.method(ADV_MANAGER, in_signature="oa{sv}", sender_keyword="sender",
                         async_callbacks=("ok", "err"))
    def RegisterAdvertisement(self, path, options, sender=None, ok=None, err=None):
        self.daemon.register_advertisement(self, sender, str(path), ok, err)

    @dbus.service.method(ADV_MANAGER, in_signature="o", sender_keyword="sender")
    def UnregisterAdvertisement(self, path, sender=None):
        self.daemon.unregister_advertisement(self, sender, str(path))

    # --- discovery ---
    @dbus.service.method(ADAPTER, in_signature="a{sv}")
    def SetDiscoveryFilter(self, filt):
        self.daemon.discovery_filter = dict(filt)
        self.daemon.filter_sets += 1

    @dbus.service.method(ADAPTER)
    def StartDiscovery(self):
        if not self.props["Powered"]:
            raise dbus.exceptions.DBusException("Resource Not Ready", name="org.bluez.Error.NotReady")
        self.daemon.discovery_starts += 1
        if not self.props["Discovering"]:
            self.set("Discovering", dbus.Boolean(True))

    @dbus.service.method(ADAPTER)
    def StopDiscovery(self):
        if not self.props["Discovering"]:
            raise Failed("No discovery started")
        self.daemon.stop_discovery(self)


class Device(PropertyObject):
    def __init__(self, bus, daemon, path, props):
        super().__init__(bus, path, DEVICE, props)
        self.daemon = daemon
        self.connect_mode = "ok"     # ok | hang | fail
        self.write_mode = "ok"       # ok | hang | fail | refuse_last (a chunk flagged last is refused)
        self.held_writes = []
        self.has_service = True
        self.mtu = 185
        self.advertising = False
        self.writes = []
        self.notifications = []
        self.gatt = []
        self.pending_connects = []
        # How long after Disconnect a Connect still under way reports its error (0: at once).
        self.cancel_delay_ms = 0

    @dbus.service.method(DEVICE, async_callbacks=("ok", "err"))
    def Connect(self, ok=None, err=None):
        self.daemon.connect_calls += 1
        if self.connect_mode == "fail":
            GLib.timeout_add(50, lambda: (err(Failed("le-connection-abort-by-local")), False)[1])
            return
        if self.connect_mode == "hang":
            self.pending_connects.append((ok, err))
            return

        def finish():
            self.daemon.link_up(self)
            ok()
            return False
        GLib.timeout_add(30, finish)

    def release_connect(self, succeed):
        held, self.pending_connects = self.pending_connects, []
        for ok, err in held:
            if succeed:
                self.daemon.link_up(self)
                ok()
            else:
                err(Failed("le-connection-abort-by-local"))

    @dbus.service.method(DEVICE)
    def Disconnect(self):
        self.daemon.disconnect_calls += 1
        held, self.pending_connects = self.pending_connects, []
        for _, err in held:
            if self.cancel_delay_ms > 0:
                GLib.timeout_add(self.cancel_delay_ms, lambda err=err: (self.cancel_connect(err), False)[1])
            else:
                self.cancel_connect(err)
        self.daemon.drop_connection(self)

    def cancel_connect(self, err):
        err(Failed("Operation cancelled"))
        self.daemon.cancelled_connects += 1


class InviteCharacteristic(PropertyObject):
    def __init__(self, bus, device, path, service_path):
        super().__init__(bus, path, GATT_CHAR, {
            "UUID": INVITE_CHAR, "Service": dbus.ObjectPath(service_path),
            "Flags": dbus.Array(["write"], signature="s"), "MTU": dbus.UInt16(device.mtu)})
        self.device = device

    @dbus.service.method(GATT_CHAR, in_signature="aya{sv}", async_callbacks=("ok", "err"))
    def WriteValue(self, value, options, ok=None, err=None):
        last = len(value) > 0 and value[0] == 0
        if self.device.write_mode == "fail" or (self.device.write_mode == "refuse_last" and last):
            GLib.timeout_add(20, lambda: (err(Failed("Operation failed with ATT error: 0x0e")), False)[1])
            return
        write = (bytes(value), str(options.get("type", "")))
        if self.device.write_mode == "hang":
            self.device.held_writes.append((write, ok, err))
            return
        self.device.writes.append(write)
        GLib.timeout_add(10, lambda: (ok(), False)[1])


class Root(dbus.service.Object):
    def __init__(self, bus, daemon):
        super().__init__(bus, "/")
        self.daemon = daemon

    @dbus.service.method(OM, out_signature="a{oa{sa{sv}}}", async_callbacks=("ok", "err"))
    def GetManagedObjects(self, ok=None, err=None):
        if self.daemon.hold_lookups:
            self.daemon.held_lookups.append((ok, err))
            return
        ok(self.daemon.managed_objects())

    @dbus.service.signal(OM, signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OM, signature="oas")
    def InterfacesRemoved(self, path, interfaces):
        pass

    # --- control interface for tests ---
    @dbus.service.method(CONTROL, in_signature="b")
    def SetPowered(self, on):
        self.daemon.set_powered(bool(on), self.daemon.adapter)

    @dbus.service.method(CONTROL, in_signature="sb")
    def SetAdapterPowered(self, name, on):
        adapter = self.daemon.adapters.get(ADAPTER_ROOT + str(name))
        if adapter is None:
            raise DoesNotExist("No such adapter")
        self.daemon.set_powered(bool(on), adapter)

    @dbus.service.method(CONTROL, in_signature="sb", out_signature="o")
    def AddAdapter(self, name, powered):
        return dbus.ObjectPath(self.daemon.add_adapter(str(name), bool(powered)).path)

    @dbus.service.method(CONTROL, in_signature="s")
    def RemoveAdapter(self, name):
        self.daemon.remove_adapter(ADAPTER_ROOT + str(name))

    @dbus.service.method(CONTROL, in_signature="s", out_signature="a{sv}")
    def AdapterStats(self, name):
        adapter = self.daemon.adapters.get(ADAPTER_ROOT + str(name))
        if adapter is None:
            raise DoesNotExist("No such adapter")
        return dbus.Dictionary(adapter.registration_stats(), signature="sv")

    @dbus.service.method(CONTROL, in_signature="o")
    def RemoveDevice(self, device):
        """The device object goes away with no Connected change before it."""
        self.daemon.remove_device(self.daemon.devices[str(device)])

    @dbus.service.method(CONTROL, out_signature="a{sv}")
    def Stats(self):
        """Registrations of the first adapter, and counters of the whole daemon."""
        d = self.daemon
        adapter = d.adapter
        stats = adapter.registration_stats() if adapter else {}
        stats.update({
            "discovering": adapter.props["Discovering"] if adapter else dbus.Boolean(False),
            "discovery_starts": dbus.Int32(d.discovery_starts),
            "filter_uuids": dbus.Array(d.discovery_filter.get("UUIDs", []), signature="s"),
            "filter_transport": str(d.discovery_filter.get("Transport", "")),
            "connect_calls": dbus.Int32(d.connect_calls),
            "disconnect_calls": dbus.Int32(d.disconnect_calls),
            "write_errors": dbus.Int32(d.write_errors),
            "cancelled_connects": dbus.Int32(d.cancelled_connects),
            "held_writes": dbus.Int32(sum(len(dev.held_writes) for dev in d.devices.values())),
            "held_lookups": dbus.Int32(len(d.held_lookups)),
        })
        return dbus.Dictionary(stats, signature="sv")

    @dbus.service.method(CONTROL, in_signature="s", out_signature="o")
    def AddDevice(self, name):
        return self.daemon.add_device(name, dbus.Int16(-60), connected=True).path

    @dbus.service.method(CONTROL, in_signature="oayq")
    def PhoneSend(self, device, message, mtu):
        self.daemon.phone_send(str(device), bytes(message), int(mtu))

    @dbus.service.method(CONTROL, in_signature="o", out_signature="aay")
    def TakeNotifications(self, device):
        dev = self.daemon.devices[str(device)]
        out = dbus.Array([dbus.ByteArray(v) for v in dev.notifications], signature="ay")
        dev.notifications = []
        return out

    @dbus.service.method(CONTROL, in_signature="o")
    def DisconnectDevice(self, device):
        self.daemon.drop_connection(self.daemon.devices[str(device)])

    @dbus.service.method(CONTROL, in_signature="sni", out_signature="o")
    def AddPhone(self, name, rssi, mtu):
        dev = self.daemon.add_device(name, dbus.Int16(rssi), connected=False, uuids=[INVITE_SERVICE], visible=False)
        dev.mtu = int(mtu)
        return dev.path

    @dbus.service.method(CONTROL, in_signature="unn", out_signature="ao")
    def AddAdvertisers(self, count, strongest, weakest):
        """`count` phones advertising the invite service, their RSSI spread from strongest to weakest."""
        paths = []
        for i in range(int(count)):
            rssi = int(strongest) - (i * (int(strongest) - int(weakest))) // max(int(count) - 1, 1)
            dev = self.daemon.add_device("Phone %d" % i, dbus.Int16(rssi), connected=False,
                                         uuids=[INVITE_SERVICE], visible=False)
            dev.advertising = True
            paths.append(dbus.ObjectPath(dev.path))
        self.daemon.advertise_tick()
        return dbus.Array(paths, signature="o")

    @dbus.service.method(CONTROL, in_signature="ao")
    def RemoveDevices(self, devices):
        for device in devices:
            dev = self.daemon.devices.get(str(device))
            if dev is not None:
                self.daemon.remove_device(dev)

    @dbus.service.method(CONTROL, in_signature="ob")
    def SetAdvertising(self, device, on):
        self.daemon.devices[str(device)].advertising = bool(on)
        self.daemon.advertise_tick()

    @dbus.service.method(CONTROL, in_signature="on")
    def SetRssi(self, device, rssi):
        self.daemon.devices[str(device)].advertised_rssi = int(rssi)
        self.daemon.advertise_tick()

    @dbus.service.method(CONTROL, in_signature="oa{sv}")
    def SetBehaviour(self, device, behaviour):
        dev = self.daemon.devices[str(device)]
        if "connect" in behaviour:
            dev.connect_mode = str(behaviour["connect"])
        if "write" in behaviour:
            dev.write_mode = str(behaviour["write"])
        if "service" in behaviour:
            dev.has_service = bool(behaviour["service"])
        if "cancel_delay_ms" in behaviour:
            dev.cancel_delay_ms = int(behaviour["cancel_delay_ms"])

    @dbus.service.method(CONTROL, in_signature="o", out_signature="a(ays)")
    def PhoneWrites(self, device):
        dev = self.daemon.devices[str(device)]
        return dbus.Array([dbus.Struct((dbus.ByteArray(v), t), signature="ays") for v, t in dev.writes],
                          signature="(ays)")

    @dbus.service.method(CONTROL, in_signature="o")
    def SystemConnect(self, device):
        """The phone's link comes up for a reason of its own (pairing with us, say), not through Connect."""
        self.daemon.link_up(self.daemon.devices[str(device)])

    @dbus.service.method(CONTROL, in_signature="ob")
    def ReleaseConnect(self, device, succeed):
        self.daemon.devices[str(device)].release_connect(bool(succeed))

    @dbus.service.method(CONTROL, in_signature="ob")
    def ReleaseWrites(self, device, succeed):
        dev = self.daemon.devices[str(device)]
        held, dev.held_writes = dev.held_writes, []
        for write, ok, err in held:
            if succeed:
                dev.writes.append(write)
                ok()
            else:
                err(Failed("Operation failed with ATT error: 0x0e"))

    @dbus.service.method(CONTROL, in_signature="b")
    def HoldLookups(self, on):
        """While on, GetManagedObjects waits for ReleaseLookups."""
        self.daemon.hold_lookups = bool(on)

    @dbus.service.method(CONTROL, in_signature="ub")
    def ReleaseLookups(self, count, succeed):
        """Answers the oldest `count` held look-ups, with the object tree as it is now or with an error."""
        d = self.daemon
        held, d.held_lookups = d.held_lookups[:count], d.held_lookups[count:]
        for ok, err in held:
            if succeed:
                ok(d.managed_objects())
            else:
                err(Failed("Operation failed"))

    @dbus.service.method(CONTROL, in_signature="o", out_signature="b")
    def IsConnected(self, device):
        return bool(self.daemon.devices[str(device)].props.get("Connected", False))


class Daemon:
    def __init__(self, bus):
        self.bus = bus
        self.root = Root(bus, self)
        self.adapters = {}
        self.next_adapter = 0
        self.add_adapter("hci0", True, announce=False)
        self.devices = {}
        self.discovery_filter = {}
        self.filter_sets = 0
        self.discovery_starts = 0
        self.connect_calls = 0
        self.disconnect_calls = 0
        self.write_errors = 0
        self.cancelled_connects = 0
        self.hold_lookups = False
        self.held_lookups = []
        self.next_device = 1
        GLib.timeout_add(100, self.advertise_tick)

    # --- adapters ---
    @property
    def adapter(self):
        """The first adapter, as bluetoothd lists them; None without one."""
        return self.adapters[min(self.adapters)] if self.adapters else None

    def add_adapter(self, name, powered, announce=True):
        path = ADAPTER_ROOT + name
        if path in self.adapters:
            raise AlreadyExists("Already Exists")
        adapter = Adapter(self.bus, self, path, self.next_adapter, powered)
        self.next_adapter += 1
        self.adapters[path] = adapter
        if announce:
            self.root.InterfacesAdded(dbus.ObjectPath(path), adapter.interfaces())
        return adapter

    def remove_adapter(self, path):
        adapter = self.adapters.pop(path, None)
        if adapter is None:
            raise DoesNotExist("No such adapter")
        for dev in [d for d in self.devices.values() if d.adapter is adapter]:
            self.remove_device(dev)
        if adapter.signal_match is not None:
            adapter.signal_match.remove()
        adapter.app = None
        adapter.adv = None
        self.root.InterfacesRemoved(dbus.ObjectPath(path), [ADAPTER, GATT_MANAGER, ADV_MANAGER])
        adapter.remove_from_connection()

    def remove_device(self, dev):
        held, dev.held_writes = dev.held_writes, []
        for _write, _ok, err in held:
            err(Failed("Not connected"))
        for obj in dev.gatt:
            self.root.InterfacesRemoved(dbus.ObjectPath(obj.path), [obj.interface])
            obj.remove_from_connection()
        dev.gatt = []
        if dev.visible:
            self.root.InterfacesRemoved(dbus.ObjectPath(dev.path), [DEVICE])
        del self.devices[dev.path]
        dev.remove_from_connection()

    # --- object tree ---
    def managed_objects(self):
        objects = {dbus.ObjectPath(a.path): a.interfaces() for a in self.adapters.values()}
        for dev in self.devices.values():
            if dev.visible:
                objects[dbus.ObjectPath(dev.path)] = {DEVICE: dev.props}
            for obj in dev.gatt:
                objects[dbus.ObjectPath(obj.path)] = {obj.interface: obj.props}
        return dbus.Dictionary(objects, signature="oa{sa{sv}}")

    def add_device(self, name, rssi, connected, uuids=(), visible=True):
        powered = [self.adapters[p] for p in sorted(self.adapters) if self.adapters[p].props["Powered"]]
        adapter = powered[0] if powered else self.adapter
        if adapter is None:
            raise DoesNotExist("No adapter")
        index = self.next_device
        self.next_device += 1
        address = "AA:BB:CC:00:%02X:%02X" % ((index >> 8) & 0xFF, index & 0xFF)
        path = adapter.path + "/dev_" + address.replace(":", "_")
        props = {"Address": address, "Alias": address.replace(":", "-"), "Connected": dbus.Boolean(connected),
                 "ServicesResolved": dbus.Boolean(False), "Paired": dbus.Boolean(False),
                 "UUIDs": dbus.Array(list(uuids), signature="s"), "Adapter": dbus.ObjectPath(adapter.path)}
        if name:
            props["Name"] = name
            props["Alias"] = name
        dev = Device(self.bus, self, path, props)
        dev.adapter = adapter
        dev.visible = visible
        dev.advertised_rssi = int(rssi)
        self.devices[path] = dev
        if visible:
            dev.props["RSSI"] = rssi
            self.root.InterfacesAdded(dbus.ObjectPath(path), {DEVICE: dev.props})
        return dev

    # --- power ---
    def set_powered(self, on, adapter):
        if adapter is None or bool(adapter.props["Powered"]) == on:
            return
        if not on and adapter.props["Discovering"]:
            self.stop_discovery(adapter)
        for dev in list(self.devices.values()):
            if dev.adapter is adapter and dev.props.get("Connected"):
                self.drop_connection(dev)
        # Like bluetoothd, registrations survive a power cycle.
        adapter.set("Powered", dbus.Boolean(on))

    # --- GATT server side (our peer is the application under test) ---
    def register_application(self, adapter, sender, path, ok, err):
        if adapter.app is not None and adapter.app["owner"] == sender and adapter.app["path"] == path:
            err(AlreadyExists("Already Exists"))
            return
        proxy = self.bus.get_object(sender, path, introspect=False)

        def got(objects):
            app = {"owner": sender, "path": path}
            for obj_path, interfaces in objects.items():
                if GATT_SERVICE in interfaces:
                    app["service_uuid"] = str(interfaces[GATT_SERVICE]["UUID"]).upper()
                    app["service_path"] = str(obj_path)
            for obj_path, interfaces in objects.items():
                if GATT_CHAR in interfaces:
                    props = interfaces[GATT_CHAR]
                    if str(props.get("Service")) != app.get("service_path"):
                        continue
                    flags = [str(f) for f in props.get("Flags", [])]
                    if "notify" in flags:
                        app["tx"] = str(obj_path)
                        app["tx_flags"] = flags
                    elif "write" in flags:
                        app["rx"] = str(obj_path)
                        app["rx_flags"] = flags
            if "rx" not in app or "tx" not in app:
                err(Failed("Failed to create entry in database"))
                return
            if self.adapters.get(adapter.path) is not adapter:
                err(Failed("Adapter removed"))
                return
            adapter.app = app
            adapter.app_registrations += 1
            if adapter.signal_match is not None:
                adapter.signal_match.remove()
            adapter.signal_match = self.bus.add_signal_receiver(
                lambda *a: self.on_tx_changed(adapter, *a), signal_name="PropertiesChanged", dbus_interface=PROPS,
                bus_name=sender, path=app["tx"])
            ok()

        proxy.GetManagedObjects(dbus_interface=OM, reply_handler=got,
                                error_handler=lambda e: err(Failed(str(e))))

    def unregister_application(self, adapter, sender, path):
        if adapter.app is None or adapter.app["owner"] != sender or adapter.app["path"] != path:
            raise DoesNotExist("Does Not Exist")
        adapter.app = None
        if adapter.signal_match is not None:
            adapter.signal_match.remove()
            adapter.signal_match = None

    def register_advertisement(self, adapter, sender, path, ok, err):
        if adapter.adv is not None and adapter.adv["owner"] == sender and adapter.adv["path"] == path:
            err(AlreadyExists("Already Exists"))
            return
        proxy = self.bus.get_object(sender, path, introspect=False)

        def got(props):
            adv = {"owner": sender, "path": path}
            adv["Type"] = str(props.get("Type", ""))
            adv["LocalName"] = str(props.get("LocalName", ""))
            adv["ServiceUUIDs"] = [str(u).upper() for u in props.get("ServiceUUIDs", [])]
            if self.adapters.get(adapter.path) is not adapter:
                err(Failed("Adapter removed"))
                return
            adapter.adv = adv
            adapter.adv_registrations += 1
            ok()

        proxy.GetAll("org.bluez.LEAdvertisement1", dbus_interface=PROPS, reply_handler=got,
                     error_handler=lambda e: err(Failed(str(e))))

    def unregister_advertisement(self, adapter, sender, path):
        if adapter.adv is None or adapter.adv["owner"] != sender or adapter.adv["path"] != path:
            raise DoesNotExist("Does Not Exist")
        adapter.adv = None

    def on_tx_changed(self, adapter, interface, changed, invalidated):
        if interface != GATT_CHAR or "Value" not in changed:
            return
        value = bytes(changed["Value"])
        # bluetoothd notifies every connected subscriber of that adapter.
        for dev in self.devices.values():
            if dev.adapter is adapter and dev.props.get("Connected") and dev.visible and not dev.advertising:
                dev.notifications.append(value)

    def phone_send(self, device, message, mtu):
        dev = self.devices[device]
        chunks = chunk(message, mtu - 3)
        dev.queue = getattr(dev, "queue", []) + chunks
        if not getattr(dev, "writing", False):
            self.write_next(dev, mtu)

    def write_next(self, dev, mtu):
        app = dev.adapter.app
        if not dev.queue or app is None or self.devices.get(dev.path) is not dev:
            dev.writing = False
            return
        dev.writing = True
        value = dev.queue.pop(0)
        proxy = self.bus.get_object(app["owner"], app["rx"], introspect=False)
        options = {"device": dbus.ObjectPath(dev.path), "mtu": dbus.UInt16(mtu), "link": "LE"}

        def done(*_):
            self.write_next(dev, mtu)

        def failed(_e):
            self.write_errors += 1
            self.write_next(dev, mtu)

        proxy.WriteValue(dbus.ByteArray(value), options, dbus_interface=GATT_CHAR, signature="aya{sv}",
                         reply_handler=done, error_handler=failed)

    # --- central side (phones under test) ---
    def advertise_tick(self):
        wanted = [str(u).lower() for u in self.discovery_filter.get("UUIDs", [])]
        for dev in self.devices.values():
            adapter = dev.adapter
            if not dev.advertising or not adapter.props["Powered"] or not adapter.props["Discovering"]:
                continue
            uuids = [str(u).lower() for u in dev.props.get("UUIDs", [])]
            if wanted and not any(u in uuids for u in wanted):
                continue
            rssi = dbus.Int16(dev.advertised_rssi)
            if not dev.visible:
                dev.visible = True
                dev.props["RSSI"] = rssi
                self.root.InterfacesAdded(dbus.ObjectPath(dev.path), {DEVICE: dev.props})
            elif dev.props.get("RSSI") != rssi:
                # Only a change makes a signal, as with bluetoothd.
                dev.set("RSSI", rssi)
        return True

    def stop_discovery(self, adapter):
        adapter.set("Discovering", dbus.Boolean(False))
        for dev in self.devices.values():
            if dev.adapter is adapter and dev.visible and "RSSI" in dev.props and not dev.props.get("Connected"):
                dev.invalidate("RSSI")

    def resolve_services(self, dev):
        if dev.gatt:
            dev.set("ServicesResolved", dbus.Boolean(True))
            return
        if dev.has_service:
            service_path = dev.path + "/service0010"
            service = PropertyObject(self.bus, service_path, GATT_SERVICE, {
                "UUID": INVITE_SERVICE, "Device": dbus.ObjectPath(dev.path), "Primary": dbus.Boolean(True)})
            char = InviteCharacteristic(self.bus, dev, service_path + "/char0011", service_path)
            dev.gatt = [service, char]
            for obj in dev.gatt:
                self.root.InterfacesAdded(dbus.ObjectPath(obj.path), {obj.interface: obj.props})
        dev.set("ServicesResolved", dbus.Boolean(True))

    def link_up(self, dev):
        if not dev.props.get("Connected"):
            dev.set("Connected", dbus.Boolean(True))
        self.resolve_services(dev)

    def drop_connection(self, dev):
        # Writes waiting for their response fail with the link, as in bluetoothd.
        held, dev.held_writes = dev.held_writes, []
        for _write, _ok, err in held:
            err(Failed("Not connected"))
        if dev.props.get("Connected"):
            dev.props["ServicesResolved"] = dbus.Boolean(False)
            dev.PropertiesChanged(DEVICE, {"Connected": dbus.Boolean(False),
                                           "ServicesResolved": dbus.Boolean(False)}, [])
            dev.props["Connected"] = dbus.Boolean(False)
        for obj in dev.gatt:
            self.root.InterfacesRemoved(dbus.ObjectPath(obj.path), [obj.interface])
            obj.remove_from_connection()
        dev.gatt = []


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    address = sys.argv[1]
    bus = dbus.bus.BusConnection(address)
    daemon = Daemon(bus)
    name = dbus.service.BusName(BLUEZ, bus)  # noqa: F841 (kept alive by the reference)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    loop.run()
    del daemon


if __name__ == "__main__":
    main()
