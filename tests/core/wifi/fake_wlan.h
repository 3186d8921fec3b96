/*
 * Answers the WlanService and WlanClient calls from plain vectors and sets that a test fills in
 * beforehand, so no real wireless hardware is involved. A test adds interfaces and profiles to a
 * FakeWlan, opens a client from it and hands that client to the code under test. Clients hold no
 * data of their own: each one reads and writes the FakeWlan that opened it, so a profile set
 * through one is visible through another. Error fields make chosen calls fail, and the log and
 * counters can be checked afterwards.
 */
#pragma once
// An in-memory WLAN service: interfaces with their visible networks and access
// points, a profile store and a log of what was written and asked for.
#include "platform/wlan.h"
#include "platform/wlan_profile.h"

#include <QSet>

#include <utility>

namespace qvtest {

using namespace qv;

constexpr std::array<uint8_t, 6> kKitBssid{0x02, 0x7B, 0x3D, 0x10, 0x20, 0x30};
// Differs from kKitBssid in the third byte (0x3E against 0x3D), so the two do not share a
// three-byte prefix.
constexpr std::array<uint8_t, 6> kOtherBssid{0x02, 0x7B, 0x3E, 0x10, 0x20, 0x30};

struct FakeBss {
    QByteArray ssid;
    std::array<uint8_t, 6> bssid = kKitBssid;
    uint32_t bssType = dot11::kBssInfrastructure;
    bool secured = true;
};

struct FakeInterface {
    QString id;
    std::vector<WlanAvailableNetwork> networks;
    std::vector<FakeBss> bss;
    uint32_t networksError = kWlanOk;
    // Checked per SSID, so one network's list can fail while the others on the interface still
    // read.
    QSet<QByteArray> bssErrorFor;  // SSIDs whose BSS list cannot be read

    // A visible network with one access point.
    FakeInterface &add(const QByteArray &ssid, uint32_t quality = 80, uint32_t flags = 0,
                       std::array<uint8_t, 6> bssid = kKitBssid, bool secured = true,
                       uint32_t bssType = dot11::kBssInfrastructure, uint32_t auth = dot11::kAuthRsnaPsk,
                       uint32_t cipher = dot11::kCipherCcmp)
    {
        WlanAvailableNetwork n;
        n.ssid = ssid;
        n.signalQuality = quality;
        n.flags = flags;
        n.bssType = bssType;
        n.defaultAuthAlgorithm = auth;
        n.defaultCipherAlgorithm = cipher;
        networks.push_back(n);
        // Nothing is merged: adding an SSID twice lists two networks and two access points. The
        // secured flag is stored as given, not derived from auth or cipher.
        bss.push_back({ssid, bssid, bssType, secured});
        return *this;
    }
};

class FakeWlan : public WlanService {
public:
    uint32_t openError = kWlanOk;
    // With 1, the first open succeeds and each later one fails; -1 turns this off.
    int openFailsFrom = -1;  // the n-th open (0-based) and later ones fail
    uint32_t enumError = kWlanOk;
    std::vector<FakeInterface> interfaces;

    std::vector<std::pair<QString, QString>> profiles;  // stored: name, text
    QSet<QString> unreadableProfiles;
    std::vector<QString> log;                           // "set NAME", "connect NAME"
    std::vector<WlanConnectionParameters> connects;
    // Counts attempts, failed ones included; openClients counts only the clients still alive.
    int opens = 0;
    int openClients = 0;

    FakeInterface &addInterface(const QString &id)
    {
        interfaces.push_back({id, {}, {}, kWlanOk, {}});
        // The reference lasts only until the next addInterface, which may reallocate the vector.
        return interfaces.back();
    }

    const FakeInterface *find(const QString &id) const
    {
        for (const FakeInterface &i : interfaces)
            if (i.id == id)
                return &i;
        return nullptr;
    }

    uint32_t open(std::unique_ptr<WlanClient> *client) override;
};

class FakeClient : public WlanClient {
public:
    explicit FakeClient(FakeWlan &w) : m_w(w) { ++m_w.openClients; }
    ~FakeClient() override { --m_w.openClients; }

