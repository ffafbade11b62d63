'''NetworkManager fake for the Wi-Fi and hotspot tests.

python3-dbusmock's networkmanager template, extended with what our clients use and the template lacks:
activations that take time and can fail or be refused, AddAndActivateConnection2 with volatile profiles,
access-point profiles, access points with passwords, scans that can be refused, and permissions.
Control methods live on /org/freedesktop under org.freedesktop.DBus.Mock.
'''

import json

import dbus
import dbusmock
from dbusmock import MOCK_IFACE
from gi.repository import GLib

from dbusmock.templates.networkmanager import *  # noqa: F401,F403  (template methods and constants)
from dbusmock.templates import networkmanager as base

BUS_NAME = base.BUS_NAME
MAIN_OBJ = base.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

MANAGER_OBJ = base.MANAGER_OBJ
MANAGER_IFACE = base.MANAGER_IFACE
SETTINGS_OBJ = base.SETTINGS_OBJ
SETTINGS_IFACE = base.SETTINGS_IFACE
DEVICE_IFACE = base.DEVICE_IFACE
WIRELESS_IFACE = base.WIRELESS_DEVICE_IFACE
AP_IFACE = base.ACCESS_POINT_IFACE
ACTIVE_IFACE = base.ACTIVE_CONNECTION_IFACE
CSETTINGS_IFACE = base.CSETTINGS_IFACE

ACTIVATING, ACTIVATED, DEACTIVATING, DEACTIVATED = 1, 2, 3, 4
REASON_USER_DISCONNECTED = 2
REASON_CONNECT_TIMEOUT = 6
REASON_NO_SECRETS = 9

# Module state, reset by load().
STATE = {}


def _reset_state():
    STATE.clear()
    STATE.update({
        'activation': 'activate',      # activate | fail | deny | hang
        'activation_delay': 100,       # ms until the outcome of an activation
        'fail_reason': 6,
        'scan': 'ok',                  # ok | toofrequent | error
        'permissions': {},
        'calls': {},                   # method name -> count
        'add_and_activate': [],        # every AddAndActivateConnection2 call, oldest first
        'scans': [],                   # the SSID of every RequestScan, '' for a scan of all, oldest first
        'next_active': 100,
        'next_profile': 100,
        'next_ap': 100,
        'wifi_device': None,
    })


def _count(name):
    STATE['calls'][name] = STATE['calls'].get(name, 0) + 1


def _plain(value):
    '''D-Bus values to JSON-able Python values.'''
    if isinstance(value, (dbus.Array, list)):
        if getattr(value, 'signature', None) == 'y' or (value and all(isinstance(v, dbus.Byte) for v in value)):
            return bytes(int(v) for v in value).decode('utf-8', 'replace')
        return [_plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): _plain(v) for k, v in value.items()}
    if isinstance(value, dbus.ByteArray):
        return bytes(value).decode('utf-8', 'replace')
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64, dbus.Byte, int)):
        return int(value)
    return str(value)


def _manager():
    return dbusmock.get_object(MANAGER_OBJ)


def _add_profile(settings, volatile=False):
    path = f'{SETTINGS_OBJ}/{STATE["next_profile"]}'
    STATE['next_profile'] += 1
    mock = dbusmock.get_object(MAIN_OBJ)
    mock.AddObject(path, CSETTINGS_IFACE, {'Unsaved': bool(volatile), 'Flags': dbus.UInt32(0)}, [
        ('GetSettings', '', 'a{sa{sv}}', 'ret = self.fake_settings()'),
        ('Delete', '', '', 'self.fake_delete()'),
    ])
    obj = dbusmock.get_object(path)
    stored = {k: dict(v) for k, v in settings.items()}
    obj.fake_settings = lambda: {k: {kk: vv for kk, vv in v.items() if kk not in ('psk',)}
                                 for k, v in stored.items()}
    obj.fake_delete = lambda: _remove_profile(path)
    obj.stored = stored
    settings_obj = dbusmock.get_object(SETTINGS_OBJ)
    conns = list(settings_obj.Get(SETTINGS_IFACE, 'Connections'))
    conns.append(dbus.ObjectPath(path))
    settings_obj.Set(SETTINGS_IFACE, 'Connections', dbus.Array(conns, signature='o'))
    settings_obj.EmitSignal(SETTINGS_IFACE, 'NewConnection', 'o', [path])
    return path


