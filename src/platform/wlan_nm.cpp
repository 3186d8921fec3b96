/*
 * Carries out the WLAN client operations as blocking D-Bus calls to NetworkManager. The service's
 * open() hands out a client once the bus reports that NetworkManager is running. The client reads
 * in passes: the interface list or the network list starts one, a single call tries to fetch every
 * object, and separate calls per object are the fallback; BSS lists answer from the access points
 * already read. profileOf() turns stored connections into WLAN profiles and settingsOf() turns
 * profiles into settings. Results travel as WLAN codes with zero for success, hence the many tests
 * of the form if (uint32_t e = ...).
 */
#include "platform/wlan_nm.h"
#include "platform/wlan_profile.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QHash>
#include <QMap>
#include <QUuid>
#include <QVariantMap>

#include <algorithm>
#include <optional>

namespace qv {

namespace {

using NmSettings = QMap<QString, QVariantMap>;
using nm::ManagedObjects;

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kSettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString kManagerIface = QStringLiteral("org.freedesktop.NetworkManager");
const QString kSettingsIface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString kConnectionIface = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString kDeviceIface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kWirelessIface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kActiveConnectionIface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString kAccessPointIface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString kPropertiesIface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kObjectManagerIface = QStringLiteral("org.freedesktop.DBus.ObjectManager");
// Where NetworkManager's object manager lives: every device, access point and active
// connection below it, each with its interfaces' properties.
const QString kObjectManagerPath = QStringLiteral("/org/freedesktop");

// Used in two roles: as the value of a connection's "type" and as the name of the settings section
// that holds the SSID and mode.
const QString kWifiType = QStringLiteral("802-11-wireless");
const QString kWifiSecurity = QStringLiteral("802-11-wireless-security");

constexpr uint32_t kDeviceTypeWifi = 2;

// No call waits longer than this for NetworkManager: a hung service gives the
// service's failure path in seconds instead of freezing the window.
constexpr int kCallTimeoutMs = 3000;

// NM80211ApFlags / NM80211ApSecurityFlags
constexpr uint32_t kApPrivacy = 0x1;
// The pairwise and key management bits have the same values in an access point's WPA flags and in
// its RSN flags, so one set of constants tests both words.
constexpr uint32_t kPairTkip = 0x4;
constexpr uint32_t kPairCcmp = 0x8;
constexpr uint32_t kKeyMgmtPsk = 0x100;
constexpr uint32_t kKeyMgmt8021x = 0x200;
constexpr uint32_t kKeyMgmtSae = 0x400;
// Two bits, plain OWE and its transition mode; authAndCipher() accepts either.
constexpr uint32_t kKeyMgmtOwe = 0x800 | 0x1000;

// NM80211Mode
constexpr uint32_t kModeAdhoc = 1;
constexpr uint32_t kModeInfra = 2;

// Works in two stages. Standard D-Bus errors have a type of their own in Qt; NetworkManager's own
// errors do not and are told apart by name. Whatever matches neither stage becomes
// kWlanCallFailed, so an error reply never comes out as kWlanOk.
uint32_t errorCode(const QDBusError &e)
{
    switch (e.type()) {
    case QDBusError::ServiceUnknown:
    // A service that does not answer within the call timeout ends up here too, so callers see a
    // hung NetworkManager and an absent one as the same code.
    case QDBusError::NoReply:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
    case QDBusError::Timeout:
        return kWlanServiceNotActive;
    case QDBusError::AccessDenied:
        return kWlanAccessDenied;
    case QDBusError::UnknownObject:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownProperty:
        return kWlanNotFound;
    case QDBusError::InvalidArgs:
    case QDBusError::InvalidSignature:
        return kWlanInvalidParameter;
    default:
        break;
    }
    const QString name = e.name();
    // Only the end of the name is compared, since the same error occurs under the prefixes of
    // several NetworkManager interfaces. A name ending in "UnknownConnection", for example,
    // becomes kWlanNotFound (1168) whatever stands before it.
    if (name.endsWith(QLatin1String("PermissionDenied")) || name.endsWith(QLatin1String("NotAuthorized")))
        return kWlanAccessDenied;
    if (name.endsWith(QLatin1String("InvalidConnection")) || name.endsWith(QLatin1String("InvalidProperty"))
        || name.endsWith(QLatin1String("InvalidSetting")) || name.endsWith(QLatin1String("MissingProperty")))
        return kWlanBadProfile;
    if (name.endsWith(QLatin1String("UnknownConnection")) || name.endsWith(QLatin1String("UnknownDevice"))
        || name.endsWith(QLatin1String("DoesNotExist")))
        return kWlanNotFound;
    return kWlanCallFailed;
}

uint32_t toUInt(const QVariant &v)
{
    return v.toUInt();
}

// A path list may arrive already converted or still as a raw D-Bus argument, depending on how Qt
// unpacked the value around it. Any other type, a missing property included, gives an empty list
// and not an error.
QList<QDBusObjectPath> toPathList(const QVariant &v)
{
    if (v.userType() == qMetaTypeId<QList<QDBusObjectPath>>())
        return v.value<QList<QDBusObjectPath>>();
    if (v.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QList<QDBusObjectPath>>(v.value<QDBusArgument>());
    return {};
}

// Reads six colon-separated pairs of hex digits: "00:1A:2B:3C:4D:5E" gives the octets 00 1A 2B 3C
// 4D 5E, while "0:1A:2B:3C:4D:5E" fails because its first part has one digit. On failure *out may
// be partly filled; bssList() drops the entry in that case.
bool parseBssid(const QString &text, std::array<uint8_t, 6> *out)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 6)
        return false;
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        const uint v = parts.at(i).toUInt(&ok, 16);
        if (!ok || parts.at(i).size() != 2 || v > 0xFF)
            return false;
        (*out)[size_t(i)] = uint8_t(v);
    }
    return true;
}

