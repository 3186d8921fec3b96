#pragma once
// One upgrade of the kit in reach, as `quorvane-cli upgrade` runs it, and the station
// mode (`upgrade --all-kits`) that runs one per kit network.
#include "cli/command_line.h"
#include "core/protocol/upgrade_flow.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace qv::cli {

struct UpgradeOptions {
    bool yes = false;
    bool online = false;
    bool noWait = false;
    bool allowBattery = false;
    bool notify = false;
    bool json = false;
    bool quiet = false;
    int discoverSeconds = 20;
    int timeoutSeconds = 300;
    int waitSeconds = UpgradeFlow::kVerifyWaitMs / 1000;
    // Station mode: the kit network joined for this upgrade. Its last JSON line is then
    // a "kit" event naming it (the whole run's "summary" comes at the very end), and a
    // kit already up to date is recorded in the history as left alone.
    QString kit;
    // Asked first when a stop signal comes; true when it took the signal, and the
    // upgrade goes on as if none had come.
    std::function<bool(int signal)> takeStop;
};

// How an upgrade ended.
struct UpgradeOutcome {
    int exitCode = ExitFailed;
    QString result;     // the summary's result word ("finished", "upToDate", ...)
    QJsonArray units;   // the units as they stood at the end (unitsJson)
    QString table;      // the same as the device table's text
};

// Finds the kit's units in reach, upgrades them and waits for them to come back.
UpgradeOutcome upgradeKitInReach(const UpgradeOptions &options);

// The station mode's own options.
struct StationOptions {
    bool allKits = false;
    QStringList kits;       // --kits: only these networks (empty: every kit network)
    int maxFailures = 0;    // --max-failures: stop after this many failed kits (0: never)
    int waitForKits = 0;    // --wait-for-kits: seconds to wait for a further kit
};
// False after printing a usage error.
bool parseStationOptions(const Args &args, StationOptions *out);

// --all-kits: every kit network in reach that this run has not handled yet, strongest
// first: joined, its units upgraded as by a single upgrade, then the next one; at the
// end the network the computer ran before is joined again.
int runAllKits(const StationOptions &station, UpgradeOptions options);

} // namespace qv::cli
