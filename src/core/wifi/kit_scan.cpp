/*
 * Picks the kit's networks out of the WLAN service's list and puts them as rows into the list
 * model. The overloads that take a service open one handle and pass it to those that take a
 * client, down to the loop that tests each network. A row needs a matching access point, a
 * matching SSID and no flags set. The model and FoundCount are emptied together and grow together,
 * so the count equals the rows after a scan.
 */
#include "core/wifi/kit_wifi.h"

#include <cstdarg>
#include <cstdio>

namespace qv {

namespace {

const QString kKitMarker = QStringLiteral("JQZ");
constexpr uint8_t kKitBssidPrefix[3] = {0x02, 0x7B, 0x3D};

} // namespace

QString SsidToText(const QByteArray &ssid)
{
    // Latin-1 is exactly "octet n becomes U+00nn".
    return QString::fromLatin1(ssid);
}

int SignalIconId(uint32_t quality)
{
    // Both bounds belong to the higher icon: 68 is strong, 67 and 35 are medium, 34 is weak.
    if (quality >= 68)
        return kIconSignalStrong;
    if (quality < 35)
        return kIconSignalWeak;
    return kIconSignalMedium;
}

void PrintWlanError(const char *format, uint32_t code)
{
    std::printf(format, unsigned(code));
    // Flushed at once, since standard output sent to a pipe or file is otherwise held back in a
    // buffer.
    std::fflush(stdout);
}

uint32_t OpenWlanClient(WlanService &service, std::unique_ptr<WlanClient> *client)
{
    std::unique_ptr<WlanClient> opened;
    const uint32_t e = service.open(&opened);
    // Success without a client becomes an error, so callers may dereference the client whenever
    // they get kWlanOk.
    if (e == kWlanOk && !opened)
        return kWlanServiceNotActive;
    if (e == kWlanOk)
        *client = std::move(opened);
    return e;
}

bool IsKitSsid(const QByteArray &ssid)
{
    return SsidToText(ssid).contains(kKitMarker, Qt::CaseInsensitive);
}

bool IsKitNetwork(WlanClient &client, const QString &interfaceId, const QByteArray &ssid)
{
    std::vector<WlanBssEntry> bss;
    if (client.bssList(interfaceId, ssid, dot11::kBssInfrastructure, true, &bss) != kWlanOk)
        return false;
    for (const WlanBssEntry &b : bss) {
        // One matching access point is enough, even when others with the same SSID have different
        // prefixes.
        if (b.bssid[0] == kKitBssidPrefix[0] && b.bssid[1] == kKitBssidPrefix[1] && b.bssid[2] == kKitBssidPrefix[2])
            return true;
    }
    return false;
}

bool ScanKitNetworks(WlanService &service, KitNetworkListModel &list, qint32 &FoundCount, const QString &interfaceId)
{
    std::unique_ptr<WlanClient> client;
    if (OpenWlanClient(service, &client) != kWlanOk) {
        FoundCount = 0;
        list.ResetRows();
        return false;
    }
    return ScanKitNetworks(*client, list, FoundCount, interfaceId);
}

bool ScanKitNetworks(WlanClient &client, KitNetworkListModel &list, qint32 &FoundCount, const QString &interfaceId)
{
    FoundCount = 0;
    list.ResetRows();

    std::vector<WlanAvailableNetwork> networks;
    if (client.availableNetworks(interfaceId, &networks) != kWlanOk)
        return false;

    for (const WlanAvailableNetwork &n : networks) {
        if (!IsKitNetwork(client, interfaceId, n.ssid))
            continue;
        if (!IsKitSsid(n.ssid))
            continue;
        const QString text = SsidToText(n.ssid);
        if (n.flags != 0)
            continue;  // connected, or a profile is stored for it
        list.AddRow({text, SignalIconId(n.signalQuality), n.signalQuality});
        ++FoundCount;
    }
    return FoundCount > 0;
}

bool CheckWifiAndScan(WlanService &service, KitNetworkListModel &list, qint32 &FoundCount, bool *serviceDown)
{
    if (serviceDown)
        *serviceDown = false;
    std::unique_ptr<WlanClient> client;
    // A nonzero code means failure. FoundCount keeps its earlier value here, like the list, so it
    // says nothing about this check.
    if (const uint32_t e = OpenWlanClient(service, &client)) {
        PrintWlanError("WlanOpenHandle failed with error: %u\n", e);
        if (serviceDown)
            *serviceDown = true;
        return false;
    }
    return CheckWifiAndScan(*client, list, FoundCount);
}

bool CheckWifiAndScan(WlanClient &client, KitNetworkListModel &list, qint32 &FoundCount)
{
    std::vector<WlanInterface> interfaces;
    if (const uint32_t e = client.enumInterfaces(&interfaces)) {
        PrintWlanError("WlanEnumInterfaces failed with error: %u\n", e);
        return false;
    }
    // Has to come before the scan, because front() on an empty vector is undefined.
    if (interfaces.empty()) {
        FoundCount = 0;
        list.ResetRows();
        return false;
    }
    return ScanKitNetworks(client, list, FoundCount, interfaces.front().id);
}

bool CheckWifiAndScan(KitNetworkListModel &list, qint32 &FoundCount, bool *serviceDown)
{
    return CheckWifiAndScan(systemWlanService(), list, FoundCount, serviceDown);
}

} // namespace qv