// One access point as NetworkManager describes it. A property the service did not send stays empty
// or zero, because an invalid QVariant converts to that.
struct AccessPoint {
    QString path;
    QByteArray ssid;
    QString hwAddress;
    uint32_t flags = 0;
    uint32_t wpaFlags = 0;
    uint32_t rsnFlags = 0;
    uint32_t mode = 0;
    uint32_t strength = 0;

    // The privacy bit alone is enough, which covers WEP networks that announce neither WPA nor RSN
    // flags. bssList() compares the result with the security the caller asked for.
    bool secured() const { return (flags & kApPrivacy) || wpaFlags || rsnFlags; }
};

// A stored connection has two identities: the D-Bus path, by which it is updated and activated,
// and id(), the name callers know as the profile name. settings maps section to key to value; a
// missing section or key reads as an empty value, so the accessors need no checks.
struct StoredConnection {
    QString path;
    NmSettings settings;

    QString id() const { return settings.value(QStringLiteral("connection")).value(QStringLiteral("id")).toString(); }
    QByteArray ssid() const { return settings.value(kWifiType).value(QStringLiteral("ssid")).toByteArray(); }
};

// Pointers returned by managedObjects(), accessPoints() and wirelessConnections() lead into this
// object's cached readings. They hold until startPass() or setProfile() resets the reading, or
// accessPoints() replaces it for another device, so they must not be kept between operations.
class NmWlanClient final : public WlanClient {
public:
    explicit NmWlanClient(const QDBusConnection &bus) : m_bus(bus) {}

    uint32_t enumInterfaces(std::vector<WlanInterface> *out) override
    {
        // A new pass starts here: everything is read afresh, in one call where the
        // service can, and the network list that follows answers from that reading.
        startPass();
        // Has to follow startPass(), which clears this flag.
        m_passOpenedHere = true;
        QList<QDBusObjectPath> devices;
        const ManagedObjects *objects = nullptr;
        // A failure here is not the operation's failure: the device list is then requested from
        // the manager object itself.
        const bool all = managedObjects(&objects) == kWlanOk;
        // The empty iterator is a placeholder for the case without a reading. The test of "all"
        // comes first in the next condition so that it is never compared or followed.
        const auto manager = all ? objects->constFind(kManagerPath) : ManagedObjects::const_iterator();
        // The fallback call also runs when the object reading succeeded but holds no manager
        // object. pathList() returns zero on success, so control then falls through to the loop
        // with devices filled.
        if (all && manager != objects->constEnd() && manager->contains(kManagerIface)) {
            devices = toPathList(manager->value(kManagerIface).value(QStringLiteral("Devices")));
        } else if (uint32_t e = pathList(kManagerPath, kManagerIface, QStringLiteral("GetDevices"), &devices)) {
            return e;
        }
        std::vector<WlanInterface> list;
        for (const QDBusObjectPath &d : devices) {
            QVariantMap props;
            if (passProperties(d.path(), kDeviceIface, &props) != kWlanOk)
                continue;  // a device that went away meanwhile
            if (toUInt(props.value(QStringLiteral("DeviceType"))) != kDeviceTypeWifi)
                continue;
            // The device path serves as the id that later operations hand back; the description is
            // the kernel's interface name, such as wlan0.
            list.push_back({d.path(), props.value(QStringLiteral("Interface")).toString()});
        }
        *out = std::move(list);
        return kWlanOk;
    }

