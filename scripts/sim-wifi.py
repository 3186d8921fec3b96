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
"""
import argparse
import os
import signal
import subprocess
import sys
import time

import dbus

NM = 'org.freedesktop.NetworkManager'
MOCK_PATH = '/org/freedesktop'
MOCK_IFACE = 'org.freedesktop.DBus.Mock'
DEVICE = '/org/freedesktop/NetworkManager/Devices/wlan0'
WPA2_PSK = 0x108  # PSK key management, CCMP pairwise
INFRASTRUCTURE = 2

# name, SSID, BSSID, strength: the kit's networks carry the kit's marker and BSSID
# prefix; the strengths differ so that the list shows two signal icons.
KIT_NETWORKS = [
    ('kit1', 'JQZ-5A21', '02:7B:3D:5A:21:01', 82),
    ('kit2', 'JQZ-77C4', '02:7B:3D:77:C4:01', 47),
]
FOREIGN = ('home', 'Home Office', '00:11:22:33:44:55', 90)


def wait_for_service(bus, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if bus.name_has_owner(NM):
            return True
        time.sleep(0.05)
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--access-points', type=int, default=0,
                        help='access points in all (at least the three of the default set)')
    args = parser.parse_args()

    mock = subprocess.Popen(['/usr/bin/python3', '-m', 'dbusmock', '--template', 'networkmanager'],
                            stdout=subprocess.DEVNULL)

    stopping = []

    def stop():
        if mock.poll() is None:
            mock.terminate()
            try:
                mock.wait(5)
            except subprocess.TimeoutExpired:
                mock.kill()
        sys.exit(0)

    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))

    bus = dbus.SessionBus()
    if not wait_for_service(bus, 20):
        print('sim-wifi: the simulated NetworkManager did not start', file=sys.stderr)
        stop()
    control = dbus.Interface(bus.get_object(NM, MOCK_PATH), MOCK_IFACE)
    control.AddWiFiDevice('wlan0', 'wlan0', dbus.UInt32(30))

    def add(name, ssid, bssid, strength):
        control.AddAccessPoint(DEVICE, name, ssid, bssid, dbus.UInt32(INFRASTRUCTURE), dbus.UInt32(2437),
                               dbus.UInt32(54000), dbus.Byte(strength), dbus.UInt32(WPA2_PSK))

    for ap in KIT_NETWORKS + [FOREIGN]:
        add(*ap)
    extra = max(0, args.access_points - len(KIT_NETWORKS) - 1)
    for i in range(extra):
        # Networks of one to three access points each, as in a block of flats.
        network = i * 2 // 3
        add(f'n{i}', f'Neighbour {network:03d}', f'00:16:{(i >> 16) & 0xFF:02X}:{(i >> 8) & 0xFF:02X}:'
            f'{i & 0xFF:02X}:01', 10 + (i * 37) % 80)

    print('ready', flush=True)
    while not stopping and mock.poll() is None:
        time.sleep(0.1)
    stop()


if __name__ == '__main__':
    main()
