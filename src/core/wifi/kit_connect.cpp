/*
 * Joins the computer to a kit's wireless network through the WLAN service. ConnectKitNetwork takes
 * the first interface, lists its networks and, for those that are a kit's and match the chosen
 * name, looks for a stored profile, writes one when none is found and asks for the connection. A
 * written profile combines the security settings the network reports with the pass phrase from the
 * settings. The SSID text doubles as the profile name, which ties the search, the writing and the
 * connect request together.
 */
#include "core/wifi/kit_wifi.h"

#include "platform/settings.h"
#include "platform/trace.h"
#include "platform/wlan_profile.h"

namespace qv {

namespace {

const char *connectionTypeOf(uint32_t bssType)
{
    switch (bssType) {
    case dot11::kBssInfrastructure: return "ESS";
    case dot11::kBssIndependent: return "IBSS";
    case dot11::kBssAny: return "Any";
    default: return nullptr;
    }
}

// Maps the algorithm a network reports to the word the profile text uses for it. A value outside
// the list gives null, which makes KitProfileText return nothing rather than a profile with a
// guessed setting.
const char *authenticationOf(uint32_t auth)
{
    switch (auth) {
    case dot11::kAuthOpen: return "open";
    case dot11::kAuthSharedKey: return "shared";
    case dot11::kAuthWpa: return "WPA";
    case dot11::kAuthWpaPsk: return "WPAPSK";
    case dot11::kAuthWpaNone: return "none";
    case dot11::kAuthRsna: return "WPA2";
    case dot11::kAuthRsnaPsk: return "WPA2PSK";
    default: return nullptr;
    }
}

const char *encryptionOf(uint32_t cipher)
{
    switch (cipher) {
    case dot11::kCipherNone: return "none";
    case dot11::kCipherWep40: return "WEP";
    case dot11::kCipherTkip: return "TKIP";
    case dot11::kCipherCcmp: return "AES";
    case dot11::kCipherWep104: return "WEP";
    case dot11::kCipherWep: return "WEP";
    default: return nullptr;
    }
}

// The name of a profile as the first <name> ... </name> of its text encloses it
// (tags matched without regard to case), at most 255 characters, entities decoded.
std::optional<QString> storedProfileName(const QString &text)
{
    const QString open = QStringLiteral("<%1>").arg(QLatin1String("name"));
    const QString close = QStringLiteral("</%1>").arg(QLatin1String("name"));
    const qsizetype at = text.indexOf(open, 0, Qt::CaseInsensitive);
    const qsizetype end = text.indexOf(close, 0, Qt::CaseInsensitive);
    if (at < 0 || end < 0)
        return std::nullopt;
    const qsizetype from = at + open.size();
    // A closing tag ahead of the opening one encloses nothing: with the closing tag at 4 and the
    // opening one at 20, from is 26, past the end, and the text counts as having no name.
    if (end < from)
        return std::nullopt;
    return xmlUnescaped(text.mid(from, end - from)).left(255);
}

} // namespace

std::optional<QString> KitProfileText(const QString &ssidText, const WlanAvailableNetwork &network,
                                      const QString &passPhrase)
{
    const char *connectionType = connectionTypeOf(network.bssType);
    const char *authentication = authenticationOf(network.defaultAuthAlgorithm);
    const char *encryption = encryptionOf(network.defaultCipherAlgorithm);
    if (!connectionType || !authentication || !encryption)
        return std::nullopt;
    WlanProfile p;
    p.name = ssidText;
    p.ssidName = ssidText;
    p.connectionType = QLatin1String(connectionType);
    p.connectionMode = QStringLiteral("manual");
    p.authentication = QLatin1String(authentication);
    p.encryption = QLatin1String(encryption);
    p.useOneX = false;
    p.hasSharedKey = true;
    p.keyType = QStringLiteral("passPhrase");
    p.keyProtected = false;
    p.keyMaterial = passPhrase;
    return renderWlanProfile(p);
}

// Compares the name inside each stored profile's text with the SSID text, by exact match. A list
// that cannot be read gives false, so the caller goes on to write a profile; a profile whose text
// cannot be read is skipped.
bool FindWlanProfile(WlanClient &client, const QString &interfaceId, const QString &ssidText)
{
    QStringList names;
    if (client.profileNames(interfaceId, &names) != kWlanOk)
        return false;
    bool found = false;
    for (const QString &name : names) {
        QString text;
        if (client.profileText(interfaceId, name, &text) != kWlanOk)
            continue;
        const std::optional<QString> stored = storedProfileName(text);
        if (stored && *stored == ssidText)
            found = true;
    }
    return found;
}

bool SetKitWlanProfile(WlanClient &client, const QString &interfaceId, const QString &ssidText,
                       const WlanAvailableNetwork &network)
{
    const std::optional<QString> xml = KitProfileText(ssidText, network, settings::kitPassPhrase());
    if (!xml)
        return false;
    if (client.setProfile(interfaceId, *xml, true) != kWlanOk)
        return false;
    trace("WlanSetProfile : %s\n", qUtf8Printable(ssidText));
    return true;
}

bool ConnectWlanProfile(WlanClient &client, const QString &interfaceId, const QString &name)
{
    WlanConnectionParameters params;
    params.connectionMode = WlanConnectionParameters::kModeProfile;
    params.profile = name;
    // An SSID holds at most 32 octets by the 802.11 standard, so a longer name is cut to that
    // length.
    params.ssid = ssidOctetsFromText(name).left(32);
    params.bssType = dot11::kBssInfrastructure;
    params.flags = 0;
    if (client.connect(interfaceId, params) == kWlanOk)
        return true;
    trace("connection not working");
    return false;
}

// True means that the network list was read and gone through, not that a connection was made; with
// no match it is still true and steps stays as it was. Whether a profile was found or written, and
// whether the connect request was accepted, is recorded per network in steps.
bool ConnectKitNetwork(WlanService &service, const QString &chosenName, std::vector<KitConnectStep> *steps)
{
    std::unique_ptr<WlanClient> client;
    if (const uint32_t e = OpenWlanClient(service, &client)) {
        PrintWlanError("WlanOpenHandle failed with error: %u\n", e);
        return false;
    }
    std::vector<WlanInterface> interfaces;
    if (const uint32_t e = client->enumInterfaces(&interfaces)) {
        PrintWlanError("WlanEnumInterfaces failed with error: %u\n", e);
        return false;
    }
    if (interfaces.empty())
        return false;  // no interface: no network list to read
    const QString interfaceId = interfaces.front().id;

    std::vector<WlanAvailableNetwork> networks;
    if (client->availableNetworks(interfaceId, &networks) != kWlanOk)
        return false;

    for (const WlanAvailableNetwork &n : networks) {
        if (!IsKitNetwork(*client, interfaceId, n.ssid))
            continue;
        const QString text = SsidToText(n.ssid);
        // A part of the name is enough, whatever the case, and an empty chosen name matches each
        // kit network. The loop goes on after a match, so two matching networks get a request
        // each, in list order.
        if (!text.contains(chosenName, Qt::CaseInsensitive))
            continue;
        KitConnectStep step;
        step.ssidText = text;
        step.profileFound = FindWlanProfile(*client, interfaceId, text);
        if (!step.profileFound)
            step.profileWritten = SetKitWlanProfile(*client, interfaceId, text, n);
        step.connectAccepted = ConnectWlanProfile(*client, interfaceId, text);
        if (steps)
            steps->push_back(step);
    }
    return true;
}

bool ConnectKitNetwork(const QString &chosenName, std::vector<KitConnectStep> *steps)
{
    return ConnectKitNetwork(systemWlanService(), chosenName, steps);
}

} // namespace qv