    uint32_t availableNetworks(const QString &interfaceId, std::vector<WlanAvailableNetwork> *out) override
    {
        // A new pass: the access points and stored connections are read afresh, once
        // (a pass that the interface list just started has read them already).
        if (!m_passOpenedHere)
            startPass();
        // Cleared at once, so that a second network list on the same handle starts a pass of its
        // own and does not repeat old results.
        m_passOpenedHere = false;
        const std::vector<AccessPoint> *aps = nullptr;
        if (uint32_t e = accessPoints(interfaceId, &aps))
            return e;
        const std::vector<StoredConnection> *stored = nullptr;
        // This comes after the access points on purpose: wirelessConnections() uses the reading of
        // all objects if there is one but does not fetch it, and by now that attempt has been
        // made.
        if (uint32_t e = wirelessConnections(&stored))
            return e;

        // The stored connection the device is running, if any.
        QString activeConnection;
        QVariantMap device;
        // Failing to learn the active connection does not fail the list. activeConnection stays
        // empty and no entry gets the connected flag.
        if (passProperties(interfaceId, kDeviceIface, &device) == kWlanOk) {
            const QString ac = device.value(QStringLiteral("ActiveConnection")).value<QDBusObjectPath>().path();
            // D-Bus has no null object path; NetworkManager sends "/" when the device has no
            // active connection.
            if (!ac.isEmpty() && ac != QLatin1String("/")) {
                QVariantMap active;
                // Connected means activated, not on the way there.
                constexpr uint kActivated = 2;
                if (passProperties(ac, kActiveConnectionIface, &active) == kWlanOk
                    && active.value(QStringLiteral("State")).toUInt() == kActivated)
                    activeConnection = active.value(QStringLiteral("Connection")).value<QDBusObjectPath>().path();
            }
        }

        // One entry without flags per visible network (its access points grouped by
        // SSID, BSS type and security; quality the strongest), each followed by one
        // entry per stored connection of that SSID, flagged.
        std::vector<WlanAvailableNetwork> visible;
        for (const AccessPoint &ap : *aps) {
            WlanAvailableNetwork n;
            // Cut to the 802.11 limit of 32 octets. The stored SSIDs are cut the same way below,
            // so the two stay comparable.
            n.ssid = ap.ssid.left(32);
            n.bssType = nm::bssTypeFromMode(ap.mode);
            nm::authAndCipher(ap.flags, ap.wpaFlags, ap.rsnFlags, &n.defaultAuthAlgorithm, &n.defaultCipherAlgorithm);
            n.signalQuality = std::min<uint32_t>(ap.strength, 100);
            // Everything but the quality has to agree. Two access points of one network with
            // strengths 40 and 70 become one entry with quality 70; if one of them uses another
            // cipher, they remain two entries.
            auto same = [&n](const WlanAvailableNetwork &o) {
                return o.ssid == n.ssid && o.bssType == n.bssType && o.defaultAuthAlgorithm == n.defaultAuthAlgorithm
                       && o.defaultCipherAlgorithm == n.defaultCipherAlgorithm;
            };
            auto it = std::find_if(visible.begin(), visible.end(), same);
            if (it != visible.end())
                it->signalQuality = std::max(it->signalQuality, n.signalQuality);
            else
                visible.push_back(n);
        }
        std::vector<WlanAvailableNetwork> list;
        // An estimate to save reallocations, not a limit: a stored connection appears once under
        // each visible entry with its SSID, so it can be listed several times.
        list.reserve(visible.size() + stored->size());
        // A visible network with two stored connections, the second of them active, gives three
        // entries in this order: flags 0, then 0x2, then 0x3.
        for (const WlanAvailableNetwork &n : visible) {
            list.push_back(n);
            for (const StoredConnection &c : *stored) {
                if (c.ssid().left(32) != n.ssid)
                    continue;
                // The copy takes over quality, BSS type and algorithms from what is on the air,
                // not from the stored settings.
                WlanAvailableNetwork p = n;
                p.flags = kWlanNetworkHasProfile;
                if (!activeConnection.isEmpty() && c.path == activeConnection)
                    p.flags |= kWlanNetworkConnected;
                list.push_back(p);
            }
        }
        *out = std::move(list);
        return kWlanOk;
    }

    // Starts no pass of its own. After availableNetworks() for the same interface it answers
    // without a D-Bus call; for another interface accessPoints() reads that one and replaces the
    // earlier snapshot.
    uint32_t bssList(const QString &interfaceId, const QByteArray &ssid, uint32_t bssType, bool securityEnabled,
                     std::vector<WlanBssEntry> *out) override
    {
        const std::vector<AccessPoint> *aps = nullptr;
        if (uint32_t e = accessPoints(interfaceId, &aps))
            return e;
        std::vector<WlanBssEntry> list;
        for (const AccessPoint &ap : *aps) {
            const uint32_t type = nm::bssTypeFromMode(ap.mode);
            if (ap.ssid != ssid || ap.secured() != securityEnabled)
                continue;
            // kBssAny lets every mode through, including one that maps to kBssUnknown; any other
            // value has to match exactly.
            if (bssType != dot11::kBssAny && type != bssType)
                continue;
            WlanBssEntry b;
            // An access point whose address cannot be parsed is left out, since a BSS entry
            // without its BSSID would show zeros as an address.
            if (!parseBssid(ap.hwAddress, &b.bssid))
                continue;
            b.ssid = ap.ssid;
            b.bssType = type;
            list.push_back(b);
        }
        *out = std::move(list);
        return kWlanOk;
    }

    uint32_t profileNames(const QString &interfaceId, QStringList *out) override
    {
        m_passOpenedHere = false;  // whatever follows reads afresh
        std::vector<StoredConnection> stored;
        // usableConnections() copies the connections, so this list does not depend on how long the
        // cached reading lives.
        if (uint32_t e = usableConnections(interfaceId, &stored))
            return e;
        QStringList names;
        for (const StoredConnection &c : stored)
            names.append(c.id());
        *out = names;
        return kWlanOk;
    }

    uint32_t profileText(const QString &interfaceId, const QString &name, QString *out) override
    {
        m_passOpenedHere = false;  // whatever follows reads afresh
        std::vector<StoredConnection> stored;
        if (uint32_t e = usableConnections(interfaceId, &stored))
            return e;
        for (const StoredConnection &c : stored) {
            // NetworkManager does not require names to be unique. The first match in its order
            // wins, here as in connect() and setProfile().
            if (c.id() == name) {
                *out = renderWlanProfile(profileOf(c));
                return kWlanOk;
            }
        }
        return kWlanNotFound;
    }