def _remove_profile(path):
    settings_obj = dbusmock.get_object(SETTINGS_OBJ)
    conns = [c for c in settings_obj.Get(SETTINGS_IFACE, 'Connections') if str(c) != path]
    settings_obj.Set(SETTINGS_IFACE, 'Connections', dbus.Array(conns, signature='o'))
    settings_obj.EmitSignal(SETTINGS_IFACE, 'ConnectionRemoved', 'o', [path])
    dbusmock.get_object(MAIN_OBJ).RemoveObject(path)


def _set_active_list(paths):
    _manager().Set(MANAGER_IFACE, 'ActiveConnections', dbus.Array(paths, signature='o'))


def _create_active(profile, devices, specific='/'):
    path = f'/org/freedesktop/NetworkManager/ActiveConnection/{STATE["next_active"]}'
    STATE['next_active'] += 1
    stored = dbusmock.get_object(profile).stored
    mock = dbusmock.get_object(MAIN_OBJ)
    mock.AddObject(path, ACTIVE_IFACE, {
        'Connection': dbus.ObjectPath(profile),
        'SpecificObject': dbus.ObjectPath(specific),
        'Id': stored.get('connection', {}).get('id', ''),
        'Uuid': stored.get('connection', {}).get('uuid', ''),
        'Type': stored.get('connection', {}).get('type', '802-11-wireless'),
        'Devices': dbus.Array([dbus.ObjectPath(d) for d in devices], signature='o'),
        'State': dbus.UInt32(ACTIVATING),
        'StateFlags': dbus.UInt32(0),
        'Default': False, 'Default6': False, 'Vpn': False,
        'Master': dbus.ObjectPath('/'),
    }, [])
    actives = list(_manager().Get(MANAGER_IFACE, 'ActiveConnections'))
    actives.append(dbus.ObjectPath(path))
    _set_active_list(actives)
    return path


def _set_active_state(path, state, reason):
    obj = dbusmock.get_object(path)
    obj.Set(ACTIVE_IFACE, 'State', dbus.UInt32(state))
    obj.EmitSignal(ACTIVE_IFACE, 'StateChanged', 'uu', [dbus.UInt32(state), dbus.UInt32(reason)])


def _drop_active(path, reason):
    '''Deactivates and removes an active connection, as NetworkManager does.'''
    try:
        obj = dbusmock.get_object(path)
    except KeyError:
        return
    profile = str(obj.Get(ACTIVE_IFACE, 'Connection'))
    devices = [str(d) for d in obj.Get(ACTIVE_IFACE, 'Devices')]
    _set_active_state(path, DEACTIVATED, reason)
    for dev in devices:
        dev_obj = dbusmock.get_object(dev)
        if str(dev_obj.Get(DEVICE_IFACE, 'ActiveConnection')) == path:
            dev_obj.Set(DEVICE_IFACE, 'ActiveConnection', dbus.ObjectPath('/'))
            dev_obj.Set(DEVICE_IFACE, 'State', dbus.UInt32(30))
            if WIRELESS_IFACE in dev_obj.props:
                dev_obj.Set(WIRELESS_IFACE, 'ActiveAccessPoint', dbus.ObjectPath('/'))
    _set_active_list([p for p in _manager().Get(MANAGER_IFACE, 'ActiveConnections') if str(p) != path])
    dbusmock.get_object(MAIN_OBJ).RemoveObject(path)
    try:
        if dbusmock.get_object(profile).Get(CSETTINGS_IFACE, 'Unsaved'):
            _remove_profile(profile)  # volatile profiles go with their activation
    except KeyError:
        pass


