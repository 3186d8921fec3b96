#pragma once
// The WLAN client: the wireless operations the kit network scan and connect rely
// on, behind an interface so that the logic runs against NetworkManager
// (platform/wlan_nm.h) or against an in-memory client in tests.
//
// Every operation returns a WLAN error code (kWlanOk on success); outputs are
// written only on success. A client stands for one open handle: it is obtained
// from a WlanService and released by destroying it.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv {

// Error codes (the numbers of the platform error table they correspond to).
enum WlanError : uint32_t {
    kWlanOk = 0,
    kWlanAccessDenied = 5,
    kWlanNotSupported = 50,
    kWlanInvalidParameter = 87,
    kWlanAlreadyExists = 183,
    kWlanServiceNotActive = 1062,  // no WLAN service (NetworkManager absent)
    kWlanNotFound = 1168,          // no such interface or profile
    kWlanBadProfile = 1206,        // a profile text that cannot be stored
    kWlanCallFailed = 1726,        // the service refused or failed a call
};

// 802.11 values as the WLAN API numbers them.
namespace dot11 {
// BSS type
constexpr uint32_t kBssInfrastructure = 1;
constexpr uint32_t kBssIndependent = 2;
constexpr uint32_t kBssAny = 3;
constexpr uint32_t kBssUnknown = 0;  // a mode that is neither of the above
// Authentication algorithm
constexpr uint32_t kAuthOpen = 1;
constexpr uint32_t kAuthSharedKey = 2;
constexpr uint32_t kAuthWpa = 3;
constexpr uint32_t kAuthWpaPsk = 4;
constexpr uint32_t kAuthWpaNone = 5;
constexpr uint32_t kAuthRsna = 6;
constexpr uint32_t kAuthRsnaPsk = 7;
constexpr uint32_t kAuthWpa3Sae = 9;
constexpr uint32_t kAuthOwe = 10;
constexpr uint32_t kAuthUnknown = 0;
// Cipher algorithm
constexpr uint32_t kCipherNone = 0;
constexpr uint32_t kCipherWep40 = 1;
constexpr uint32_t kCipherTkip = 2;
constexpr uint32_t kCipherCcmp = 4;
constexpr uint32_t kCipherWep104 = 5;
constexpr uint32_t kCipherGcmp = 8;
constexpr uint32_t kCipherWep = 0x101;
constexpr uint32_t kCipherUnknown = 0xFFFFFFFFu;
} // namespace dot11

// dwFlags of an available network.
constexpr uint32_t kWlanNetworkConnected = 0x1;
constexpr uint32_t kWlanNetworkHasProfile = 0x2;

// One wireless interface. `id` is opaque to the logic (a device object path with
// NetworkManager) and is handed back to the per-interface operations.
struct WlanInterface {
    QString id;
    QString description;
};

// One visible network, as the service groups its access points.
struct WlanAvailableNetwork {
    QByteArray ssid;              // 0..32 octets, no character set implied
    uint32_t signalQuality = 0;   // 0..100
    uint32_t flags = 0;           // kWlanNetworkConnected | kWlanNetworkHasProfile
    uint32_t bssType = dot11::kBssInfrastructure;
    uint32_t defaultAuthAlgorithm = dot11::kAuthOpen;
    uint32_t defaultCipherAlgorithm = dot11::kCipherNone;
};

// One access point (BSS) of a network.
struct WlanBssEntry {
    QByteArray ssid;
    std::array<uint8_t, 6> bssid{};
    uint32_t bssType = dot11::kBssInfrastructure;
};

// A connect request for a stored profile.
struct WlanConnectionParameters {
    static constexpr uint32_t kModeProfile = 0;
    uint32_t connectionMode = kModeProfile;
    QString profile;     // the stored profile's name
    QByteArray ssid;     // at most 32 octets
    uint32_t bssType = dot11::kBssInfrastructure;
    uint32_t flags = 0;
};

class WlanClient {
public:
    virtual ~WlanClient() = default;

    // The wireless interfaces, in the service's order.
    virtual uint32_t enumInterfaces(std::vector<WlanInterface> *out) = 0;

    // The networks the interface currently sees (no fresh radio scan), in the
    // service's order: one entry without flags per visible network, plus one entry
    // per stored profile of a visible network, carrying kWlanNetworkHasProfile (and
    // kWlanNetworkConnected while connected with it). No extra entries for hidden or
    // ad hoc profiles.
    virtual uint32_t availableNetworks(const QString &interfaceId, std::vector<WlanAvailableNetwork> *out) = 0;

    // The access points of `ssid` of the given BSS type whose security is switched
    // on (securityEnabled) or off. A handle may answer from the reading its last
    // availableNetworks() call made.
    virtual uint32_t bssList(const QString &interfaceId, const QByteArray &ssid, uint32_t bssType,
                             bool securityEnabled, std::vector<WlanBssEntry> *out) = 0;

    // Names of the stored profiles usable on the interface.
    virtual uint32_t profileNames(const QString &interfaceId, QStringList *out) = 0;

    // A stored profile in the WLAN profile format. Never carries key material.
    virtual uint32_t profileText(const QString &interfaceId, const QString &name, QString *out) = 0;

    // Stores a profile text for all users of the machine; with `overwrite` a
    // profile of the same name is replaced, without it the call fails with
    // kWlanAlreadyExists.
    virtual uint32_t setProfile(const QString &interfaceId, const QString &profileXml, bool overwrite) = 0;

    // Asks the service to connect the interface; returns once the request is
    // accepted, without waiting for the association.
    virtual uint32_t connect(const QString &interfaceId, const WlanConnectionParameters &params) = 0;
};

// Opens clients (handles) on a WLAN service.
class WlanService {
public:
    virtual ~WlanService() = default;
    // On success *client is set and owned by the caller; on error it is left empty.
    virtual uint32_t open(std::unique_ptr<WlanClient> *client) = 0;
};

// The service of this machine: NetworkManager on the system bus.
WlanService &systemWlanService();

// An SSID text back to its octets: one octet per UTF-16 unit when every unit fits
// in one, as texts made from SSID octets always do; otherwise UTF-8.
QByteArray ssidOctetsFromText(const QString &text);

} // namespace qv