    uint32_t enumInterfaces(std::vector<WlanInterface> *out) override
    {
        if (m_w.enumError)
            return m_w.enumError;
        out->clear();
        for (const FakeInterface &i : m_w.interfaces)
            out->push_back({i.id, i.id});
        return kWlanOk;
    }

    uint32_t availableNetworks(const QString &id, std::vector<WlanAvailableNetwork> *out) override
    {
        const FakeInterface *i = m_w.find(id);
        if (!i)
            return kWlanNotFound;
        if (i->networksError)
            return i->networksError;
        *out = i->networks;
        return kWlanOk;
    }

    uint32_t bssList(const QString &id, const QByteArray &ssid, uint32_t bssType, bool securityEnabled,
                     std::vector<WlanBssEntry> *out) override
    {
        const FakeInterface *i = m_w.find(id);
        if (!i)
            return kWlanNotFound;
        if (i->bssErrorFor.contains(ssid))
            return kWlanCallFailed;
        out->clear();
        for (const FakeBss &b : i->bss) {
            // Security must match exactly, while kBssAny accepts any type. A secured network asked
            // for with securityEnabled false yields an empty list and kWlanOk, not an error.
            if (b.ssid == ssid && b.secured == securityEnabled && (bssType == dot11::kBssAny || b.bssType == bssType))
                out->push_back({b.ssid, b.bssid, b.bssType});
        }
        return kWlanOk;
    }

    // The interface id is ignored here and in the profile calls below: all interfaces share one
    // store.
    uint32_t profileNames(const QString &, QStringList *out) override
    {
        out->clear();
        for (const auto &p : m_w.profiles)
            out->append(p.first);
        return kWlanOk;
    }

    uint32_t profileText(const QString &, const QString &name, QString *out) override
    {
        // Tested before the lookup, so a name in this set is denied whether or not it is stored;
        // profileNames still lists it if it is.
        if (m_w.unreadableProfiles.contains(name))
            return kWlanAccessDenied;
        for (const auto &p : m_w.profiles) {
            if (p.first == name) {
                *out = p.second;
                return kWlanOk;
            }
        }
        return kWlanNotFound;
    }

    uint32_t setProfile(const QString &, const QString &xml, bool overwrite) override
    {
        WlanProfile parsed;
        if (!parseWlanProfile(xml, &parsed))
            return kWlanBadProfile;
        // Logged once the text parses, so a refused overwrite leaves an entry too, but a bad
        // profile leaves none.
        m_w.log.push_back(QStringLiteral("set ") + parsed.name);
        for (auto &p : m_w.profiles) {
            if (p.first == parsed.name) {
                if (!overwrite)
                    return kWlanAlreadyExists;
                // Replaced in place, which keeps the order profileNames reports.
                p.second = xml;
                return kWlanOk;
            }
        }
        m_w.profiles.emplace_back(parsed.name, xml);
        return kWlanOk;
    }

    uint32_t connect(const QString &, const WlanConnectionParameters &params) override
    {
        // Recorded before the lookup, so a request for an unknown profile shows up as well.
        // Success leaves the networks' flags as they were: the interface does not become
        // connected.
        m_w.log.push_back(QStringLiteral("connect ") + params.profile);
        m_w.connects.push_back(params);
        for (const auto &p : m_w.profiles)
            if (p.first == params.profile)
                return kWlanOk;
        return kWlanNotFound;
    }

private:
    // Not owned; the FakeWlan must outlive its clients, whose destructors write to it.
    FakeWlan &m_w;
};

// Defined down here because make_unique needs the complete FakeClient.
inline uint32_t FakeWlan::open(std::unique_ptr<WlanClient> *client)
{
    const int n = opens++;
    if (openError)
        return openError;
    if (openFailsFrom >= 0 && n >= openFailsFrom)
        return kWlanServiceNotActive;
    *client = std::make_unique<FakeClient>(*this);
    return kWlanOk;
}

} // namespace qvtest
