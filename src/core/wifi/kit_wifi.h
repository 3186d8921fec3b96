#pragma once
// The kit's Wi-Fi networks: recognising and listing them, and joining one through
// a stored profile that carries the kit pass phrase.
//
// A kit network is a visible network whose SSID text contains "JQZ" (any letter
// case) and which has a secured infrastructure access point whose BSSID begins
// 02-7B-3D. Only the first wireless interface is ever used. Nothing asks for a
// fresh radio scan: the service's current list is read.
//
// Every operation opens and releases its own WLAN handles. All of it runs on the
// UI thread and blocks it while the service answers; the service client bounds each
// call to a few seconds and reads each access point once per pass. The two failures that reach
// the console are "WlanOpenHandle failed with error: %u\n" and
// "WlanEnumInterfaces failed with error: %u\n" on standard output; everything
// else is silent or goes to the trace. The pass phrase is never traced or printed.
#include "platform/wlan.h"
#include "core/wifi/kit_network_list.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace qv {

// ---- scan --------------------------------------------------------------------

// One UTF-16 unit per SSID octet, same value, no character set decoding.
QString SsidToText(const QByteArray &ssid);

// Icon for a signal quality: >= 68 strong, < 35 weak, else medium.
int SignalIconId(uint32_t quality);

// Writes the formatted line (one %u for the code) to standard output.
void PrintWlanError(const char *format, uint32_t code);

// Opens a handle; on error *client stays empty.
uint32_t OpenWlanClient(WlanService &service, std::unique_ptr<WlanClient> *client);

// The SSID test: the SSID text contains the kit's marker "JQZ" (any letter case).
bool IsKitSsid(const QByteArray &ssid);

// The BSS test: a secured infrastructure BSS of `ssid` whose BSSID begins 02-7B-3D.
// False when the BSS list cannot be read or is empty.
bool IsKitNetwork(WlanClient &client, const QString &interfaceId, const QByteArray &ssid);

// Fills `list` with the kit networks the interface sees, skipping entries marked
// connected or as having a stored profile. The list is emptied and FoundCount set
// to 0 first, so a failed scan leaves an empty list. True when a row was added.
bool ScanKitNetworks(WlanService &service, KitNetworkListModel &list, qint32 &FoundCount, const QString &interfaceId);
// The same on a handle already open.
bool ScanKitNetworks(WlanClient &client, KitNetworkListModel &list, qint32 &FoundCount, const QString &interfaceId);

// The Wi-Fi state check: scans the first wireless interface. False, with the list
// left as it was, when the service or the interface list cannot be reached (the
// console line says which); false with the list emptied when there is no wireless
// interface; otherwise ScanKitNetworks' result.
// One handle serves the whole check. `serviceDown`, when given, tells whether the
// false came from a service that could not be reached at all.
bool CheckWifiAndScan(WlanService &service, KitNetworkListModel &list, qint32 &FoundCount,
                      bool *serviceDown = nullptr);
// The same on a handle already open (a command that opened it to check the service).
bool CheckWifiAndScan(WlanClient &client, KitNetworkListModel &list, qint32 &FoundCount);
bool CheckWifiAndScan(KitNetworkListModel &list, qint32 &FoundCount,
                      bool *serviceDown = nullptr);  // on systemWlanService()

// ---- profile and connect -----------------------------------------------------

// What the connect pass did for one visible kit network.
struct KitConnectStep {
    QString ssidText;
    bool profileFound = false;    // a stored profile of that name existed
    bool profileWritten = false;  // none existed and one was stored now
    bool connectAccepted = false; // the service accepted the connect request
};

// The profile text for a network: name and SSID name both `ssidText`, manual
// connection, the pass phrase as plain-text key material. No value when the
// network's BSS type, authentication or cipher has no profile value.
std::optional<QString> KitProfileText(const QString &ssidText, const WlanAvailableNetwork &network,
                                      const QString &passPhrase);

// True when a stored profile's own name (its first name element) equals
// `ssidText` exactly. Reads profile texts only, never key material.
bool FindWlanProfile(WlanClient &client, const QString &interfaceId, const QString &ssidText);

// Stores the kit profile for the network for all users, overwriting one of the
// same name. False when no profile value fits or the service refuses it.
bool SetKitWlanProfile(WlanClient &client, const QString &interfaceId, const QString &ssidText,
                       const WlanAvailableNetwork &network);

// Asks the service to connect with the stored profile `name`; false (traced) when
// the request is refused.
bool ConnectWlanProfile(WlanClient &client, const QString &interfaceId, const QString &name);

// For every visible kit network whose SSID text contains `chosenName` (any letter
// case), in the service's order: stores a profile when none of that name exists,
// then asks to connect. Does not wait for the association. True when the visible
// networks could be read, whatever happened to each request; `steps` (optional)
// receives one record per network processed.
bool ConnectKitNetwork(WlanService &service, const QString &chosenName, std::vector<KitConnectStep> *steps = nullptr);
bool ConnectKitNetwork(const QString &chosenName, std::vector<KitConnectStep> *steps = nullptr);

} // namespace qv
