// quorvane-cli upgrade: the device page's upgrade, run from a terminal.
#include "cli/command_line.h"
#include "cli/desktop_notice.h"
#include "cli/device_print.h"
#include "cli/online_upgrade.h"
#include "cli/output.h"
#include "cli/terminal_notice.h"
#include "cli/unit_lines.h"
#include "cli/upgrade_run.h"
#include "core/history/upgrade_recorder.h"
#include "core/package/workfolder.h"
#include "core/protocol/discovery.h"
#include "core/protocol/unit_link.h"
#include "core/protocol/upgrade_awake.h"
#include "core/protocol/upgrade_flow.h"
#include "platform/power_status.h"
#include "platform/stop_signals.h"
#include "core/wifi/kit_network_keeper.h"
#include "platform/trace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <memory>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qv::cli {

namespace {

constexpr int kSettleMs = 1500;      // after the first unit connects, for the others

QString bar(qint64 done, qint64 total)
{
    constexpr int kWidth = 24;
    const int filled = total > 0 ? int(done * kWidth / total) : 0;
    return QStringLiteral("[") + QString(filled, QLatin1Char('#')) + QString(kWidth - filled, QLatin1Char('.'))
        + QStringLiteral("]");
}

// One upgrade: discovery, the unit connections and the device page's flow, with what
// happens printed as text or as JSON lines. Everything here runs on the main thread;
// the connection threads reach it only through queued signals and the device table.
// The JSON line that ends every upgrade: its result, exit code and the units as they
// stand.
void printSummary(const QString &result, int exitCode, const QJsonArray &units = {})
{
    printJsonLine({{QStringLiteral("event"), QStringLiteral("summary")},
                   {QStringLiteral("result"), result},
                   {QStringLiteral("exitCode"), exitCode},
                   {QStringLiteral("units"), units}});
}

class UpgradeRun : public QObject {
public:
    explicit UpgradeRun(const UpgradeOptions &options)
        : m_options(options),
          m_notice(options.yes, options.json, options.quiet),
          m_prompts(m_notice),
          m_discovery(&m_table),
          m_links(
              &m_table, [this] { return m_discovery.unitTcpPort(); }, packageImageSource),
          m_flow(&m_table, &m_notice, &m_prompts),
          m_awake(&m_flow),
          m_keeper(&m_flow, systemWlanService()),
          m_recorder(&m_flow, &m_table, &m_keeper, QStringLiteral("quorvane-cli"), UpgradeRecorder::RunEnd::ByCaller),
          m_lines(!options.json && UnitLines::terminal()),
          m_signals(this, kStopSignals, [this](int signal) { interrupted(signal); })
    {
        m_discovery.setConnectionHook([this](DeviceId id) { m_links.connectUnit(id); });
        m_discovery.setListOnlyConnected(true);
        m_flow.setVerifyWaitMs(options.noWait ? 0 : options.waitSeconds * 1000);
        m_flow.setPowerCheck([this] { return powerAllowsUpgrade(); });
        m_notice.setBeforePrint([this] { m_lines.release(); });
        m_recorder.setOnlinePackage(options.online);
        m_recorder.setKitNetwork(options.kit);
        watchUnits();
        watchFlow();
        watchKitNetwork();
    }

    int exec()
    {
        if (m_exitCode >= 0)  // a signal came before the start
            return m_exitCode;
        say(QStringLiteral("Searching for the kit's units..."), QStringLiteral("searching"));
        m_startPoll.setInterval(100);
        connect(&m_startPoll, &QTimer::timeout, this, &UpgradeRun::startWhenReady);
        m_discoverLimit.setSingleShot(true);
        connect(&m_discoverLimit, &QTimer::timeout, this, &UpgradeRun::giveUpWithoutUnits);
        m_discoverLimit.start(m_options.discoverSeconds * 1000);
        QTimer::singleShot(m_options.timeoutSeconds * 1000, this, &UpgradeRun::timeOut);
        m_discovery.start();
        if (!m_discovery.bound()) {
            std::fprintf(stderr, "quorvane-cli upgrade: UDP port %u is in use by another program: no unit can be heard\n",
                         unsigned(juvc::kUdpPort));
            finish(ExitFailed, "noUnitFound");
        }
        m_startPoll.start();
        QCoreApplication::exec();
        m_discovery.stop();
        m_links.stop();
        return m_exitCode < 0 ? ExitFailed : m_exitCode;
    }

