#pragma once
// The WLAN client over NetworkManager's D-Bus API on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS chooses another bus, as tests do).
//
// - interfaces: the devices of type Wi-Fi, in NetworkManager's order; the id is
//   the device's object path;
// - available networks: the device's access points grouped by SSID, BSS type and
//   security, one entry without flags per network (quality: the strongest access
//   point), each followed by one entry per stored connection of that SSID carrying
//   "has profile", and "connected" too when the device runs that connection;
// - a handle reads the access points and the stored connections once per pass (one
//   GetAll per access point); the BSS lists answer from the reading of the last
//   network list, so a scan costs one call per access point;
// - every call gives up after a few seconds: a hung service is a failure, never a
//   frozen window;
// - profiles: the stored connections of type 802-11-wireless, named by their id.
//   A profile text is rendered from the connection without its secrets, which are
//   never requested; storing a profile adds a connection, or updates the one of
//   the same id;
// - connect: ActivateConnection(connection, device, "/").
#include "platform/wlan.h"

#include <QHash>
#include <QMap>
#include <QVariantMap>

class QDBusArgument;

namespace qv {

class NmWlanService final : public WlanService {
public:
    uint32_t open(std::unique_ptr<WlanClient> *client) override;
};

namespace nm {

// An access point's security flags as the WLAN API's default authentication and
// cipher: RSN before WPA, PSK before 802.1X; privacy without WPA/RSN is open with
// WEP; CCMP before TKIP. Anything else (SAE, OWE, unknown ciphers) comes out as
// values outside the profile tables.
void authAndCipher(uint32_t apFlags, uint32_t wpaFlags, uint32_t rsnFlags, uint32_t *auth, uint32_t *cipher);

// NetworkManager's 802.11 mode as a BSS type.
uint32_t bssTypeFromMode(uint32_t mode);

// Object path -> interface -> property -> value, as GetManagedObjects gives them.
using ManagedObjects = QHash<QString, QMap<QString, QVariantMap>>;
// A GetManagedObjects answer's one argument (a{oa{sa{sv}}}) read whole.
ManagedObjects readManagedObjects(const QDBusArgument &arg);

} // namespace nm

} // namespace qv