    // The text is parsed and converted before anything is sent, so a bad profile changes nothing.
    // interfaceId is not used: settingsOf() writes no interface-name, and the stored connection is
    // therefore not tied to one device. The search by name covers all stored Wi-Fi connections,
    // those bound to other interfaces included.
    uint32_t setProfile(const QString &interfaceId, const QString &profileXml, bool overwrite) override
    {
        m_passOpenedHere = false;  // whatever follows reads afresh
        WlanProfile p;
        if (!parseWlanProfile(profileXml, &p))
            return kWlanBadProfile;
        NmSettings settings;
        if (uint32_t e = settingsOf(p, &settings))
            return e;

        const std::vector<StoredConnection> *stored = nullptr;
        if (uint32_t e = wirelessConnections(&stored))
            return e;
        // Whatever happens next, the store changes: later reads see the new state.
        const std::vector<StoredConnection> current = *stored;
        // This destroys the vector that stored points to, so the copy above has to be made first;
        // the loop runs over the copy.
        m_storedSnapshot.reset();
        // Makes wirelessConnections() ask for the list again instead of taking it from the object
        // reading. It is also set when the call ends with kWlanAlreadyExists, which costs one
        // extra request and nothing else.
        m_storedSinceObjects = true;
        for (const StoredConnection &c : current) {
            if (c.id() != p.name)
                continue;
            if (!overwrite)
                return kWlanAlreadyExists;
            // Update replaces the connection's settings as a whole. The stored uuid is carried
            // over so that the connection keeps its identity; other old values that settingsOf()
            // does not produce, such as a binding to an interface, are not kept.
            const QVariant uuid = c.settings.value(QStringLiteral("connection")).value(QStringLiteral("uuid"));
            if (uuid.isValid())
                settings[QStringLiteral("connection")][QStringLiteral("uuid")] = uuid;
            return call(c.path, kConnectionIface, QStringLiteral("Update"), {QVariant::fromValue(settings)});
        }
        // NetworkManager expects the plain form of a uuid, while Qt would put braces around it by
        // default.
        settings[QStringLiteral("connection")][QStringLiteral("uuid")] = QUuid::createUuid().toString(QUuid::WithoutBraces);
        return call(kSettingsPath, kSettingsIface, QStringLiteral("AddConnection"), {QVariant::fromValue(settings)});
    }

    // Finds the connection by params.profile among those usable on the interface and asks for its
    // activation. The SSID, BSS type and flags in params are not looked at. kWlanOk means that
    // NetworkManager accepted the request; whether the link comes up shows later in the active
    // connection's state.
    uint32_t connect(const QString &interfaceId, const WlanConnectionParameters &params) override
    {
        m_passOpenedHere = false;  // whatever follows reads afresh
        if (params.connectionMode != WlanConnectionParameters::kModeProfile)
            return kWlanNotSupported;
        std::vector<StoredConnection> stored;
        if (uint32_t e = usableConnections(interfaceId, &stored))
            return e;
        for (const StoredConnection &c : stored) {
            if (c.id() != params.profile)
                continue;
            // The last argument, "/", names no particular access point and leaves that choice to
            // NetworkManager.
            return call(kManagerPath, kManagerIface, QStringLiteral("ActivateConnection"),
                        {QVariant::fromValue(QDBusObjectPath(c.path)), QVariant::fromValue(QDBusObjectPath(interfaceId)),
                         QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))});
        }
        return kWlanNotFound;
    }