    // How it ended, once exec() has returned.
    const UpgradeOutcome &outcome() const { return m_outcome; }

private:
    DeviceListModel &rows() { return m_table.rows(); }

    QString unitLabel(DeviceId id)
    {
        const UnitInfo *unit = rows().findUnit(id);
        const QString who = unit ? roleText(unit->role) + QLatin1Char(' ') + unit->name : QStringLiteral("unit");
        return QStringLiteral("%1 (%2)").arg(who, deviceIdText(id)).leftJustified(36);
    }

    // A line of text, or a JSON event of that name. Lines that name an event report
    // progress: they go to standard error, and -q leaves them out; the others are
    // results, on standard output.
    void say(const QString &text, const QString &event, QJsonObject fields = {})
    {
        if (m_options.json) {
            fields.insert(QStringLiteral("event"), event);
            printJsonLine(fields);
            return;
        }
        if (m_options.quiet && !event.isEmpty())
            return;
        m_lines.release();
        std::FILE *out = event.isEmpty() ? stdout : stderr;
        std::fprintf(out, "%s\n", qUtf8Printable(text));
        std::fflush(out);
    }

    // Each unit's status and image transfer. The progress signal comes from a
    // connection thread; `this` as its context makes it a queued call on this thread.
    void watchUnits()
    {
        connect(&rows(), &DeviceListModel::unitStatusChanged, this, [this](DeviceId id) {
            if (!m_flow.running() && !m_started)
                return;
            if (const UnitInfo *unit = rows().findUnit(id))
                statusChanged(id, *unit);
        });
        connect(&m_links, &UnitLinks::transferProgress, this, &UpgradeRun::progress);
    }

    void statusChanged(DeviceId id, const UnitInfo &unit)
    {
        const QString status = unitStatusText(unit.status, unit.percent);
        // Once ended, nothing follows the summary (stopping the links changes cells).
        if (m_exitCode >= 0 || status.isEmpty() || m_lastStatus.value(id) == status)
            return;
        m_lastStatus.insert(id, status);
        if (m_options.json) {
            QJsonObject fields{{QStringLiteral("event"), QStringLiteral("status")},
                               {QStringLiteral("address"), deviceIdText(id)}};
            addUnitStatus(&fields, unit.status, unit.percent);
            printJsonLine(fields);
            return;
        }
        if (!m_options.quiet)
            m_lines.set(id, unitLabel(id) + QLatin1Char(' ') + status.trimmed());
    }

    void progress(DeviceId id, qint64 sent, qint64 total)
    {
        if (m_exitCode >= 0)
            return;
        const int percent = total > 0 ? int(sent * 100 / total) : 100;
        // Off a terminal a line per tenth; on it the line is redrawn at every percent.
        const int step = m_lines.inPlace() ? percent : percent / 10;
        if (m_lastStep.contains(id) && m_lastStep.value(id) == step && sent != 0)
            return;
        m_lastStep.insert(id, step);
        if (m_options.json) {
            printJsonLine({{QStringLiteral("event"), QStringLiteral("progress")},
                           {QStringLiteral("address"), deviceIdText(id)},
                           {QStringLiteral("sent"), sent},
                           {QStringLiteral("total"), total},
                           {QStringLiteral("percent"), percent}});
            return;
        }
        if (m_options.quiet)
            return;
        m_lines.set(id, QStringLiteral("%1 %2 %3 %  sending image")
                            .arg(unitLabel(id), bar(sent, total))
                            .arg(percent, 3));
    }

    // SIGINT or SIGTERM. Before any image goes out, and once the resets are sent, the
    // upgrade stops at once. While units take or burn their image, stopping could leave
    // a unit without working firmware: the first signal only warns, a second one stops.
    void interrupted(int signal)
    {
        if (m_exitCode >= 0 || (m_options.takeStop && m_options.takeStop(signal)))
            return;
        trace("quorvane-cli upgrade: signal %d (%s, %s)\n", signal, strsignal(signal),
              m_imagesGoing ? "images going out" : "nothing going out");
        m_lines.release();
        if (m_imagesGoing && !m_warned) {
            m_warned = true;
            std::fprintf(stderr,
                         "quorvane-cli upgrade: the units are taking or burning their image; stopping now may leave a "
                         "unit without working firmware. The upgrade goes on; press Ctrl-C again to stop anyway.\n");
            std::fflush(stderr);
            return;
        }
        std::fprintf(stderr, "quorvane-cli upgrade: interrupted%s\n",
                     m_imagesGoing ? " while the units took or burnt their image; check them before use" : "");
        // The text summary: where each unit stands (--json has it in the summary line).
        if (!m_options.json && rows().count() > 0)
            printDeviceTable(rows());
        finish(ExitInterrupted, "interrupted");
    }

