#pragma once
// The simulated Wi-Fi with a kit behind its network (scripts/sim-wifi.py --kit): the
// kit's units (juvc-unit-sim) live in a network namespace of their own and are
// reachable only while the simulated NetworkManager runs the kit's network, which
// vanishes while they reboot; "Home Office" is stored to connect automatically and
// is joined at the start and when the kit's network is lost. Needs a private bus
// (private-bus.sh) inside a private network namespace (in-private-net.sh).
#include "support/wifi_sim.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

namespace qv::test {

class KitWifiSim {
public:
    // The kit JQZ-5A21 with juvc-unit-sim `unitArgs`; `wifiArgs` go to sim-wifi.py.
    explicit KitWifiSim(const QStringList &unitArgs, const QStringList &wifiArgs = {});
    bool ready() const { return m_wifi.ready(); }
    // The units' JSON lines of that event.
    QList<QJsonObject> unitEvents(const QString &name) const;
    // The network's changes, in order: "event ssid" ("active Home Office", "apGone
    // JQZ-5A21", "linkUp JQZ-5A21", ...).
    QStringList network() const;

private:
    QTemporaryDir m_dir;
    WifiSim m_wifi;
};

} // namespace qv::test
