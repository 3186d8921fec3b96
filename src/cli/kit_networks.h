#pragma once
// The Wi-Fi steps the commands share: the first wireless interface, whether a network
// is joined, the kit networks in reach, and joining one.
#include "platform/wlan.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace qv::cli {

// The first wireless interface of an open client; empty when there is none.
QString firstInterface(WlanClient &client);

// True when the network `ssid` is joined: the service runs a stored profile of it
// on the interface. A fresh handle each time, so that nothing is answered from an
// earlier reading.
bool joined(const QByteArray &ssid);
// Waits up to `waitSeconds` until `ssid` is joined (looking every 0.2 s).
bool waitUntilJoined(const QByteArray &ssid, int waitSeconds);

struct KitInReach {
    QString ssid;          // the SSID as text
    QByteArray rawSsid;
    uint32_t quality = 0;  // 0..100
};
// The kit networks in reach (the kit's marker and access point), each once, strongest
// first. False, with `why` set, when the service or the interface cannot be read.
bool kitNetworksInReach(QList<KitInReach> *out, QString *why);

// The network the interface runs and the stored profile to join it again (both empty
// when it runs none).
struct RunningNetwork {
    QByteArray ssid;
    QString profile;
};
RunningNetwork runningNetwork();

// Joins the kit network `kit` (storing its profile first when none of that name is
// stored) and waits up to `waitSeconds` until it is joined; false with `why` set.
bool joinKitNetwork(const KitInReach &kit, int waitSeconds, QString *why);
// Asks the stored profile `network.profile` to connect and waits up to `waitSeconds`.
bool joinAgain(const RunningNetwork &network, int waitSeconds);

} // namespace qv::cli