    void watchFlow()
    {
        connect(&m_flow, &UpgradeFlow::upgradeStarted, this, [this] { m_imagesGoing = true; });
        connect(&m_flow, &UpgradeFlow::upgradeNotNeeded, this, [this](bool upToDate) {
            // A station records every kit it met, the ones it had nothing to do for too.
            if (!m_options.kit.isEmpty() && upToDate)
                m_recorder.recordWithoutUpgrade(QStringLiteral("it runs the package's build already"));
            finish(upToDate ? ExitUpToDate : ExitNotForThisDevice, upToDate ? "upToDate" : "notForThisDevice");
        });
        connect(&m_flow, &UpgradeFlow::upgradeCancelled, this, [this] { finish(ExitCancelled, "cancelled"); });
        connect(&m_flow, &UpgradeFlow::upgradeNotConnected, this, [this] { finish(ExitFailed, "notConnected"); });
        connect(&m_flow, &UpgradeFlow::upgradeFailed, this, [this](DeviceId) { finish(ExitFailed, "failed"); });
        connect(&m_flow, &UpgradeFlow::upgradeCompleted, this, [this] {
            m_imagesGoing = false;
            if (m_options.noWait) {
                finish(ExitOk, "finished");
                return;
            }
            say(QStringLiteral("Resets sent; waiting up to %1 s for the units to come back with their new firmware...")
                    .arg(m_options.waitSeconds),
                QStringLiteral("resetsSent"));
        });
        connect(&m_flow, &UpgradeFlow::unitVerified, this, [this](const UpgradeMember &unit) {
            if (m_options.json) {
                printJsonLine({{QStringLiteral("event"), QStringLiteral("verified")},
                               {QStringLiteral("address"), deviceIdText(unit.id)},
                               {QStringLiteral("firmwareVersion"), unit.versionAfter}});
                return;
            }
            say(QStringLiteral("%1 is back with firmware %2").arg(unit.label(), unit.versionAfter), {});
        });
        // A unit left out of the run (on the build already, on a newer one, or listed
        // after the question), and where each unit stands while they restart.
        connect(&m_flow, &UpgradeFlow::unitLeftAlone, this, [this](DeviceId id, const QString &note) {
            say(note + QLatin1Char('.'), QStringLiteral("leftAlone"),
                {{QStringLiteral("address"), deviceIdText(id)}, {QStringLiteral("note"), note}});
        });
        connect(&m_flow, &UpgradeFlow::verificationWaiting, this, [this](const QStringList &units) {
            say(QStringLiteral("Waiting: ") + units.join(QStringLiteral("; ")), QStringLiteral("waiting"),
                {{QStringLiteral("units"), QJsonArray::fromStringList(units)}});
        });
        connect(&m_flow, &UpgradeFlow::verificationEnded, this, [this](bool ok, const QStringList &failed) {
            if (ok) {
                if (m_options.json) {
                    printJsonLine({{QStringLiteral("event"), QStringLiteral("back")},
                                   {QStringLiteral("units"), unitsJson(rows())}});
                } else if (m_options.kit.isEmpty()) {  // a station prints the kit's table itself
                    say(QStringLiteral("The units are back:"), {});
                    printDeviceTable(rows());
                }
                finish(ExitOk, "finished");
                return;
            }
            if (m_options.json)
                printJsonLine({{QStringLiteral("event"), QStringLiteral("notVerified")},
                               {QStringLiteral("units"), QJsonArray::fromStringList(failed)}});
            finish(ExitNotVerified, "notVerified");
        });
    }

    // The kit's network lost while the units restart, and joined again.
    void watchKitNetwork()
    {
        connect(&m_keeper, &KitNetworkKeeper::rejoining, this, [this](const QString &kit, const QString &other, bool accepted) {
            m_lines.release();
            std::fprintf(stderr, "quorvane-cli upgrade: %s\n",
                         qUtf8Printable(accepted ? KitNetworkKeeper::rejoiningText(kit, other)
                                                 : KitNetworkKeeper::rejoinRefusedText(kit, other)));
            std::fflush(stderr);
            if (m_options.json)
                printJsonLine({{QStringLiteral("event"), QStringLiteral("rejoiningKitNetwork")},
                               {QStringLiteral("network"), kit},
                               {QStringLiteral("instead"), other},
                               {QStringLiteral("accepted"), accepted}});
        });
        connect(&m_keeper, &KitNetworkKeeper::rejoined, this, [this](const QString &kit) {
            m_lines.release();
            std::fprintf(stderr, "quorvane-cli upgrade: %s\n", qUtf8Printable(KitNetworkKeeper::rejoinedText(kit)));
            std::fflush(stderr);
            if (m_options.json)
                printJsonLine({{QStringLiteral("event"), QStringLiteral("kitNetworkRejoined")},
                               {QStringLiteral("network"), kit}});
        });
    }

