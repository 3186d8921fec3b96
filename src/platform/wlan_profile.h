#pragma once
// The WLAN profile format (schema version 1): one line of XML, rendered and parsed
// here so that the logic that writes profiles and the service that stores them
// agree on it. Values are XML-escaped on the way out and decoded on the way in.
#include <QString>

namespace qv {

inline constexpr char kWlanProfileNamespace[] = "http://www.microsoft.com/networking/WLAN/profile/v1";

struct WlanProfile {
    QString name;            // the profile's own name
    QString ssidName;        // SSIDConfig/SSID/name: the SSID text
    QString connectionType;  // "ESS", "IBSS" or "Any"
    QString connectionMode;  // "manual" or "auto"
    QString authentication;  // "open", "shared", "WPA", "WPAPSK", "none", "WPA2", "WPA2PSK"
    QString encryption;      // "none", "WEP", "TKIP", "AES"
    bool useOneX = false;
    // sharedKey; left out of the text when hasSharedKey is false.
    bool hasSharedKey = false;
    QString keyType;         // "passPhrase" or "networkKey"
    bool keyProtected = false;
    QString keyMaterial;
};

// The profile as one line: XML declaration, WLANProfile, name, SSIDConfig,
// connectionType, connectionMode, MSM/security/authEncryption, then sharedKey.
QString renderWlanProfile(const WlanProfile &profile);

// Reads a profile text; false when it is not well-formed XML or has no WLANProfile
// root with a name.
bool parseWlanProfile(const QString &xml, WlanProfile *profile);

// Escapes & < > " ' for element text and attribute values; control characters and
// what XML cannot hold as a character become numeric character references, so that
// parseWlanProfile() gives back exactly the text rendered.
QString xmlEscaped(const QString &text);
// Decodes the five predefined entities and numeric character references; anything
// else is kept as it stands.
QString xmlUnescaped(const QString &text);

} // namespace qv