private:
    // The one way to NetworkManager for the methods of this class, so the timeout and the error
    // translation apply to all of them. *reply is written only on success, and callers that need
    // no result leave it out.
    uint32_t call(const QString &path, const QString &iface, const QString &method, const QVariantList &args,
                  QDBusMessage *reply = nullptr)
    {
        QDBusMessage m = QDBusMessage::createMethodCall(kService, path, iface, method);
        m.setArguments(args);
        // Blocks the calling thread without running its event loop. The limit holds per call: an
        // operation that reads object by object can take several times as long in total.
        const QDBusMessage r = m_bus.call(m, QDBus::Block, kCallTimeoutMs);
        if (r.type() == QDBusMessage::ErrorMessage)
            return errorCode(QDBusError(r));
        if (reply)
            *reply = r;
        return kWlanOk;
    }

    uint32_t pathList(const QString &path, const QString &iface, const QString &method, QList<QDBusObjectPath> *out)
    {
        QDBusMessage r;
        if (uint32_t e = call(path, iface, method, {}, &r))
            return e;
        // A reply without arguments is a failure; a reply holding an empty list is a success with
        // no paths.
        if (r.arguments().isEmpty())
            return kWlanCallFailed;
        *out = toPathList(r.arguments().first());
        return kWlanOk;
    }

    uint32_t getAll(const QString &path, const QString &iface, QVariantMap *out)
    {
        QDBusMessage r;
        // GetAll belongs to the standard properties interface; the interface whose properties are
        // wanted travels as its argument.
        if (uint32_t e = call(path, kPropertiesIface, QStringLiteral("GetAll"), {iface}, &r))
            return e;
        if (r.arguments().isEmpty())
            return kWlanCallFailed;
        *out = qdbus_cast<QVariantMap>(r.arguments().first());
        return kWlanOk;
    }

    // Forgets the earlier readings and also the note that the one-call reading failed, so each
    // pass tries the object manager again. m_apDevice can keep its value because it counts only
    // while m_apSnapshot is set.
    void startPass()
    {
        m_apSnapshot.reset();
        m_storedSnapshot.reset();
        m_objects.reset();
        m_storedSinceObjects = false;
        m_objectsFailed = false;
        m_passOpenedHere = false;
    }

    // Every object NetworkManager manages with all its properties, in one call; read
    // once per pass. An error when the service has no object manager.
    uint32_t managedObjects(const ManagedObjects **out)
    {
        // One failure decides for the whole pass. Without this, a service that lacks an object
        // manager would be asked again before every single object, at up to three seconds each
        // time.
        if (m_objectsFailed)
            return kWlanNotFound;
        if (!m_objects) {
            QDBusMessage r;
            const uint32_t e = call(kObjectManagerPath, kObjectManagerIface, QStringLiteral("GetManagedObjects"), {}, &r);
            // The type is checked because readManagedObjects() walks the raw argument and could
            // not read a value Qt has already converted.
            if (e != kWlanOk || r.arguments().isEmpty()
                || r.arguments().first().userType() != qMetaTypeId<QDBusArgument>()) {
                m_objectsFailed = true;  // this pass reads object by object
                // A reply of the wrong shape leaves e at zero, and returning that would report
                // success without a reading.
                return e != kWlanOk ? e : kWlanCallFailed;
            }
            m_objects = nm::readManagedObjects(r.arguments().first().value<QDBusArgument>());
        }
        *out = &*m_objects;
        return kWlanOk;
    }

    // One object's properties as this pass read them (GetAll when the pass could not
    // read them all at once).
    uint32_t passProperties(const QString &path, const QString &iface, QVariantMap *out)
    {
        const ManagedObjects *objects = nullptr;
        // The fallback is for the pass as a whole. When the reading exists but lacks this object
        // or interface, the answer is kWlanNotFound and no further call is made.
        if (managedObjects(&objects) != kWlanOk)
            return getAll(path, iface, out);
        const auto object = objects->constFind(path);
        if (object == objects->constEnd() || !object->contains(iface))
            return kWlanNotFound;
        *out = object->value(iface);
        return kWlanOk;
    }

    // The device's access points with their properties, read once per pass (all in
    // one call when the service can): the network list reads them, and the BSS lists
    // of that pass answer from the same reading.
    uint32_t accessPoints(const QString &device, const std::vector<AccessPoint> **out)
    {
        // The snapshot belongs to one device; asking for another one reads again and overwrites
        // it.
        if (m_apSnapshot && m_apDevice == device) {
            *out = &*m_apSnapshot;
            return kWlanOk;
        }
        QList<QDBusObjectPath> paths;
        const ManagedObjects *objects = nullptr;
        const bool all = managedObjects(&objects) == kWlanOk;
        if (all) {
            const auto d = objects->constFind(device);
            if (d == objects->constEnd() || !d->contains(kWirelessIface))
                return kWlanNotFound;
            paths = toPathList(d->value(kWirelessIface).value(QStringLiteral("AccessPoints")));
        } else if (uint32_t e = pathList(device, kWirelessIface, QStringLiteral("GetAccessPoints"), &paths)) {
            return e;
        }
        std::vector<AccessPoint> list;
        list.reserve(size_t(paths.size()));
        for (const QDBusObjectPath &p : paths) {
            QVariantMap props;
            if (all) {
                const auto o = objects->constFind(p.path());
                if (o == objects->constEnd() || !o->contains(kAccessPointIface))
                    continue;  // gone since the list was read
                props = o->value(kAccessPointIface);
            } else if (getAll(p.path(), kAccessPointIface, &props) != kWlanOk) {
                continue;
            }
            // Absent flags read as zero, so an access point without them counts as open, and one
            // without a mode gets kBssUnknown.
            AccessPoint ap;
            ap.path = p.path();
            ap.ssid = props.value(QStringLiteral("Ssid")).toByteArray();
            ap.hwAddress = props.value(QStringLiteral("HwAddress")).toString();
            ap.flags = toUInt(props.value(QStringLiteral("Flags")));
            ap.wpaFlags = toUInt(props.value(QStringLiteral("WpaFlags")));
            ap.rsnFlags = toUInt(props.value(QStringLiteral("RsnFlags")));
            ap.mode = toUInt(props.value(QStringLiteral("Mode")));
            ap.strength = toUInt(props.value(QStringLiteral("Strength")));
            list.push_back(ap);
        }
        // Device and snapshot are replaced together after the last possible error return, so a
        // failed reading leaves the former pair intact.
        m_apDevice = device;
        m_apSnapshot = std::move(list);
        *out = &*m_apSnapshot;
        return kWlanOk;
    }

    // The stored Wi-Fi connections, in NetworkManager's order. Only settings are
    // read, never secrets.
    // (Read once per pass, like the access points; storing a profile ends the reading.)
    uint32_t wirelessConnections(const std::vector<StoredConnection> **out)
    {
        if (m_storedSnapshot) {
            *out = &*m_storedSnapshot;
            return kWlanOk;
        }
        // The list of profiles is a property of the settings object, so the pass's one
        // reading of every object has it already, unless a profile was stored since.
        QList<QDBusObjectPath> paths;
        const auto settings = m_objects && !m_storedSinceObjects ? m_objects->constFind(kSettingsPath)
                                                                 : ManagedObjects::const_iterator();
        // Both conditions are repeated so that the placeholder iterator is never touched. If the
        // settings object or its "Connections" property is missing, the list is requested with
        // ListConnections.
        if (m_objects && !m_storedSinceObjects && settings != m_objects->constEnd()
            && settings->value(kSettingsIface).contains(QStringLiteral("Connections"))) {
            paths = toPathList(settings->value(kSettingsIface).value(QStringLiteral("Connections")));
        } else if (uint32_t e = pathList(kSettingsPath, kSettingsIface, QStringLiteral("ListConnections"), &paths)) {
            return e;
        }
        std::vector<StoredConnection> list;
        for (const QDBusObjectPath &p : paths) {
            QDBusMessage r;
            // The object reading gives only the paths; the contents need one GetSettings call per
            // connection. One that fails, for example because it was deleted meanwhile, is left
            // out and the rest are still returned.
            if (call(p.path(), kConnectionIface, QStringLiteral("GetSettings"), {}, &r) != kWlanOk
                || r.arguments().isEmpty())
                continue;
            StoredConnection c;
            c.path = p.path();
            c.settings = qdbus_cast<NmSettings>(r.arguments().first());
            if (c.settings.value(QStringLiteral("connection")).value(QStringLiteral("type")).toString() != kWifiType)
                continue;
            list.push_back(std::move(c));
        }
        // Stored only after the list of paths was obtained: an error there returns earlier and
        // leaves the next call free to try again.
        m_storedSnapshot = std::move(list);
        *out = &*m_storedSnapshot;
        return kWlanOk;
    }

    // The Wi-Fi connections not bound to another interface than the device's.
    uint32_t usableConnections(const QString &device, std::vector<StoredConnection> *out)
    {
        QVariantMap props;
        // Asks the device itself and not the pass's reading, so an interface that has gone gives
        // an error here even while the cached objects still contain it.
        if (uint32_t e = getAll(device, kDeviceIface, &props))
            return e;
        const QString ifname = props.value(QStringLiteral("Interface")).toString();
        const std::vector<StoredConnection> *all = nullptr;
        if (uint32_t e = wirelessConnections(&all))
            return e;
        out->clear();
        for (const StoredConnection &c : *all) {
            const QString bound =
                c.settings.value(QStringLiteral("connection")).value(QStringLiteral("interface-name")).toString();
            // A connection bound to wlan0 is offered for wlan0 and not for wlan1; one without an
            // interface-name is offered for both.
            if (bound.isEmpty() || bound == ifname)
                out->push_back(c);
        }
        return kWlanOk;
    }

    // Translates settings into the terms of the WLAN profile format. It sets no key fields, in
    // keeping with the rule that a profile text carries no key material.
    static WlanProfile profileOf(const StoredConnection &c)
    {
        const QVariantMap conn = c.settings.value(QStringLiteral("connection"));
        const QVariantMap wifi = c.settings.value(kWifiType);
        const QVariantMap sec = c.settings.value(kWifiSecurity);
        WlanProfile p;
        p.name = c.id();
        // Latin-1 maps each octet to one character, so ssidOctetsFromText() can restore the SSID
        // exactly: the octets C3 A9 become two characters and turn back into C3 A9. Decoding as
        // UTF-8 would lose octets that are not valid text.
        p.ssidName = QString::fromLatin1(c.ssid());
        const QString mode = wifi.value(QStringLiteral("mode")).toString();
        p.connectionType = mode == QLatin1String("adhoc") ? QStringLiteral("IBSS") : QStringLiteral("ESS");
        const QVariant autoconnect = conn.value(QStringLiteral("autoconnect"));
        // NetworkManager treats a missing autoconnect as true, so only an explicit false gives
        // "manual".
        p.connectionMode = (!autoconnect.isValid() || autoconnect.toBool()) ? QStringLiteral("auto") : QStringLiteral("manual");
        const QString keyMgmt = sec.value(QStringLiteral("key-mgmt")).toString();
        const QStringList proto = sec.value(QStringLiteral("proto")).toStringList();
        const QStringList pairwise = sec.value(QStringLiteral("pairwise")).toStringList();
        // An empty proto list allows both WPA and RSN, and so does a list of both; these are shown
        // as WPA2. Only a list of exactly "wpa" is shown as WPA.
        const bool wpaOnly = proto.size() == 1 && proto.first() == QLatin1String("wpa");
        // TKIP is reported only when it is the sole cipher. An empty list, or "tkip" together with
        // "ccmp", gives AES.
        const QString cipher = (pairwise.size() == 1 && pairwise.first() == QLatin1String("tkip")) ? QStringLiteral("TKIP")
                                                                                                  : QStringLiteral("AES");
        // The missing section is what marks an open network. The value "none" for key-mgmt inside
        // an existing section means static WEP, so the order of these two tests matters.
        if (sec.isEmpty()) {
            p.authentication = QStringLiteral("open");
            p.encryption = QStringLiteral("none");
        } else if (keyMgmt == QLatin1String("none")) {
            p.authentication = sec.value(QStringLiteral("auth-alg")).toString() == QLatin1String("shared")
                                   ? QStringLiteral("shared")
                                   : QStringLiteral("open");
            p.encryption = QStringLiteral("WEP");
        } else if (keyMgmt == QLatin1String("wpa-psk")) {
            p.authentication = wpaOnly ? QStringLiteral("WPAPSK") : QStringLiteral("WPA2PSK");
            p.encryption = cipher;
        } else if (keyMgmt == QLatin1String("wpa-eap")) {
            p.authentication = wpaOnly ? QStringLiteral("WPA") : QStringLiteral("WPA2");
            p.encryption = cipher;
            p.useOneX = true;
        } else if (keyMgmt == QLatin1String("sae")) {
            p.authentication = QStringLiteral("WPA3SAE");
            p.encryption = QStringLiteral("AES");
        } else if (keyMgmt == QLatin1String("owe")) {
            p.authentication = QStringLiteral("OWE");
            p.encryption = QStringLiteral("AES");
        } else {
            // Other key management values go into the profile under NetworkManager's own name.
            p.authentication = keyMgmt;
            p.encryption = QStringLiteral("none");
        }
        return p;
    }

    // The reverse of profileOf() for the kinds of network that can be stored: open, WEP, and WPA
    // or WPA2 with a pre-shared key. *out is written only on success. The uuid is left to
    // setProfile(), which knows whether the connection is new.
    static uint32_t settingsOf(const WlanProfile &p, NmSettings *out)
    {
        const QByteArray ssid = ssidOctetsFromText(p.ssidName);
        // The limit counts octets, not characters: a name of 17 Cyrillic letters is 34 octets in
        // UTF-8 and is refused.
        if (p.name.isEmpty() || ssid.isEmpty() || ssid.size() > 32)
            return kWlanBadProfile;
        QString mode;
        if (p.connectionType == QLatin1String("ESS") || p.connectionType == QLatin1String("Any"))
            mode = QStringLiteral("infrastructure");
        else if (p.connectionType == QLatin1String("IBSS"))
            mode = QStringLiteral("adhoc");
        else
            return kWlanBadProfile;

        NmSettings s;
        s[QStringLiteral("connection")] = QVariantMap{
            {QStringLiteral("id"), p.name},
            {QStringLiteral("type"), kWifiType},
            {QStringLiteral("autoconnect"), p.connectionMode == QLatin1String("auto")},
        };
        // The SSID stays a QByteArray because NetworkManager wants an array of bytes; a QString
        // would be sent as a D-Bus string.
        s[kWifiType] = QVariantMap{{QStringLiteral("ssid"), ssid}, {QStringLiteral("mode"), mode}};

        const QString &auth = p.authentication;
        const QString &enc = p.encryption;
        // Tested before the key, so an 802.1X profile gets kWlanNotSupported and not a complaint
        // about its missing shared key.
        if (p.useOneX)
            return kWlanNotSupported;
        if ((auth == QLatin1String("open") || auth == QLatin1String("none")) && enc == QLatin1String("none")) {
            *out = s;  // an open network: no security setting
            return kWlanOk;
        }
        // Every kind left from here on needs a key that can be passed on as it stands, so a
        // protected one is refused. A WPA3SAE profile without a key thus gives kWlanBadProfile,
        // and with a key kWlanNotSupported from the last branch.
        if (!p.hasSharedKey || p.keyProtected || p.keyMaterial.isEmpty())
            return kWlanBadProfile;
        QVariantMap sec;
        if ((auth == QLatin1String("open") || auth == QLatin1String("shared")) && enc == QLatin1String("WEP")) {
            // In NetworkManager "none" stands for static WEP keys here; open or shared
            // authentication is chosen by auth-alg, which takes the same words as the profile.
            sec[QStringLiteral("key-mgmt")] = QStringLiteral("none");
            sec[QStringLiteral("auth-alg")] = auth;
            sec[QStringLiteral("wep-key0")] = p.keyMaterial;
            // NM_WEP_KEY_TYPE_PASSPHRASE = 2, NM_WEP_KEY_TYPE_KEY = 1
            sec[QStringLiteral("wep-key-type")] = uint(p.keyType == QLatin1String("passPhrase") ? 2 : 1);
        } else if ((auth == QLatin1String("WPAPSK") || auth == QLatin1String("WPA2PSK"))
                   && (enc == QLatin1String("AES") || enc == QLatin1String("TKIP"))) {
            const QStringList cipher{enc == QLatin1String("AES") ? QStringLiteral("ccmp") : QStringLiteral("tkip")};
            sec[QStringLiteral("key-mgmt")] = QStringLiteral("wpa-psk");
            // A single entry pins the version. It also makes the translation reversible: "wpa"
            // alone is what profileOf() reads as WPAPSK, and "rsn" comes back as WPA2PSK.
            sec[QStringLiteral("proto")] =
                QStringList{auth == QLatin1String("WPAPSK") ? QStringLiteral("wpa") : QStringLiteral("rsn")};
            sec[QStringLiteral("pairwise")] = cipher;
            sec[QStringLiteral("psk")] = p.keyMaterial;
        } else {
            return kWlanNotSupported;
        }
        s[kWifiSecurity] = sec;
        *out = s;
        return kWlanOk;
    }

    QDBusConnection m_bus;
    // What this handle's current pass has read (a handle lives for one pass).
    QString m_apDevice;
    // The optional tells "not read yet" from "read and empty": an empty list is a valid answer and
    // is not requested again in the same pass.
    std::optional<std::vector<AccessPoint>> m_apSnapshot;
    std::optional<std::vector<StoredConnection>> m_storedSnapshot;
    // A profile was stored after m_objects was read: its list of profiles is old.
    bool m_storedSinceObjects = false;
    std::optional<ManagedObjects> m_objects;
    bool m_objectsFailed = false;
    // The interface list started the pass: the network list that follows it reads nothing again.
    bool m_passOpenedHere = false;
};

} // namespace