    // Starts once the kit is there (a Transmitter and a Receiver connected, or every
    // listed unit connected), and the rest of the kit had a moment. A listed source
    // that never takes a connection does not hold it back.
    void startWhenReady()
    {
        bool all = rows().count() > 0, transmitter = false, receiver = false;
        for (int r = 0; r < rows().count(); ++r) {
            const UnitInfo &unit = rows().unit(r);
            const bool connected = m_table.tcpInfo().find(unit.id) >= 0;
            all = all && connected;
            transmitter = transmitter || (connected && !unit.receiver());
            receiver = receiver || (connected && unit.receiver());
        }
        const bool ready = all || (transmitter && receiver);
        if (!ready) {
            m_sinceReady.invalidate();
            return;
        }
        if (!m_sinceReady.isValid())
            m_sinceReady.start();
        if (m_sinceReady.elapsed() < kSettleMs)
            return;
        m_startPoll.stop();
        m_discoverLimit.stop();  // units are listed: whatever they do now, discovery found them
        if (m_options.json) {
            printJsonLine({{QStringLiteral("event"), QStringLiteral("units")}, {QStringLiteral("units"), unitsJson(rows())}});
        } else if (!m_options.quiet) {
            printDeviceTable(rows(), stderr);
            std::fputc('\n', stderr);
        }
        m_started = true;
        m_flow.OnUpdateFirmware();
    }

    // On a discharging battery below 30 % the upgrade is refused (exit 7) unless
    // --allow-battery; the question that follows is asked as before.
    bool powerAllowsUpgrade()
    {
        const PowerStatus power = readPowerStatus();
        trace("quorvane-cli upgrade: power before the upgrade: %s\n", qPrintable(power.describe()));
        if (!power.low())
            return true;
        const int percent = power.wholePercent();
        if (m_options.allowBattery) {
            if (m_options.json)
                printJsonLine({{QStringLiteral("event"), QStringLiteral("lowBattery")},
                               {QStringLiteral("percent"), percent},
                               {QStringLiteral("allowed"), true}});
            else if (!m_options.quiet) {
                m_lines.release();
                std::fprintf(stderr, "quorvane-cli upgrade: the battery is at %d %%; upgrading on it as --allow-battery asks\n",
                             percent);
                std::fflush(stderr);
            }
            return true;
        }
        const QString hint = QStringLiteral("Plug in the charger, or use --allow-battery to upgrade on the battery anyway.");
        m_lines.release();
        std::fprintf(stderr,
                     "quorvane-cli upgrade: the computer runs on its battery, at %d %%; a shutdown during the upgrade "
                     "could leave a unit without working firmware\n",
                     percent);
        if (!m_options.quiet)
            std::fprintf(stderr, "%s\n", qUtf8Printable(hint));
        std::fflush(stderr);
        if (m_options.json)
            printJsonLine({{QStringLiteral("event"), QStringLiteral("lowBattery")},
                           {QStringLiteral("percent"), percent},
                           {QStringLiteral("allowed"), false},
                           {QStringLiteral("hint"), hint}});
        finish(ExitLowBattery, "lowBattery");
        return false;
    }

    void giveUpWithoutUnits()
    {
        if (rows().count() > 0 || m_exitCode >= 0)
            return;
        std::fprintf(stderr, "quorvane-cli upgrade: no unit found after %d s\n", m_options.discoverSeconds);
        hintWhenNoUnit();
        finish(ExitFailed, "noUnitFound");
    }

    void timeOut()
    {
        // After the resets the wait for the units has a bound of its own.
        if (m_flow.UpgradeFinished)
            return;
        const bool none = rows().count() == 0;
        std::fprintf(stderr, "quorvane-cli upgrade: %s after %d s\n", none ? "no unit found" : "no result",
                     m_options.timeoutSeconds);
        if (none)
            hintWhenNoUnit();
        finish(ExitFailed, none ? "noUnitFound" : "timeOut");
    }