def _bring_up(path, devices, ap_path):
    if STATE['activation'] == 'hang':
        return False
    if path not in [str(p) for p in _manager().Get(MANAGER_IFACE, 'ActiveConnections')]:
        return False  # deactivated before it came up
    for dev in devices:
        dev_obj = dbusmock.get_object(dev)
        dev_obj.Set(DEVICE_IFACE, 'ActiveConnection', dbus.ObjectPath(path))
        dev_obj.Set(DEVICE_IFACE, 'State', dbus.UInt32(100))
        if ap_path and WIRELESS_IFACE in dev_obj.props:
            ap_obj = dbusmock.get_object(ap_path)
            if not bytes(ap_obj.Get(AP_IFACE, 'Ssid')) and getattr(ap_obj, 'hidden_ssid', None):
                # Once associated, a hidden access point's name is known.
                ap_obj.Set(AP_IFACE, 'Ssid', dbus.ByteArray(ap_obj.hidden_ssid.encode('utf-8')))
            dev_obj.Set(WIRELESS_IFACE, 'ActiveAccessPoint', dbus.ObjectPath(ap_path))
    _set_active_state(path, ACTIVATED, 1)
    return False


def _schedule(fn, *args):
    GLib.timeout_add(int(STATE['activation_delay']), lambda: fn(*args) or False)


def _pick_device(dev):
    if str(dev) != '/':
        return [str(dev)]
    return [STATE['wifi_device']] if STATE['wifi_device'] else []


def fake_activate(_self, conn, dev, specific):
    _count('ActivateConnection')
    kind = STATE['activation']
    if kind == 'deny':
        raise dbus.exceptions.DBusException('Not authorized to control networking.',
                                            name='org.freedesktop.NetworkManager.PermissionDenied')
    devices = _pick_device(dev)
    path = _create_active(str(conn), devices, str(specific))
    if kind == 'fail':
        _schedule(_drop_active, path, STATE['fail_reason'])
    else:
        _schedule(_bring_up, path, devices, None)
    return dbus.ObjectPath(path)


def fake_deactivate(_self, active):
    _count('DeactivateConnection')
    if str(active) not in [str(p) for p in _manager().Get(MANAGER_IFACE, 'ActiveConnections')]:
        raise dbus.exceptions.DBusException('The connection was not active.',
                                            name='org.freedesktop.NetworkManager.ConnectionNotActive')
    _drop_active(str(active), REASON_USER_DISCONNECTED)


# Access point kinds: (Flags, WpaFlags, RsnFlags) as NetworkManager announces them.
AP_KINDS = {
    'open': (0, 0, 0),
    'psk': (0x1, 0x100, 0x100),
    'sae': (0x1, 0, 0x488),         # WPA3 only: SAE, CCMP
    'psk+sae': (0x1, 0, 0x588),     # WPA2/WPA3 transition
    'wep': (0x1, 0, 0),
    'eap': (0x1, 0x200, 0x288),     # 802.1X (enterprise)
}
# The access point kinds a profile's key management can be activated on.
FITTING_KINDS = {'': ('open',), 'wpa-psk': ('psk', 'psk+sae'), 'sae': ('sae', 'psk+sae')}


def _ap_kind(obj):
    return getattr(obj, 'fake_kind', 'psk' if getattr(obj, 'fake_password', '') else 'open')


def _key_mgmt(settings):
    return str(settings.get('802-11-wireless-security', {}).get('key-mgmt', ''))


def _ap_for_ssid(ssid, key_mgmt=None):
    '''The first access point in range with that name (also when it broadcasts none) that a profile with that key
    management fits, if given.'''
    dev = STATE['wifi_device']
    if not dev:
        return None
    for ap in dbusmock.get_object(dev).access_points:
        obj = dbusmock.get_object(ap)
        named = bytes(obj.Get(AP_IFACE, 'Ssid')).decode('utf-8', 'replace') == ssid \
            or getattr(obj, 'hidden_ssid', None) == ssid
        if named and (key_mgmt is None or _ap_kind(obj) in FITTING_KINDS.get(key_mgmt, ())):
            return ap
    return None