namespace nm {

// Reduces three flag words to one pair of algorithms. The privacy bit is consulted only when
// neither WPA nor RSN flags are set, and then means WEP; since it does not reveal shared-key
// authentication, open is reported.
void authAndCipher(uint32_t apFlags, uint32_t wpaFlags, uint32_t rsnFlags, uint32_t *auth, uint32_t *cipher)
{
    // CCMP wins when both ciphers are offered: 0xC gives kCipherCcmp. With neither bit set the
    // cipher is unknown. The argument is the flag word in which the key management was found, so
    // the ciphers of WPA and RSN are not mixed.
    auto pairwise = [](uint32_t f) {
        if (f & kPairCcmp)
            return dot11::kCipherCcmp;
        if (f & kPairTkip)
            return dot11::kCipherTkip;
        return dot11::kCipherUnknown;
    };
    // The first match decides, and SAE comes after the pre-shared key. A mixed WPA2/WPA3 access
    // point with RSN flags 0x508 (SAE, PSK, CCMP) is therefore reported as kAuthRsnaPsk with
    // kCipherCcmp, a kind settingsOf() can store.
    if (rsnFlags & kKeyMgmtPsk) {
        *auth = dot11::kAuthRsnaPsk;
        *cipher = pairwise(rsnFlags);
    } else if (rsnFlags & kKeyMgmt8021x) {
        *auth = dot11::kAuthRsna;
        *cipher = pairwise(rsnFlags);
    } else if (wpaFlags & kKeyMgmtPsk) {
        *auth = dot11::kAuthWpaPsk;
        *cipher = pairwise(wpaFlags);
    } else if (wpaFlags & kKeyMgmt8021x) {
        *auth = dot11::kAuthWpa;
        *cipher = pairwise(wpaFlags);
    } else if (rsnFlags & kKeyMgmtSae) {
        *auth = dot11::kAuthWpa3Sae;
        *cipher = pairwise(rsnFlags);
    } else if (rsnFlags & kKeyMgmtOwe) {
        *auth = dot11::kAuthOwe;
        *cipher = pairwise(rsnFlags);
    } else if (wpaFlags || rsnFlags) {
        *auth = dot11::kAuthUnknown;
        *cipher = dot11::kCipherUnknown;
    } else if (apFlags & kApPrivacy) {
        *auth = dot11::kAuthOpen;
        *cipher = dot11::kCipherWep;
    } else {
        *auth = dot11::kAuthOpen;
        *cipher = dot11::kCipherNone;
    }
}

// Unpacks a map from object path to interface name to properties. The argument is a stream, so
// entries are read in order and each beginMapEntry() needs its endMapEntry() before the next
// atEnd() test. Paths become plain strings, the form in which the lookups pass them.
ManagedObjects readManagedObjects(const QDBusArgument &arg)
{
    ManagedObjects objects;
    arg.beginMap();
    while (!arg.atEnd()) {
        QDBusObjectPath path;
        QMap<QString, QVariantMap> interfaces;
        arg.beginMapEntry();
        arg >> path >> interfaces;
        arg.endMapEntry();
        objects.insert(path.path(), interfaces);
    }
    arg.endMap();
    return objects;
}

// Modes other than infrastructure and ad hoc, including the zero of a missing property, become
// kBssUnknown.
uint32_t bssTypeFromMode(uint32_t mode)
{
    switch (mode) {
    case kModeInfra: return dot11::kBssInfrastructure;
    case kModeAdhoc: return dot11::kBssIndependent;
    default: return dot11::kBssUnknown;
    }
}

} // namespace nm

