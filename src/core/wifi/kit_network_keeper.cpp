/*
 * Brings the computer back to the kit's network when it is lost while the units restart after an
 * upgrade. The start of an upgrade triggers a remembering pass that notes the joined kit network
 * and its profile; completion with verification under way starts a timer, whose looks compare the
 * joined network with the noted one and ask to rejoin. Each pass makes its WLAN calls on a worker
 * thread and posts the result to passDone on the object's own thread. Member state changes there
 * alone, so m_busy needs no lock to keep passes from overlapping.
 */
#include "core/wifi/kit_network_keeper.h"

#include "core/protocol/device_table.h"
#include "core/protocol/upgrade_flow.h"
#include "core/wifi/kit_wifi.h"
#include "platform/trace.h"
#include "platform/uicall.h"
#include "platform/wlan_profile.h"

namespace qv {

namespace {

// The first wireless interface of an open handle; empty when there is none.
QString firstInterface(WlanClient &client)
{
    std::vector<WlanInterface> interfaces;
    if (client.enumInterfaces(&interfaces) != kWlanOk || interfaces.empty())
        return {};
    return interfaces.front().id;
}

} // namespace

KitNetworkReading ReadKitNetwork(WlanClient &client, const QString &interfaceId, const QByteArray &kitSsid)
{
    KitNetworkReading r;
    std::vector<WlanAvailableNetwork> networks;
    if (client.availableNetworks(interfaceId, &networks) != kWlanOk)
        return r;
    // Tells a list that was read but shows no joined network, an empty activeSsid, from a list
    // that could not be read; LookAfterKitNetwork asks for nothing in the second case.
    r.read = true;
    bool listed = false;
    for (const WlanAvailableNetwork &n : networks) {
        if (n.flags & kWlanNetworkConnected)
            r.activeSsid = n.ssid;
        listed = listed || (!kitSsid.isEmpty() && n.ssid == kitSsid);
    }
    r.kitInReach = listed && IsKitNetwork(client, interfaceId, kitSsid);
    return r;
}

QString KitProfileName(WlanClient &client, const QString &interfaceId, const QByteArray &ssid)
{
    QStringList names;
    if (client.profileNames(interfaceId, &names) != kWlanOk)
        return {};
    const QString text = SsidToText(ssid);
    QString first;
    for (const QString &name : names) {
        QString xml;
        WlanProfile p;
        if (client.profileText(interfaceId, name, &xml) != kWlanOk || !parseWlanProfile(xml, &p))
            continue;
        if (ssidOctetsFromText(p.ssidName) != ssid)
            continue;
        // A profile named like the SSID wins at once; otherwise the first one whose stored SSID
        // has the same octets is returned after the whole list has been searched.
        if (name == text)
            return name;
        if (first.isEmpty())
            first = name;
    }
    return first;
}

ActiveKitNetwork FindActiveKitNetwork(WlanClient &client, const QString &interfaceId)
{
    const QByteArray active = ReadKitNetwork(client, interfaceId, {}).activeSsid;
    if (active.isEmpty() || !IsKitSsid(active) || !IsKitNetwork(client, interfaceId, active))
        return {};
    const QString profile = KitProfileName(client, interfaceId, active);
    if (profile.isEmpty())
        return {};
    return {active, profile};
}

KitNetworkLook LookAfterKitNetwork(WlanClient &client, const QString &interfaceId, const ActiveKitNetwork &kit,
                                   bool mayRequest)
{
    KitNetworkLook look;
    look.reading = ReadKitNetwork(client, interfaceId, kit.ssid);
    // A request needs a list that was read, another network or none joined, the kit in reach, the
    // pause since the last request over and a known profile. While the kit's network is not
    // listed, nothing is asked.
    if (look.reading.read && look.reading.activeSsid != kit.ssid && look.reading.kitInReach && mayRequest
        && !kit.profile.isEmpty()) {
        look.requested = true;
        look.accepted = ConnectWlanProfile(client, interfaceId, kit.profile);
    }
    return look;
}

KitNetworkKeeper::KitNetworkKeeper(UpgradeFlow *flow, WlanService &service, QObject *parent)
    : QObject(parent), m_service(service), m_flow(flow)
{
    m_lookTimer.setInterval(kLookPeriodMs);
    connect(&m_lookTimer, &QTimer::timeout, this, &KitNetworkKeeper::look);
    connect(flow, &UpgradeFlow::upgradeStarted, this, &KitNetworkKeeper::rememberKit);
    connect(flow, &UpgradeFlow::upgradeCompleted, this, &KitNetworkKeeper::startWatching);
    connect(flow, &UpgradeFlow::activeChanged, this, [this](bool active) {
        if (!active)
            end();
    });
}

KitNetworkKeeper::~KitNetworkKeeper()
{
    m_lookTimer.stop();
    joinWorker();
}

QString KitNetworkKeeper::rejoiningText(const QString &kit, const QString &other)
{
    if (other.isEmpty())
        return QStringLiteral("This computer lost the kit's network %1 while the units restarted: joining it again.")
            .arg(kit);
    // The two-argument arg fills both places in one pass: %1 is the kit although it comes second
    // in the text, and a %1 inside a network name is left alone.
    return QStringLiteral("This computer joined %2 while the units restarted: joining the kit's network %1 again.")
        .arg(kit, other);
}

QString KitNetworkKeeper::rejoinRefusedText(const QString &kit, const QString &other)
{
    if (other.isEmpty())
        return QStringLiteral("This computer lost the kit's network %1 while the units restarted, and could not join it "
                              "again; trying again.")
            .arg(kit);
    return QStringLiteral("This computer joined %2 while the units restarted, and could not join the kit's network %1 "
                          "again; trying again.")
        .arg(kit, other);
}

QString KitNetworkKeeper::rejoinedText(const QString &kit)
{
    return QStringLiteral("Joined the kit's network %1 again.").arg(kit);
}

void KitNetworkKeeper::rememberKit()
{
    m_lookTimer.stop();
    m_watching = false;
    m_kit = {};
    m_lastRequestMs = -1;
    m_requested = false;
    m_rejoinedSaid = false;
    m_lastSaid.clear();
    // The running pass began before the state was cleared, so its result is not used: passDone
    // sees the flag and starts the remembering pass then.
    if (m_busy) {
        m_rememberPending = true;
        return;
    }
    runPass(true);
}

void KitNetworkKeeper::startWatching()
{
    if (!m_flow->verifying())
        return;  // no wait after the resets: nothing to keep
    m_watching = true;
    m_lookTimer.start();
}

void KitNetworkKeeper::end()
{
    m_watching = false;
    m_lookTimer.stop();
}

void KitNetworkKeeper::look()
{
    if (!m_watching || m_kit.ssid.isEmpty() || m_busy)
        return;
    runPass(false);
}

void KitNetworkKeeper::joinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

void KitNetworkKeeper::runPass(bool remembering)
{
    joinWorker();  // the last pass has ended (not busy): this returns at once
    m_busy = true;
    const ActiveKitNetwork kit = m_kit;
    // A negative m_lastRequestMs means no request yet, so the first one goes out without a pause.
    const bool mayRequest = m_lastRequestMs < 0 || steadyNowMs() - m_lastRequestMs >= kRejoinPauseMs;
    m_worker = std::thread([this, remembering, kit, mayRequest] {
        Result r;
        std::unique_ptr<WlanClient> client;
        if (m_service.open(&client) == kWlanOk && client) {
            const QString interfaceId = firstInterface(*client);
            if (!interfaceId.isEmpty()) {
                if (remembering)
                    r.found = FindActiveKitNetwork(*client, interfaceId);
                else
                    r.look = LookAfterKitNetwork(*client, interfaceId, kit, mayRequest);
            }
        }
        // The call is posted even when no client or interface was found; without it m_busy would
        // stay true and no later look would run.
        postCall(this, [this, r, remembering] { passDone(r, remembering); });
    });
}

void KitNetworkKeeper::passDone(const Result &r, bool remembering)
{
    m_busy = false;
    if (m_rememberPending) {
        m_rememberPending = false;
        runPass(true);
        return;
    }
    if (remembering) {
        m_kit = r.found;
        if (!m_kit.ssid.isEmpty())
            trace("the kit's network %s (profile %s) is kept through the reboot\n",
                  qPrintable(SsidToText(m_kit.ssid)), qPrintable(m_kit.profile));
        // Watching may have begun while this pass ran, and looks until now did nothing, so one
        // follows at once instead of at the next timer tick.
        if (m_watching)
            look();
        return;
    }
    const KitNetworkLook &l = r.look;
    if (!m_watching)
        return;
    const QString kit = SsidToText(m_kit.ssid);
    if (l.requested) {
        m_lastRequestMs = steadyNowMs();
        m_requested = true;
        m_rejoinedSaid = false;
        const QString other = SsidToText(l.reading.activeSsid);
        // The key joins the network and the answer: with Home joined, an accepted request gives
        // Home, a line feed and 1, a refused one ends in 0. Repeats of the same pair are not
        // announced; a change of either is.
        const QString said = other + (l.accepted ? QStringLiteral("\n1") : QStringLiteral("\n0"));
        trace("the computer runs '%s' instead of the kit's network %s: %s\n", qPrintable(other), qPrintable(kit),
              l.accepted ? "joining it again" : "the request to join it was refused");
        if (said != m_lastSaid) {
            m_lastSaid = said;
            Q_EMIT rejoining(kit, other, l.accepted);
        }
        return;
    }
    // Announced once per loss, and only after a request from here: a return without one stays
    // silent. Clearing m_lastSaid lets a later loss to the same network be announced again.
    if (m_requested && !m_rejoinedSaid && l.reading.read && l.reading.activeSsid == m_kit.ssid) {
        m_rejoinedSaid = true;
        m_lastSaid.clear();
        trace("the kit's network %s is joined again\n", qPrintable(kit));
        Q_EMIT rejoined(kit);
    }
}

} // namespace qv