    void hintWhenNoUnit() const
    {
        if (!m_options.quiet)
            std::fputs(qPrintable(noUnitHint()), stderr);
    }

    void finish(int code, const char *result)
    {
        if (m_exitCode >= 0)
            return;
        m_exitCode = code;
        m_outcome = {code, QLatin1String(result), unitsJson(rows()), deviceTableText(rows())};
        m_recorder.endRun(QLatin1String(result), code);
        std::fflush(stdout);
        noteClosedOutput();
        if (m_options.json && !m_options.kit.isEmpty())
            printJsonLine({{QStringLiteral("event"), QStringLiteral("kit")},
                           {QStringLiteral("ssid"), m_options.kit},
                           {QStringLiteral("result"), m_outcome.result},
                           {QStringLiteral("exitCode"), code},
                           {QStringLiteral("units"), m_outcome.units}});
        else if (m_options.json)
            printSummary(QLatin1String(result), code, m_outcome.units);
        if (m_options.notify)
            notifyDesktop(code, rows());
        // Queued: the loop may not be running yet (a failure found while starting).
        QMetaObject::invokeMethod(qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    }

    UpgradeOptions m_options;
    TerminalNotice m_notice;
    TerminalUpgradePrompts m_prompts;
    DeviceTable m_table;
    Discovery m_discovery;
    UnitLinks m_links;
    UpgradeFlow m_flow;
    UpgradeAwake m_awake;  // no sleep while the flow upgrades
    KitNetworkKeeper m_keeper;
    UpgradeRecorder m_recorder;  // the upgrade history
    UnitLines m_lines;
    QTimer m_startPoll;
    QTimer m_discoverLimit;
    QElapsedTimer m_sinceReady;
    QHash<DeviceId, QString> m_lastStatus;
    QHash<DeviceId, int> m_lastStep;
    StopSignals m_signals;
    bool m_started = false;
    bool m_imagesGoing = false;  // from the upgrade's start until its resets are sent
    bool m_warned = false;
    int m_exitCode = -1;
    UpgradeOutcome m_outcome;
};

} // namespace

int runUpgrade(const Args &args)
{
    UpgradeOptions o;
    o.yes = args.isSet("yes");
    o.online = args.isSet("online");
    o.noWait = args.isSet("no-wait");
    o.allowBattery = args.isSet("allow-battery");
    o.notify = args.isSet("notify");
    o.json = args.json();
    o.quiet = args.quiet();
    if (!args.integer("timeout", 300, 1, 24 * 3600, &o.timeoutSeconds)
        || !args.integer("discover-seconds", 20, 1, 24 * 3600, &o.discoverSeconds)
        || !args.integer("wait-seconds", o.waitSeconds, 1, 24 * 3600, &o.waitSeconds))
        return ExitUsage;
    StationOptions station;
    if (!parseStationOptions(args, &station))
        return ExitUsage;
    if (args.isSet("online")) {
        // A stop signal during the check or the downloads abandons them (the working
        // folder stays as it was), and the command ends with its summary and 130.
        OnlineUpdateOutcome out;
        const int rc = fetchNewerFirmware("upgrade", o.json, &out);
        if (o.json && rc != ExitInterrupted)
            printJsonLine({{QStringLiteral("event"), QStringLiteral("online")},
                           {QStringLiteral("ok"), out.ok},
                           {QStringLiteral("downloaded"), out.downloaded},
                           {QStringLiteral("message"), out.message}});
        else if (rc == ExitOk && !o.quiet)
            std::fprintf(stderr, "%s\n", qUtf8Printable(out.message));
        if (rc == ExitInterrupted) {
            if (o.json)
                printSummary(QStringLiteral("interrupted"), ExitInterrupted);
            return ExitInterrupted;
        }
        if (rc) {
            if (o.json)
                printSummary(QStringLiteral("onlineFailed"), rc);
            return rc;
        }
    }
    // The package: the one in the working folder when it is sound, else the built-in images.
    if (WorkFolder().isEmpty())
        setWorkFolder(GetWorkFolder());
    ExtractPackageIni();
    if (station.allKits)
        return runAllKits(station, o);
    return upgradeKitInReach(o).exitCode;
}

UpgradeOutcome upgradeKitInReach(const UpgradeOptions &options)
{
    UpgradeRun run(options);
    const int code = run.exec();
    UpgradeOutcome outcome = run.outcome();
    outcome.exitCode = code;
    return outcome;
}

} // namespace qv::cli
