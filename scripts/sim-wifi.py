#!/usr/bin/python3
"""The simulated Wi-Fi: NetworkManager's D-Bus API (python3-dbusmock's networkmanager
template) on the message bus that DBUS_SESSION_BUS_ADDRESS names, with one wireless
device that sees two of the kit's networks and one foreign network.

Run it on a private bus that also stands in for the system bus (./run does, and so
do the tests), never beside a real NetworkManager. It prints "ready" on standard
output once the service answers with its networks, then runs until it is terminated.

  sim-wifi.py                      the kit's two networks and a foreign one
  sim-wifi.py --access-points N    as many access points in all (the rest foreign
                                   networks, some of them with several access points)

A third kit network, JQZ-3B90, is in reach only when it is hosted with --kit.

With --kit SSID (once per kit) the network also behaves as a real one does, and the
kit's units live behind it. It must then run as root (or as "root" of a user
namespace) inside a private network namespace that has only loopback, as
scripts/in-private-net.sh makes:

- each kit's units (juvc-unit-sim, --unit-sim PATH with --unit-sim-args) run in a
  network namespace of their own, joined to this one by a veth pair: qvkitN here
  (10.77.N.1/24), qvkitN-units there with the units' addresses 10.77.N.11, .12, ...;
  the units hear the search broadcast on 10.77.N.255:55550;
- qvkitN is up only while the device's active connection is that kit's network, so
  the units are reachable only then;
- a stored "Home Office" profile connects automatically; NetworkManager activates it
  at the start, as it would on the user's machine;
- activating a connection ends the one the device had, and a connection whose network
  is not in reach is refused;
- the kit's access point comes from its first unit (the Transmitter unless the unit
  arguments say otherwise): while that unit is down (rebooting, or without power) the
  access point is gone from the scan. When it goes, the device loses the kit's
  connection, and after --fallback-ms NetworkManager activates another stored network
  in reach that connects automatically (Home Office), and stays there when the kit's
  access point is back;
- --kit-never-back: after its units' first reboot the kit's access point does not
  come back (a kit that stays out of reach), though its units are up again;
- --unit-sim-args once per kit (in the order of --kit) gives each kit's units their
  own arguments (a kit that fails, one already up to date); the last one given serves
  the kits after it. Each kit's units have MAC addresses of their own;
- --join SSID: the user joined that kit's network before (as from the desktop's
  menu): a profile of that name with the kit's pass phrase is stored and activated.

--events FILE receives one JSON line per change of the simulated network (access
point gone or back, connection activated or lost, the kit's link up or down); the same
changes are told on standard error. --unit-log FILE (once per kit, in order) is where
the kit's units write their JSON lines (otherwise a file of a temporary folder).
"""
import argparse
import ctypes
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import dbus

NM = 'org.freedesktop.NetworkManager'
MOCK_PATH = '/org/freedesktop'
MOCK_IFACE = 'org.freedesktop.DBus.Mock'
MANAGER_PATH = '/org/freedesktop/NetworkManager'
SETTINGS_PATH = '/org/freedesktop/NetworkManager/Settings'
SETTINGS_IFACE = 'org.freedesktop.NetworkManager.Settings'
CONNECTION_IFACE = 'org.freedesktop.NetworkManager.Settings.Connection'
DEVICE_IFACE = 'org.freedesktop.NetworkManager.Device'
ACTIVE_IFACE = 'org.freedesktop.NetworkManager.Connection.Active'
PROPS_IFACE = 'org.freedesktop.DBus.Properties'
DEVICE = '/org/freedesktop/NetworkManager/Devices/wlan0'
WPA2_PSK = 0x108  # PSK key management, CCMP pairwise
INFRASTRUCTURE = 2
HOME_PASSPHRASE = 'home-office-2024'
KIT_PASSPHRASE = '5092813046'

# name, SSID, BSSID, strength: the kit's networks carry the kit's marker and BSSID
# prefix; the strengths differ so that the list shows two signal icons.
KIT_NETWORKS = [
    ('kit1', 'JQZ-5A21', '02:7B:3D:5A:21:01', 82),
    ('kit2', 'JQZ-77C4', '02:7B:3D:77:C4:01', 47),
]
# A third kit, in reach only when it is hosted (--kit JQZ-3B90): an installer's bench.
EXTRA_KIT_NETWORKS = [
    ('kit3', 'JQZ-3B90', '02:7B:3D:3B:90:01', 65),
]
FOREIGN = ('home', 'Home Office', '00:11:22:33:44:55', 90)

