#pragma once
// Keeps the kit's network through the units' reboot. A kit's network comes from its
// units: after the resets it is gone for the length of the reboot, and the system's
// Wi-Fi service joins another stored network that connects automatically and stays
// there when the kit is back, so that the units are never heard again.
//
// When an upgrade starts, the network the first wireless interface runs is
// remembered if it is a kit network (its SSID carries the kit's marker and its
// access points the kit's BSSID prefix), with the stored profile of that SSID. From
// the resets until the verification ends the interface is looked at every
// kLookPeriodMs: when it no longer runs the kit's network and the kit's access point
// is in reach again, the kit's stored profile is asked to connect (not more often
// than every kRejoinPauseMs). Nothing else is ever stored, changed or deleted. With
// no Wi-Fi service, no wireless interface, or another network than a kit's at the
// start, nothing of this runs and nothing is said.
//
// Every look runs on a worker thread with its own WLAN handle (each call bounded by
// the service client); the UI thread only starts it and takes its result.
#include "platform/wlan.h"

#include <QObject>
#include <QTimer>

#include <thread>

namespace qv {

class UpgradeFlow;

// One reading of the interface, as a look sees it.
struct KitNetworkReading {
    bool read = false;        // the network list could be read
    QByteArray activeSsid;    // the network the interface runs (empty: none)
    bool kitInReach = false;  // the kit's network is visible with a kit access point
};

// The first interface's networks as a reading: the active one is the network of the
// profile entry marked connected; the kit is in reach when its SSID is listed and
// passes the kit's BSS test.
KitNetworkReading ReadKitNetwork(WlanClient &client, const QString &interfaceId, const QByteArray &kitSsid);

// The stored profile to join the kit's network `ssid` with: the one named as the SSID
// text, else the first whose SSID is `ssid`. Empty when none is stored.
QString KitProfileName(WlanClient &client, const QString &interfaceId, const QByteArray &ssid);

// What the start of an upgrade finds: the kit's network the interface runs, with the
// stored profile to join it again. Both empty when the interface runs another network
// or none, or no profile of the kit's network is stored.
struct ActiveKitNetwork {
    QByteArray ssid;
    QString profile;
};
ActiveKitNetwork FindActiveKitNetwork(WlanClient &client, const QString &interfaceId);

// One look while the units restart: when the interface runs another network than the
// kit's (or none) and the kit's network is in reach, and `mayRequest`, the kit's
// profile is asked to connect. Nothing else is written.
struct KitNetworkLook {
    KitNetworkReading reading;
    bool requested = false;  // the profile was asked to connect
    bool accepted = false;   // and the service accepted the request
};
KitNetworkLook LookAfterKitNetwork(WlanClient &client, const QString &interfaceId, const ActiveKitNetwork &kit,
                                   bool mayRequest);

class KitNetworkKeeper : public QObject {
    Q_OBJECT
public:
    static constexpr int kLookPeriodMs = 1000;
    static constexpr int kRejoinPauseMs = 5000;

    // Follows `flow`: remembers the kit's network at upgradeStarted, looks after it
    // from upgradeCompleted (when the flow verifies) until the verification ends or
    // the upgrade ends otherwise.
    KitNetworkKeeper(UpgradeFlow *flow, WlanService &service, QObject *parent = nullptr);
    // Waits for a look in progress (its calls are bounded).
    ~KitNetworkKeeper() override;

    // The kit's SSID remembered at the start (empty: none, nothing is looked after).
    QByteArray kitSsid() const { return m_kit.ssid; }
    bool watching() const { return m_watching; }

    // What the user is told, as one sentence each ("%1" the kit's network, "%2" the
    // network the computer runs instead).
    static QString rejoiningText(const QString &kit, const QString &other);
    static QString rejoinRefusedText(const QString &kit, const QString &other);
    static QString rejoinedText(const QString &kit);

Q_SIGNALS:
    // The interface runs `other` (empty: no network) while the kit's network is in
    // reach: its profile was asked to connect; `accepted` false when the service
    // refused. Said again only when the other network or the answer changes.
    void rejoining(const QString &kit, const QString &other, bool accepted);
    // The interface runs the kit's network again after a request to join it.
    void rejoined(const QString &kit);

private:
    struct Result {
        ActiveKitNetwork found;  // the remembering pass
        KitNetworkLook look;     // a look
    };
    void rememberKit();
    void startWatching();
    void end();
    void look();
    void runPass(bool remembering);
    void passDone(const Result &r, bool remembering);
    void joinWorker();

    WlanService &m_service;
    UpgradeFlow *m_flow;
    QTimer m_lookTimer;
    std::thread m_worker;
    bool m_busy = false;  // a pass is under way (touched on the UI thread only)
    bool m_rememberPending = false;  // an upgrade started while a look was under way
    ActiveKitNetwork m_kit;
    bool m_watching = false;
    qint64 m_lastRequestMs = -1;
    bool m_requested = false;
    bool m_rejoinedSaid = false;
    QString m_lastSaid;  // the last rejoining said: other network and answer
};

} // namespace qv
