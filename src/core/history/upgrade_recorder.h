#pragma once
// Writes the upgrade history of one front end: follows an UpgradeFlow and the upgrade's
// member records in the DeviceTable, and writes a "run-start" record when the upgrade
// starts, one "unit" record per unit as it ends and a "run-end" record (see
// upgrade_history.h). The window and the command line each make one beside their flow.
#include "core/history/upgrade_history.h"
#include "core/protocol/device_table.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>

namespace qv {

class UpgradeFlow;
class KitNetworkKeeper;

class UpgradeRecorder : public QObject {
    Q_OBJECT
public:
    enum class RunEnd {
        ByFlow,    // the run-end record is written when the flow ends (the window)
        ByCaller,  // the caller writes it with its exit code through endRun()
    };
    // `keeper` (may be null) tells the kit's network; `frontEnd` names the program.
    UpgradeRecorder(UpgradeFlow *flow, DeviceTable *table, const KitNetworkKeeper *keeper, QString frontEnd,
                    RunEnd runEnd, QObject *parent = nullptr);
    // An open run is ended as interrupted.
    ~UpgradeRecorder() override;

    // The package was fetched from the update server just before this run.
    void setOnlinePackage(bool online) { m_online = online; }
    // The kit network the caller joined for this run (the keeper's when not given).
    void setKitNetwork(const QString &ssid) { m_kitNetwork = ssid; }
    // Another file than the user's history (tests).
    void setWriter(const history::HistoryWriter &writer) { m_writer = writer; }

    bool runOpen() const { return !m_runId.isEmpty(); }
    QString runId() const { return m_runId; }

    // The front end's upgrade ended with `result` (and, when >= 0, its exit code): the
    // support log gets the event (and, unless the result is a fine one, the discovery
    // passes' lines kept in memory). An open run is ended: each unit without a record
    // yet is written as interrupted, then the run-end record.
    void endRun(const QString &result, int exitCode = -1);
    // A kit that needed no upgrade (its units already run the package's build) is
    // recorded all the same: a run whose units are each "left alone" for `reason`;
    // endRun() ends it. Nothing when a run is open.
    void recordWithoutUpgrade(const QString &reason);

Q_SIGNALS:
    // A record could not be written (`why` in words); the run goes on.
    void writeFailed(const QString &why);

private:
    struct Unit {
        DeviceId id = 0;
        QString role, name, mac, address;
        UpgradeMember member;  // as last seen (the flow clears its records at a failure)
        bool member_seen = false;
        bool written = false;
    };
    void startRun();
    void snapshot();
    Unit &unit(DeviceId id);
    void writeUnit(Unit &u, const QString &result, const QString &reason);
    void writeOpenUnits(const QString &result, const QString &reason);
    void onFailed(DeviceId id);
    void onVerificationEnded();
    void onCompleted();
    void flowEnded(const QString &result);
    void write(const QJsonObject &record, bool start = false);
    QString kitNetwork() const;

    UpgradeFlow *m_flow;
    DeviceTable *m_table;
    const KitNetworkKeeper *m_keeper;
    QString m_frontEnd;
    RunEnd m_runEnd;
    bool m_online = false;
    QString m_kitNetwork;
    history::HistoryWriter m_writer;
    QString m_runId;
    QElapsedTimer m_since;
    QList<Unit> m_units;
    QString m_failure;  // the first line of why the unit that ended the upgrade failed
};

} // namespace qv