def fake_add_and_activate2(_self, settings, dev, specific, options):
    _count('AddAndActivateConnection2')
    STATE['add_and_activate'].append({'settings': _plain(settings), 'device': str(dev),
                                      'specific': str(specific), 'options': _plain(options)})
    if STATE['activation'] == 'deny' or STATE['permissions'].get(
            'org.freedesktop.NetworkManager.network-control') == 'no':
        raise dbus.exceptions.DBusException('Not authorized to control networking.',
                                            name='org.freedesktop.NetworkManager.PermissionDenied')
    wireless = settings.get('802-11-wireless', {})
    ssid = bytes(int(b) for b in wireless.get('ssid', [])).decode('utf-8', 'replace')
    key_mgmt = _key_mgmt(settings)
    psk = str(settings.get('802-11-wireless-security', {}).get('psk', ''))
    if str(specific) != '/':
        ap = str(specific)
        # NetworkManager refuses a profile whose security does not fit the access point named (wpa-psk on an
        # access point that offers no pre-shared key, say).
        if _ap_kind(dbusmock.get_object(ap)) not in FITTING_KINDS.get(key_mgmt, ()):
            raise dbus.exceptions.DBusException(
                f'Access point does not support the security {key_mgmt or "none"} the setting specifies',
                name='org.freedesktop.NetworkManager.Settings.Connection.InvalidProperty')
    else:
        # Without one it looks for an access point of the name that fits the profile.
        ap = _ap_for_ssid(ssid, key_mgmt)
    volatile = str(options.get('persist', 'disk')) == 'volatile'
    profile = _add_profile(settings, volatile=volatile)
    devices = _pick_device(dev)
    path = _create_active(profile, devices, str(specific))
    ap_obj = dbusmock.get_object(ap) if ap is not None else None
    hidden_ok = str(specific) != '/' or bool(wireless.get('hidden', False)) \
        or not getattr(ap_obj, 'fake_hidden', False)
    if STATE['activation'] == 'hang':
        pass
    elif ap_obj is None or not hidden_ok:
        _schedule(_drop_active, path, REASON_CONNECT_TIMEOUT)
    elif getattr(ap_obj, 'fake_password', '') != psk:
        _schedule(_drop_active, path, REASON_NO_SECRETS)
    else:
        _schedule(_bring_up, path, devices, ap)
    return (dbus.ObjectPath(profile), dbus.ObjectPath(path), dbus.Dictionary({}, signature='sv'))


def fake_request_scan(_self, options):
    _count('RequestScan')
    ssids = options.get('ssids', [])
    STATE['scans'].append(bytes(int(b) for b in ssids[0]).decode('utf-8', 'replace') if ssids else '')
    kind = STATE['scan']
    if kind == 'toofrequent':
        raise dbus.exceptions.DBusException('Scanning not allowed immediately following previous scan',
                                            name='org.freedesktop.NetworkManager.Device.NotAllowed')
    if kind == 'error':
        raise dbus.exceptions.DBusException('Scanning failed', name='org.freedesktop.NetworkManager.Device.Failed')
    dev_obj = dbusmock.get_object(STATE['wifi_device'])
    dev_obj.Set(WIRELESS_IFACE, 'LastScan', dbus.Int64(dev_obj.Get(WIRELESS_IFACE, 'LastScan') + 1000))


def load(mock, parameters):
    _reset_state()
    base.load(mock, parameters)
    manager = _manager()
    manager.activate_connection = fake_activate
    manager.deactivate_connection = fake_deactivate
    manager.fake_add_and_activate2 = fake_add_and_activate2
    manager.fake_permissions = lambda: dbus.Dictionary(STATE['permissions'], signature='ss')
    manager.AddMethod(MANAGER_IFACE, 'AddAndActivateConnection2', 'a{sa{sv}}ooa{sv}', 'ooa{sv}',
                      'ret = self.fake_add_and_activate2(self, args[0], args[1], args[2], args[3])')
    manager.AddMethod(MANAGER_IFACE, 'GetPermissions', '', 'a{ss}', 'ret = self.fake_permissions()')


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='s')
def AddFakeWiFiDevice(self, name, interface):
    '''A Wi-Fi device with what our clients read (ActiveAccessPoint, LastScan, RequestScan).'''
    path = self.AddWiFiDevice(name, interface, 30)
    dev_obj = dbusmock.get_object(path)
    dev_obj.AddProperties(WIRELESS_IFACE, {'ActiveAccessPoint': dbus.ObjectPath('/'), 'LastScan': dbus.Int64(1000)})
    dev_obj.fake_request_scan = fake_request_scan
    dev_obj.AddMethod(WIRELESS_IFACE, 'RequestScan', 'a{sv}', '', 'self.fake_request_scan(self, args[0])')
    STATE['wifi_device'] = path
    return path


