// quorvane-cli upgrade --all-kits: an installer's station. Every kit network in reach
// is joined in turn, strongest first, and its units upgraded as a single upgrade does;
// each kit's end is a table (or a "kit" JSON line), the run's end a summary.
#include "cli/kit_networks.h"
#include "cli/output.h"
#include "cli/upgrade_run.h"
#include "cli/online_upgrade.h"
#include "platform/stop_signals.h"
#include "platform/trace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QSet>
#include <QTimer>

#include <cstdio>

namespace qv::cli {

namespace {

constexpr int kJoinSeconds = 30;       // to join a kit's network, as wifi-connect waits
constexpr int kRescanMs = 2000;        // between looks for a further kit
// After a kit's network is joined, before its units are searched: the computer takes
// its address on the new network, and the kit left behind is out of reach for good
// (a unit of it may still be listed from its last answer otherwise).
constexpr int kJoinSettleMs = 1500;

// One kit's end, kept for the failure count and the summary. The exit code starts as failed, so a
// kit whose network is never joined counts as a failure without further ado.
struct KitResult {
    QString ssid;
    QString result;  // the upgrade's result word, or "notJoined"
    int exitCode = ExitFailed;
    qint64 ms = 0;
    QJsonArray units;
};

// Decides what counts towards --max-failures: a kit that is up to date or was interrupted does
// not, one whose network could not be joined does.
bool kitFailed(const KitResult &k)
{
    return k.exitCode != ExitOk && k.exitCode != ExitUpToDate && k.exitCode != ExitInterrupted;
}

// What a kit's end means to an installer.
QString kitVerdict(const KitResult &k)
{
    switch (k.exitCode) {
    case ExitOk: return QStringLiteral("upgraded");
    case ExitUpToDate: return QStringLiteral("up to date, skipped");
    case ExitInterrupted: return QStringLiteral("interrupted");
    // Takes in kits that were not joined too, which read "FAILED (notJoined)".
    default: return QStringLiteral("FAILED (%1)").arg(k.result);
    }
}

QString unitsText(const QJsonArray &units)
{
    QStringList parts;
    for (const QJsonValue &u : units)
        parts << QStringLiteral("%1 %2").arg(u[QStringLiteral("name")].toString(), u[QStringLiteral("version")].toString());
    return parts.join(QStringLiteral(", "));
}

QString secondsText(qint64 ms)
{
    return QStringLiteral("%1 s").arg(double(ms) / 1000, 0, 'f', 1);
}

void printSummaryTable(const QList<KitResult> &kits)
{
    // The headings are row 0, so the width pass below covers them like any other row.
    QList<QStringList> rows{{QStringLiteral("Kit network"), QStringLiteral("Result"), QStringLiteral("Time"),
                             QStringLiteral("Units")}};
    for (const KitResult &k : kits)
        rows.append({k.ssid, kitVerdict(k), secondsText(k.ms), unitsText(k.units)});
    QList<int> widths(4, 0);
    for (const QStringList &r : rows)
        for (int c = 0; c < 4; ++c)
            widths[c] = qMax(widths[c], int(r.at(c).size()));
    for (const QStringList &r : rows) {
        QString line;
        // Each column but the last is padded to its widest cell plus two spaces: with a longest
        // network name of 12 characters, the results start at column 14, counted from 0. The last
        // is left unpadded so that lines have no trailing blanks.
        for (int c = 0; c < 4; ++c)
            line += c < 3 ? r.at(c).leftJustified(widths[c] + 2) : r.at(c);
        std::printf("%s\n", qUtf8Printable(line));
    }
    std::fflush(stdout);
}

} // namespace

// Fills the options for a run over several kits and returns false when they cannot be used. The
// three options that only make sense for such a run are refused without --all-kits rather than
// ignored.
bool parseStationOptions(const Args &args, StationOptions *out)
{
    out->allKits = args.isSet("all-kits");
    for (const char *name : {"kits", "max-failures", "wait-for-kits"}) {
        if (!out->allKits && args.isSet(name)) {
            args.usageError(QStringLiteral("--%1 needs --all-kits").arg(QLatin1String(name)));
            return false;
        }
    }
    // In runAllKits a maxFailures of 0 means no limit, and a waitForKits of 0 ends the run as soon
    // as no further kit is found.
    if (!args.integer("max-failures", 0, 1, 10000, &out->maxFailures)
        || !args.integer("wait-for-kits", 0, 0, 24 * 3600, &out->waitForKits))
        return false;
    if (args.isSet("kits")) {
        for (const QString &name : args.value("kits").split(QLatin1Char(','))) {
            if (!name.trimmed().isEmpty())
                out->kits << name.trimmed();
        }
        // An empty list means any kit to runAllKits, so "--kits ," must be refused here or it
        // would widen the run to every kit in reach. Blank names are dropped: "A, ,B" gives A and
        // B.
        if (out->kits.isEmpty()) {
            args.usageError(QStringLiteral("--kits needs at least one network name"));
            return false;
        }
    }
    return true;
}

// Takes one kit per pass of the loop until none is left, a stop is requested or the failure limit
// is reached, then rejoins the earlier network and reports. The upgrade options are a private
// copy, because the kit name and the stop handler are set in them here.
int runAllKits(const StationOptions &station, UpgradeOptions options)
{
    const bool json = options.json;
    // Progress goes to stderr, which leaves stdout to the tables and JSON lines.
    auto news = [&](const QString &text) {
        if (!options.quiet && !json) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(text));
            std::fflush(stderr);
        }
    };

    // Ctrl-C, SIGTERM or SIGHUP: the kit in hand ends first, then the run. While a kit
    // upgrades, a second one is that upgrade's (it stops at once, or warns while images
    // go out); between kits the first one ends the run at once.
    bool stopRequested = false;
    // The loop that pause() is running, or null; the signal handler quits it to end a wait early.
    QEventLoop *waiting = nullptr;
    auto requestStop = [&](const char *when) {
        stopRequested = true;
        trace("quorvane-cli upgrade --all-kits: stop requested (%s)\n", when);
        std::fprintf(stderr, "quorvane-cli upgrade: %s\n", when);
        std::fflush(stderr);
    };
    StopSignals stops(qApp, kStopSignals, [&](int) {
        if (!stopRequested)
            requestStop("stopping: no further kit is started");
        if (waiting)
            waiting->quit();
    });
    // A wait that a stop signal cuts short.
    auto pause = [&](int ms) {
        QEventLoop loop;
        waiting = &loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        // The loop lives on this stack frame, so the handler must not find the pointer once the
        // function returns.
        waiting = nullptr;
    };
    // True means the run has taken the signal and the kit carries on; false leaves it to the
    // upgrade. A stop already requested while the network was being joined counts as the first, so
    // the next signal reaches the upgrade.
    options.takeStop = [&](int) {
        if (stopRequested)
            return false;
        requestStop("the run ends once the kit in hand is done; press Ctrl-C again to stop this kit too");
        return true;
    };

    // Must be read before the first join, which replaces the network the computer is on.
    const RunningNetwork before = runningNetwork();
    trace("quorvane-cli upgrade --all-kits: the computer runs %s\n",
          before.ssid.isEmpty() ? "no network" : before.ssid.constData());
    QList<KitResult> done;
    // Names of the kits already tried, whatever their result. A finished kit can stay in reach,
    // and without this it would be picked again on the next pass.
    QSet<QString> handled;
    int failures = 0;
    bool limitReached = false;
    bool waitSaid = false;
    // Measures the wait for a further kit. It starts with the run, so the first kit gets the same
    // waiting time, and restarts after each kit.
    QElapsedTimer sinceLastKit;
    sinceLastKit.start();
    while (!stopRequested) {
        QList<KitInReach> inReach;
        QString why;
        // A failed listing only leaves the loop: the earlier network is still rejoined and the
        // summary still made.
        if (!kitNetworksInReach(&inReach, &why)) {
            std::fprintf(stderr, "quorvane-cli upgrade: the kit networks cannot be listed: %s\n", qUtf8Printable(why));
            break;
        }
        // The first match wins, so the order of the list sets the order of the kits. The list is
        // read anew on each pass, which lets kits switched on later join the run.
        const KitInReach *next = nullptr;
        for (const KitInReach &k : inReach) {
            if (!handled.contains(k.ssid) && (station.kits.isEmpty() || station.kits.contains(k.ssid))) {
                next = &k;
                break;
            }
        }
        if (!next) {
            // With --wait-for-kits 60 and 45.5 s gone, 14500 ms are left: the message rounds up to
            // 15 s and the pause is 2000 ms. With 700 ms left the pause is 700 ms, so the limit is
            // not overrun by a whole rescan interval.
            const qint64 left = qint64(station.waitForKits) * 1000 - sinceLastKit.elapsed();
            if (left <= 0)
                break;
            if (!waitSaid)
                news(QStringLiteral("Waiting up to %1 s for a further kit (Ctrl-C ends the run)...")
                         .arg((left + 999) / 1000));
            waitSaid = true;
            pause(int(qMin<qint64>(left, kRescanMs)));
            continue;
        }
        // A kit was found, so a later wait is announced afresh.
        waitSaid = false;
        const KitInReach kit = *next;
        // Marked before the join, so that a kit that cannot be joined is not tried over and over.
        handled.insert(kit.ssid);
        news(QStringLiteral("\n== Kit %1 (signal %2 %): joining its network...").arg(kit.ssid).arg(kit.quality));
        if (json)
            printJsonLine({{QStringLiteral("event"), QStringLiteral("kitStart")},
                           {QStringLiteral("ssid"), kit.ssid},
                           {QStringLiteral("signal"), int(kit.quality)}});
        QElapsedTimer timer;
        timer.start();
        KitResult result{kit.ssid, {}, ExitFailed, 0, {}};
        if (!joinKitNetwork(kit, kJoinSeconds, &why)) {
            std::fprintf(stderr, "quorvane-cli upgrade: kit network %s: %s\n", qUtf8Printable(kit.ssid),
                         qUtf8Printable(why));
            result.result = QStringLiteral("notJoined");
            if (json)
                printJsonLine({{QStringLiteral("event"), QStringLiteral("kit")},
                               {QStringLiteral("ssid"), kit.ssid},
                               {QStringLiteral("result"), result.result},
                               {QStringLiteral("exitCode"), ExitFailed},
                               {QStringLiteral("error"), why},
                               {QStringLiteral("units"), QJsonArray()}});
        } else {
            pause(kJoinSettleMs);
            options.kit = kit.ssid;
            const UpgradeOutcome outcome = upgradeKitInReach(options);
            result.result = outcome.result;
            result.exitCode = outcome.exitCode;
            result.units = outcome.units;
            if (!json) {
                std::printf("\nKit %s: %s in %s\n%s", qUtf8Printable(kit.ssid), qUtf8Printable(kitVerdict(result)),
                            qUtf8Printable(secondsText(timer.elapsed())), qUtf8Printable(outcome.table));
                std::fflush(stdout);
            }
        }
        // Includes joining and settling, not just the upgrade.
        result.ms = timer.elapsed();
        done.append(result);
        sinceLastKit.restart();
        if (result.exitCode == ExitInterrupted)
            break;
        // The count goes up before the limit is looked at, so failures are counted without a limit
        // too. With --max-failures 2 the second failed kit ends the run; successes in between do
        // not reset the count.
        if (kitFailed(result) && ++failures >= station.maxFailures && station.maxFailures > 0) {
            limitReached = true;
            std::fprintf(stderr, "quorvane-cli upgrade: %d kit%s failed (--max-failures %d): no further kit is started\n",
                         failures, failures == 1 ? "" : "s", station.maxFailures);
            break;
        }
    }

    // The computer's own network again, as it was before the run.
    bool backOnIt = false;
    if (!before.ssid.isEmpty()) {
        backOnIt = joinAgain(before, kJoinSeconds);
        if (backOnIt)
            news(QStringLiteral("The computer runs %1 again.").arg(QString::fromUtf8(before.ssid)));
        else
            std::fprintf(stderr, "quorvane-cli upgrade: the computer could not join %s again\n", before.ssid.constData());
    }

    // Read after the rejoin, so a signal that arrives during it still makes the run interrupted.
    const bool interrupted = stopRequested;
    QString result;
    int code = ExitOk;
    // The order of the tests sets which result wins: an interruption outranks failed kits. One
    // failure among three kits gives "someKitsFailed", or "maxFailures" if it reached the limit,
    // with the same exit code for both.
    if (done.isEmpty() && !interrupted) {
        std::fprintf(stderr, "quorvane-cli upgrade: no kit network in reach%s\n",
                     station.kits.isEmpty() ? "" : " of those named by --kits");
        result = QStringLiteral("noKit");
        code = ExitFailed;
    } else if (interrupted) {
        result = QStringLiteral("interrupted");
        code = ExitInterrupted;
    } else if (failures > 0) {
        result = limitReached ? QStringLiteral("maxFailures") : QStringLiteral("someKitsFailed");
        code = ExitSomeKitsFailed;
    } else {
        result = QStringLiteral("finished");
    }
    // The JSON summary is printed even when no kit was handled, with an empty list; the text table
    // needs at least one.
    if (json) {
        QJsonArray kits;
        for (const KitResult &k : done)
            kits.append(QJsonObject{{QStringLiteral("ssid"), k.ssid},
                                    {QStringLiteral("result"), k.result},
                                    {QStringLiteral("exitCode"), k.exitCode},
                                    {QStringLiteral("seconds"), double(k.ms) / 1000},
                                    {QStringLiteral("units"), k.units}});
        printJsonLine({{QStringLiteral("event"), QStringLiteral("summary")},
                       {QStringLiteral("result"), result},
                       {QStringLiteral("exitCode"), code},
                       {QStringLiteral("kits"), kits},
                       {QStringLiteral("networkBefore"), QString::fromUtf8(before.ssid)},
                       {QStringLiteral("networkRestored"), backOnIt}});
    } else if (!done.isEmpty()) {
        std::printf("\n");
        printSummaryTable(done);
    }
    return code;
}

} // namespace qv::cli
