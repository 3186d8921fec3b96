/*
 * Lists, joins and rejoins Wi-Fi networks through the system WLAN service, working on the first
 * wireless interface. Nothing is kept between calls; the steps open a client of their own when
 * they need one. An entry from kitNetworksInReach goes into joinKitNetwork, and a runningNetwork
 * result taken beforehand lets joinAgain return to the earlier network. Both joins send a connect
 * request and then poll joined() until it holds or the time is up.
 */
#include "cli/kit_networks.h"

#include "core/wifi/kit_network_keeper.h"
#include "core/wifi/kit_wifi.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

namespace qv::cli {

bool waitUntilJoined(const QByteArray &ssid, int waitSeconds)
{
    // The cast widens before the multiplication, so a long wait cannot overflow int. The first
    // look comes before the deadline test, so a wait of 0 still checks once.
    const QDeadlineTimer deadline(qint64(waitSeconds) * 1000);
    bool ok = joined(ssid);
    while (!ok && !deadline.hasExpired()) {
        QThread::msleep(200);
        ok = joined(ssid);
    }
    return ok;
}

QString firstInterface(WlanClient &client)
{
    std::vector<WlanInterface> interfaces;
    // A failed listing and an empty one both give an empty id; callers cannot tell them apart.
    if (client.enumInterfaces(&interfaces) != kWlanOk || interfaces.empty())
        return {};
    return interfaces.front().id;
}

bool joined(const QByteArray &ssid)
{
    std::unique_ptr<WlanClient> client;
    if (OpenWlanClient(systemWlanService(), &client) != kWlanOk)
        return false;
    const QString interfaceId = firstInterface(*client);
    std::vector<WlanAvailableNetwork> networks;
    if (interfaceId.isEmpty() || client->availableNetworks(interfaceId, &networks) != kWlanOk)
        return false;
    for (const WlanAvailableNetwork &n : networks) {
        // An SSID may be listed more than once, so an entry without the connected flag does not
        // end the search.
        if (n.ssid == ssid && (n.flags & kWlanNetworkConnected))
            return true;
    }
    return false;
}

bool kitNetworksInReach(QList<KitInReach> *out, QString *why)
{
    out->clear();
    std::unique_ptr<WlanClient> client;
    if (OpenWlanClient(systemWlanService(), &client) != kWlanOk) {
        *why = QStringLiteral("NetworkManager is not running or not reachable on the system bus");
        return false;
    }
    const QString interfaceId = firstInterface(*client);
    if (interfaceId.isEmpty()) {
        *why = QStringLiteral("no wireless interface");
        return false;
    }
    std::vector<WlanAvailableNetwork> networks;
    if (client->availableNetworks(interfaceId, &networks) != kWlanOk) {
        *why = QStringLiteral("the visible networks could not be read");
        return false;
    }
    for (const WlanAvailableNetwork &n : networks) {
        if (!IsKitSsid(n.ssid))
            continue;
        // A repeated SSID that was already accepted only raises the quality: 40 followed by 70 is
        // reported once, as 70. This also spares a second IsKitNetwork query for it.
        auto same = std::find_if(out->begin(), out->end(), [&](const KitInReach &k) { return k.rawSsid == n.ssid; });
        if (same != out->end()) {
            same->quality = std::max(same->quality, n.signalQuality);
            continue;
        }
        if (IsKitNetwork(*client, interfaceId, n.ssid))
            out->append({SsidToText(n.ssid), n.ssid, n.signalQuality});
    }
    // Stable, so networks of equal quality keep the order in which the service listed them.
    std::stable_sort(out->begin(), out->end(), [](const KitInReach &a, const KitInReach &b) { return a.quality > b.quality; });
    return true;
}

RunningNetwork runningNetwork()
{
    std::unique_ptr<WlanClient> client;
    if (OpenWlanClient(systemWlanService(), &client) != kWlanOk)
        return {};
    const QString interfaceId = firstInterface(*client);
    std::vector<WlanAvailableNetwork> networks;
    // A failed reading looks the same as no connected network: both give empty fields, which
    // joinAgain turns down.
    if (interfaceId.isEmpty() || client->availableNetworks(interfaceId, &networks) != kWlanOk)
        return {};
    for (const WlanAvailableNetwork &n : networks) {
        if (n.flags & kWlanNetworkConnected)
            return {n.ssid, KitProfileName(*client, interfaceId, n.ssid)};
    }
    return {};
}

bool joinKitNetwork(const KitInReach &kit, int waitSeconds, QString *why)
{
    std::unique_ptr<WlanClient> client;
    if (OpenWlanClient(systemWlanService(), &client) != kWlanOk) {
        *why = QStringLiteral("NetworkManager is not running or not reachable on the system bus");
        return false;
    }
    const QString interfaceId = firstInterface(*client);
    std::vector<WlanAvailableNetwork> networks;
    if (interfaceId.isEmpty() || client->availableNetworks(interfaceId, &networks) != kWlanOk) {
        *why = QStringLiteral("the visible networks could not be read");
        return false;
    }
    // The network is looked up afresh because SetKitWlanProfile takes the service's own entry,
    // which KitInReach does not carry. The raw bytes are compared, while the profile goes by the
    // SSID's text form.
    const auto network = std::find_if(networks.begin(), networks.end(),
                                      [&](const WlanAvailableNetwork &n) { return n.ssid == kit.rawSsid; });
    if (network == networks.end()) {
        *why = QStringLiteral("no longer in reach");
        return false;
    }
    if (!FindWlanProfile(*client, interfaceId, kit.ssid) && !SetKitWlanProfile(*client, interfaceId, kit.ssid, *network)) {
        *why = QStringLiteral("no profile could be stored");
        return false;
    }
    if (!ConnectWlanProfile(*client, interfaceId, kit.ssid)) {
        *why = QStringLiteral("the connect request was refused");
        return false;
    }
    // The request is sent, and joined() opens its own client on every look, so this one need not
    // stay open through the wait.
    client.reset();
    if (!waitUntilJoined(kit.rawSsid, waitSeconds)) {
        *why = QStringLiteral("not joined within %1 s").arg(waitSeconds);
        return false;
    }
    return true;
}

bool joinAgain(const RunningNetwork &network, int waitSeconds)
{
    // Both fields are needed: the profile to send the request, the SSID to see whether it
    // succeeded.
    if (network.ssid.isEmpty() || network.profile.isEmpty())
        return false;
    // Already on that network, so no request is sent that could disturb the connection.
    if (joined(network.ssid))
        return true;
    std::unique_ptr<WlanClient> client;
    if (OpenWlanClient(systemWlanService(), &client) != kWlanOk)
        return false;
    const QString interfaceId = firstInterface(*client);
    if (interfaceId.isEmpty() || !ConnectWlanProfile(*client, interfaceId, network.profile))
        return false;
    client.reset();
    return waitUntilJoined(network.ssid, waitSeconds);
}

} // namespace qv::cli