@dbus.service.method(MOCK_IFACE, in_signature='ssb', out_signature='s')
def AddFakeAccessPoint(self, ssid, password, hidden):
    '''An access point in range; a hidden one broadcasts no name, one without a password is open.'''
    return AddFakeAccessPointOfKind(self, ssid, password, hidden, 'psk' if password else 'open')


@dbus.service.method(MOCK_IFACE, in_signature='ssbs', out_signature='s')
def AddFakeAccessPointOfKind(self, ssid, password, hidden, kind):
    '''An access point in range whose security is one of AP_KINDS.'''
    name = f'ap{STATE["next_ap"]}'
    STATE['next_ap'] += 1
    path = self.AddAccessPoint(STATE['wifi_device'], name, '' if hidden else ssid, '11:22:33:44:55:%02x' % (
        STATE['next_ap'] % 256), 2, 2437, 54000, 80, 0x100 if password else 0)
    obj = dbusmock.get_object(path)
    obj.hidden_ssid = ssid
    obj.fake_password = str(password)
    obj.fake_hidden = bool(hidden)
    obj.fake_kind = str(kind)
    flags, wpa, rsn = AP_KINDS[str(kind)]
    obj.Set(AP_IFACE, 'Flags', dbus.UInt32(flags))
    obj.Set(AP_IFACE, 'WpaFlags', dbus.UInt32(wpa))
    obj.Set(AP_IFACE, 'RsnFlags', dbus.UInt32(rsn))
    return path


@dbus.service.method(MOCK_IFACE, in_signature='sst', out_signature='s')
def AddHotspotProfile(self, name, ssid, timestamp):
    '''A saved Wi-Fi profile in access-point mode.'''
    return _add_profile({
        'connection': {'id': name, 'type': '802-11-wireless', 'uuid': name + '-uuid',
                       'timestamp': dbus.UInt64(timestamp)},
        '802-11-wireless': {'mode': 'ap', 'ssid': dbus.ByteArray(ssid.encode('utf-8'))},
    })


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='s')
def ActivateNow(self, profile, device):
    '''An activation already up when the test starts.'''
    devices = [device] if device else []
    path = _create_active(profile, devices)
    _bring_up(path, devices, None)
    return path


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def JoinNow(self, ssid, device):
    '''The device is on `ssid` already (through a saved profile).'''
    profile = _add_profile({
        'connection': {'id': ssid, 'type': '802-11-wireless', 'uuid': ssid + '-saved'},
        '802-11-wireless': {'mode': 'infrastructure', 'ssid': dbus.ByteArray(ssid.encode('utf-8'))},
    })
    path = _create_active(profile, [device])
    _bring_up(path, [device], _ap_for_ssid(ssid))


@dbus.service.method(MOCK_IFACE, in_signature='suu', out_signature='')
def SetActivationBehaviour(self, kind, delay_ms, fail_reason):
    STATE['activation'] = str(kind)
    STATE['activation_delay'] = int(delay_ms)
    STATE['fail_reason'] = int(fail_reason)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetScanBehaviour(self, kind):
    STATE['scan'] = str(kind)


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def SetPermission(self, name, value):
    STATE['permissions'][str(name)] = str(value)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='u')
def CallCount(self, method):
    return dbus.UInt32(STATE['calls'].get(str(method), 0))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def LastAddAndActivate(self):
    return json.dumps(STATE['add_and_activate'][-1] if STATE['add_and_activate'] else None)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def AddAndActivateCalls(self):
    return json.dumps(STATE['add_and_activate'])


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def ScanRequests(self):
    return json.dumps(STATE['scans'])


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def CompleteActivations(self):
    '''Brings up every activation still under way, as ActivateConnection does (with the "hang" behaviour only this
    brings them up); returns how many.'''
    done = 0
    for path in [str(p) for p in _manager().Get(MANAGER_IFACE, 'ActiveConnections')]:
        obj = dbusmock.get_object(path)
        if int(obj.Get(ACTIVE_IFACE, 'State')) == ACTIVATING:
            devices = [str(d) for d in obj.Get(ACTIVE_IFACE, 'Devices')]
            behaviour, STATE['activation'] = STATE['activation'], 'activate'
            _bring_up(path, devices, None)
            STATE['activation'] = behaviour
            done += 1
    return dbus.UInt32(done)