# ActivateConnection as NetworkManager does it for a Wi-Fi device: a connection whose
# network no access point of the device shows is refused, and the connection the device
# had ends before the new one is active. Runs inside the mock (objects, dbus are its own).
ACTIVATE_CODE = '''
conn, dev, specific = args
wanted = bytes(bytearray(objects[conn].settings['802-11-wireless']['ssid']))
seen = [bytes(bytearray(objects[ap].Get('org.freedesktop.NetworkManager.AccessPoint', 'Ssid')))
        for ap in objects[dev].access_points]
if wanted not in seen:
    raise dbus.exceptions.DBusException(
        'No network with SSID %r is in reach' % wanted.decode('latin-1'),
        name='org.freedesktop.NetworkManager.UnknownConnection')
for ac in list(self.Get('org.freedesktop.NetworkManager', 'ActiveConnections')):
    if dev in objects[ac].Get('org.freedesktop.NetworkManager.Connection.Active', 'Devices'):
        self.deactivate_connection(self, ac)
ret = self.activate_connection(self, conn, dev, specific)
'''


def wait_for_service(bus, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if bus.name_has_owner(NM):
            return True
        time.sleep(0.05)
    return False


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def end_with_parent():
    """In a child before it runs its program: SIGTERM when this process ends."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def only_loopback():
    """True when this network namespace has no interface but loopback (and our own)."""
    with open('/proc/self/net/dev', encoding='ascii') as f:
        names = [line.split(':')[0].strip() for line in f.readlines()[2:]]
    return all(n == 'lo' or n.startswith('qvkit') for n in names)


def unit_count(args):
    """How many units juvc-unit-sim makes of these arguments (it takes the larger)."""
    count, given = 2, 0
    for i, a in enumerate(args):
        if a == '--units' and i + 1 < len(args):
            count = int(args[i + 1])
        elif a == '--unit':
            given += 1
    return max(count, given)


class Events:
    def __init__(self, path):
        self.start = time.monotonic()
        self.file = open(path, 'a', encoding='utf-8') if path else None

    def say(self, event, text, **fields):
        line = {'t': int((time.monotonic() - self.start) * 1000), 'event': event}
        line.update(fields)
        if self.file:
            self.file.write(json.dumps(line) + '\n')
            self.file.flush()
        print(f'sim-wifi: {text}', file=sys.stderr, flush=True)


class Kit:
    """One kit: its access point, its units in a namespace of their own, the veth pair."""

    def __init__(self, index, network, unit_sim, unit_args, log_path, never_back):
        self.ap_name, self.ssid, self.bssid, self.strength = network
        self.link = f'qvkit{index}'
        self.peer = f'qvkit{index}-units'
        self.net = f'10.77.{index}'
        self.unit_sim = unit_sim
        self.unit_args = unit_args
        self.log_path = log_path
        self.never_back = never_back
        self.proc = None
        self.log = None
        self.pending = ''
        self.ready = False
        self.down = set()        # units rebooting or without power (the first serves the access point)
        self.was_down = False    # the access point's unit went down once
        self.ap_present = True
        self.link_up = False

    def start(self):
        open(self.log_path, 'a', encoding='utf-8').close()
        args = [self.unit_sim, *self.unit_args, '--base-address', f'{self.net}.11',
                '--udp-listen', f'{self.net}.255:55550', '--log', self.log_path]
        # A pair left by a simulation that was killed goes first.
        subprocess.run(['ip', 'link', 'del', self.link], stderr=subprocess.DEVNULL, check=False)
        # The units wait for a line on standard input: their namespace is wired first.
        # They end with this process, however it ends.
        self.proc = subprocess.Popen(['unshare', '-n', '--', 'sh', '-c', 'read go && exec "$@"', 'sh', *args],
                                     stdin=subprocess.PIPE, preexec_fn=end_with_parent)
        own = os.readlink('/proc/self/ns/net')
        deadline = time.monotonic() + 10
        while os.readlink(f'/proc/{self.proc.pid}/ns/net') == own:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError('the units\' network namespace was not made')
            time.sleep(0.01)
        run('ip', 'link', 'add', self.link, 'type', 'veth', 'peer', 'name', self.peer, 'netns', str(self.proc.pid))
        run('ip', 'addr', 'add', f'{self.net}.1/24', 'brd', '+', 'dev', self.link)
        inside = ['nsenter', f'--net=/proc/{self.proc.pid}/ns/net']
        run(*inside, 'ip', 'link', 'set', 'lo', 'up')
        for i in range(unit_count(self.unit_args)):
            run(*inside, 'ip', 'addr', 'add', f'{self.net}.{11 + i}/24', 'brd', '+', 'dev', self.peer)
        run(*inside, 'ip', 'link', 'set', self.peer, 'up')
        self.proc.stdin.write(b'go\n')
        self.proc.stdin.close()
        self.log = open(self.log_path, encoding='utf-8')

    def set_link(self, up):
        run('ip', 'link', 'set', self.link, 'up' if up else 'down')
        self.link_up = up

    def read_log(self):
        """The units' new lines: ready, and which units are down."""
        self.pending += self.log.read()
        *lines, self.pending = self.pending.split('\n')
        for line in lines:
            try:
                record = json.loads(line)
            except ValueError:
                continue
            event = record.get('event')
            if event == 'ready':
                self.ready = True
            elif event in ('reboot', 'power lost'):
                self.down.add(record.get('unit'))
                self.was_down = self.was_down or record.get('unit') == 0
            elif event == 'back':
                self.down.discard(record.get('unit'))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        subprocess.run(['ip', 'link', 'del', self.link], stderr=subprocess.DEVNULL, check=False)


class Network:
    """NetworkManager's side of the kits' networks, on the mock."""

    def __init__(self, bus, control, kits, fallback_ms, events):
        self.bus = bus
        self.control = control
        self.kits = kits
        self.fallback_s = fallback_ms / 1000
        self.events = events
        self.manager = dbus.Interface(bus.get_object(NM, MANAGER_PATH), NM)
        self.settings = dbus.Interface(bus.get_object(NM, SETTINGS_PATH), SETTINGS_IFACE)
        self.active_ssid = ()  # not read yet
        self.disconnected_at = None

    def prop(self, path, iface, name):
        return self.bus.get_object(NM, path).Get(iface, name, dbus_interface=PROPS_IFACE)

    def setup(self):
        dbus.Interface(self.bus.get_object(NM, MANAGER_PATH), MOCK_IFACE).AddMethod(
            NM, 'ActivateConnection', 'ooo', 'o', ACTIVATE_CODE)
        # The user's home network, stored to connect automatically: the mock activates it.
        self.settings.AddConnection(dbus.Dictionary({
            'connection': dbus.Dictionary({'id': FOREIGN[1], 'type': '802-11-wireless',
                                           'autoconnect': True}, signature='sv'),
            '802-11-wireless': dbus.Dictionary({'ssid': dbus.ByteArray(FOREIGN[1].encode()),
                                                'mode': 'infrastructure'}, signature='sv'),
            '802-11-wireless-security': dbus.Dictionary({'key-mgmt': 'wpa-psk', 'psk': HOME_PASSPHRASE},
                                                        signature='sv'),
        }, signature='sa{sv}'))

    def join(self, ssid):
        """A kit's network joined as from the desktop: stored under its name, then activated."""
        path = self.settings.AddConnection(dbus.Dictionary({
            'connection': dbus.Dictionary({'id': ssid, 'type': '802-11-wireless', 'autoconnect': False},
                                          signature='sv'),
            '802-11-wireless': dbus.Dictionary({'ssid': dbus.ByteArray(ssid.encode()), 'mode': 'infrastructure'},
                                               signature='sv'),
            '802-11-wireless-security': dbus.Dictionary({'key-mgmt': 'wpa-psk', 'psk': KIT_PASSPHRASE},
                                                        signature='sv'),
        }, signature='sa{sv}'))
        self.manager.ActivateConnection(path, DEVICE, '/')

    def active(self):
        """The active connection of the device and its SSID, or (None, None)."""
        ac = str(self.prop(DEVICE, DEVICE_IFACE, 'ActiveConnection'))
        if ac == '/':
            return None, None
        conn = self.prop(ac, ACTIVE_IFACE, 'Connection')
        settings = dbus.Interface(self.bus.get_object(NM, conn), CONNECTION_IFACE).GetSettings()
        return ac, bytes(bytearray(settings['802-11-wireless']['ssid'])).decode('latin-1')

    def visible_ssids(self):
        aps = self.prop(DEVICE, 'org.freedesktop.NetworkManager.Device.Wireless', 'AccessPoints')
        return {bytes(bytearray(self.prop(ap, 'org.freedesktop.NetworkManager.AccessPoint', 'Ssid'))) for ap in aps}

    def autoconnect(self):
        """Activates the first stored network in reach that connects automatically."""
        visible = self.visible_ssids()
        for path in self.settings.ListConnections():
            s = dbus.Interface(self.bus.get_object(NM, path), CONNECTION_IFACE).GetSettings()
            if not bool(s['connection'].get('autoconnect', True)):
                continue
            if bytes(bytearray(s.get('802-11-wireless', {}).get('ssid', b''))) in visible:
                self.manager.ActivateConnection(path, DEVICE, '/')
                return

    def step(self):
        for kit in self.kits:
            kit.read_log()
            present = 0 not in kit.down and not (kit.never_back and kit.was_down)
            if present == kit.ap_present:
                continue
            kit.ap_present = present
            ap_path = f'/org/freedesktop/NetworkManager/AccessPoint/{kit.ap_name}'
            if present:
                self.control.AddAccessPoint(DEVICE, kit.ap_name, kit.ssid, kit.bssid, dbus.UInt32(INFRASTRUCTURE),
                                            dbus.UInt32(2437), dbus.UInt32(54000), dbus.Byte(kit.strength),
                                            dbus.UInt32(WPA2_PSK))
                self.events.say('apBack', f'the unit serving {kit.ssid} is back: its access point is in reach again',
                                ssid=kit.ssid)
                continue
            self.control.RemoveAccessPoint(DEVICE, ap_path)
            self.events.say('apGone', f'the unit serving {kit.ssid} is down: its access point is gone', ssid=kit.ssid)
            ac, ssid = self.active()
            if ssid == kit.ssid:
                self.control.RemoveActiveConnection(DEVICE, ac)
        ac, ssid = self.active()
        if ssid != self.active_ssid:
            if ssid is None:
                self.events.say('disconnected', f'the device lost {self.active_ssid}', ssid=self.active_ssid)
            else:
                self.events.say('active', f'the device runs {ssid}', ssid=ssid)
            self.active_ssid = ssid
            self.disconnected_at = time.monotonic() if ssid is None else None
        if ssid is None and self.disconnected_at is not None \
                and time.monotonic() - self.disconnected_at >= self.fallback_s:
            self.disconnected_at = None
            self.autoconnect()
        for kit in self.kits:
            want = kit.ap_present and ssid == kit.ssid
            if want != kit.link_up:
                kit.set_link(want)
                self.events.say('linkUp' if want else 'linkDown',
                                f'{kit.link} is {"up: the units of " + kit.ssid + " are reachable" if want else "down"}',
                                ssid=kit.ssid, link=kit.link)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--access-points', type=int, default=0,
                        help='access points in all (at least the three of the default set)')
    parser.add_argument('--kit', action='append', default=[], metavar='SSID',
                        help='host this kit network\'s units behind it (once per kit)')
    parser.add_argument('--unit-sim', help='juvc-unit-sim')
    parser.add_argument('--unit-sim-args', action='append', default=[],
                        help='its arguments, as one string (once per kit, in the order of --kit)')
    parser.add_argument('--unit-log', action='append', default=[], metavar='FILE',
                        help='where each kit\'s units write their JSON lines, in the order of --kit')
    parser.add_argument('--fallback-ms', type=int, default=500,
                        help='after losing a network, the wait before another one is activated')
    parser.add_argument('--kit-never-back', action='store_true',
                        help='a kit\'s access point stays away after its units\' first reboot')
    parser.add_argument('--join', metavar='SSID', help='a hosted kit\'s network, joined at the start')
    parser.add_argument('--events', help='one JSON line per change of the network')
    args = parser.parse_args()

    kits = []
    temp = None
    if args.kit:
        known = {n[1]: n for n in KIT_NETWORKS + EXTRA_KIT_NETWORKS}
        unknown = [k for k in args.kit if k not in known]
        if unknown or not args.unit_sim:
            parser.error(f'--kit takes one of {", ".join(known)} and needs --unit-sim')
        if args.join and args.join not in args.kit:
            parser.error('--join takes a network given with --kit')
        if not only_loopback():
            print('sim-wifi: --kit needs a private network namespace with only loopback '
                  '(scripts/in-private-net.sh)', file=sys.stderr)
            sys.exit(2)
        temp = tempfile.mkdtemp(prefix='sim-wifi-')
        for i, ssid in enumerate(args.kit):
            log = args.unit_log[i] if i < len(args.unit_log) else ''
            if not log or (os.path.exists(log) and not os.path.isfile(log)):  # /dev/null: the lines are read here
                log = os.path.join(temp, f'{ssid}.jsonl')
            unit_args = args.unit_sim_args[min(i, len(args.unit_sim_args) - 1)] if args.unit_sim_args else ''
            kits.append(Kit(i, known[ssid], args.unit_sim, shlex.split(unit_args), log, args.kit_never_back))

    mock = subprocess.Popen(['/usr/bin/python3', '-m', 'dbusmock', '--template', 'networkmanager'],
                            stdout=subprocess.DEVNULL)

    stopping = []

    def stop(code=0):
        for kit in kits:
            kit.stop()
        if mock.poll() is None:
            mock.terminate()
            try:
                mock.wait(5)
            except subprocess.TimeoutExpired:
                mock.kill()
        if temp:
            shutil.rmtree(temp, ignore_errors=True)
        sys.exit(code)

    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))

    bus = dbus.SessionBus()
    if not wait_for_service(bus, 20):
        print('sim-wifi: the simulated NetworkManager did not start', file=sys.stderr)
        stop(1)
    control = dbus.Interface(bus.get_object(NM, MOCK_PATH), MOCK_IFACE)
    control.AddWiFiDevice('wlan0', 'wlan0', dbus.UInt32(30))

    def add(name, ssid, bssid, strength):
        control.AddAccessPoint(DEVICE, name, ssid, bssid, dbus.UInt32(INFRASTRUCTURE), dbus.UInt32(2437),
                               dbus.UInt32(54000), dbus.Byte(strength), dbus.UInt32(WPA2_PSK))

    for ap in KIT_NETWORKS + [n for n in EXTRA_KIT_NETWORKS if n[1] in args.kit] + [FOREIGN]:
        add(*ap)
    extra = max(0, args.access_points - len(KIT_NETWORKS) - 1)
    for i in range(extra):
        # Networks of one to three access points each, as in a block of flats.
        network = i * 2 // 3
        add(f'n{i}', f'Neighbour {network:03d}', f'00:16:{(i >> 16) & 0xFF:02X}:{(i >> 8) & 0xFF:02X}:'
            f'{i & 0xFF:02X}:01', 10 + (i * 37) % 80)

    network = None
    if kits:
        try:
            for kit in kits:
                kit.start()
            deadline = time.monotonic() + 20
            while not all(k.ready for k in kits):
                for kit in kits:
                    kit.read_log()
                if time.monotonic() > deadline or any(k.proc.poll() is not None for k in kits):
                    raise RuntimeError('the kit\'s units did not start')
                time.sleep(0.02)
            network = Network(bus, control, kits, args.fallback_ms, Events(args.events))
            network.setup()
            network.step()
            if args.join:
                network.join(args.join)
                network.step()
        except (RuntimeError, OSError, subprocess.CalledProcessError, dbus.exceptions.DBusException) as e:
            print(f'sim-wifi: {e}', file=sys.stderr)
            stop(1)

    print('ready', flush=True)
    while not stopping and mock.poll() is None:
        time.sleep(0.05 if network else 0.1)
        if network:
            try:
                network.step()
            except dbus.exceptions.DBusException as e:
                print(f'sim-wifi: {e}', file=sys.stderr)
    stop()


if __name__ == '__main__':
    main()