uint32_t NmWlanService::open(std::unique_ptr<WlanClient> *client)
{
    // A static initialiser runs once even with several threads. The type has to be registered
    // before setProfile() sends its settings, because Qt cannot marshal an unregistered type.
    static const bool registered = [] {
        qDBusRegisterMetaType<NmSettings>();
        return true;
    }();
    Q_UNUSED(registered);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface())
        return kWlanServiceNotActive;
    // The question goes to the bus daemon, which answers even when NetworkManager is not running.
    // Sending it as a plain message lets it use the same timeout as the other calls.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask.setArguments({kService});
    const QDBusReply<bool> has = bus.call(ask, QDBus::Block, kCallTimeoutMs);
    // An invalid reply counts as "not running". *client has not been touched at this point.
    if (!has.isValid() || !has.value())
        return kWlanServiceNotActive;
    *client = std::make_unique<NmWlanClient>(bus);
    return kWlanOk;
}

QByteArray ssidOctetsFromText(const QString &text)
{
    // "é" (U+00E9) fits in one octet and gives E9. "é€" contains U+20AC, so the whole text becomes
    // UTF-8, and its first letter is then C3 A9. An empty text gives no octets.
    const bool narrow = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
    return narrow ? text.toLatin1() : text.toUtf8();
}

WlanService &systemWlanService()
{
    // Created on first use and shared by all callers; each open() on it still yields a separate
    // client with its own readings.
    static NmWlanService service;
    return service;
}

} // namespace qv
