// quorvane-cli upgrade: the device page's upgrade, run from a terminal.
#include "cli/commands.h"
#include "cli/device_print.h"
#include "cli/terminal_notice.h"
#include "core/package/firmware_package.h"
#include "core/package/workfolder.h"
#include "core/protocol/discovery.h"
#include "core/protocol/unit_link.h"
#include "core/protocol/upgrade_flow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <cstdio>

namespace qv::cli {

namespace {

enum ExitCode { Finished = 0, NotConnected = 1, Usage = 2, UpToDate = 3, NotForThisDevice = 4, Cancelled = 5 };

constexpr int kSettleMs = 1500;          // after the first unit connects, for the others
constexpr int kComeBackMs = 90000;       // after the resets, for the units to return

QString bar(qint64 done, qint64 total)
{
    constexpr int kWidth = 24;
    const int filled = total > 0 ? int(done * kWidth / total) : 0;
    return QStringLiteral("[") + QString(filled, QLatin1Char('#')) + QString(kWidth - filled, QLatin1Char('.'))
        + QStringLiteral("]");
}

} // namespace

int runUpgrade(const QStringList &args)
{
    const bool yes = args.contains(QStringLiteral("--yes"));
    const bool noWait = args.contains(QStringLiteral("--no-wait"));
    QString timeoutText = QStringLiteral("300");
    bool ok = optionValue(args, QStringLiteral("--timeout"), &timeoutText);
    const int timeoutS = ok ? timeoutText.toInt(&ok) : 0;
    if (!ok || timeoutS <= 0) {
        std::fprintf(stderr, "quorvane-cli upgrade: --timeout needs a positive number of seconds\n");
        return Usage;
    }
    if (args.contains(QStringLiteral("--online"))) {
        const int rc = runOnlineUpdateBeforeUpgrade(yes);
        if (rc != 0)
            return rc;
    }

    // The package: the one in the working folder when it is sound, else the built-in images.
    if (WorkFolder().isEmpty())
        setWorkFolder(GetWorkFolder());
    ExtractPackageIni();

    TerminalNotice notice(yes);
    DeviceTable table;
    DeviceListModel &rows = table.rows();
    Discovery discovery(&table);
    UnitLinks links(
        &table, [&discovery] { return discovery.unitTcpPort(); },
        packageImageSource);
    discovery.setConnectionHook([&links](DeviceId id) { links.connectUnit(id); });
    UpgradeFlow flow(&table, &notice);

    int exitCode = -1;
    auto finish = [&](int code) {
        if (exitCode < 0) {
            exitCode = code;
            QCoreApplication::exit(code);
        }
    };

    // What each unit shows: its status, and the image transfer as a bar.
    QHash<DeviceId, QString> lastStatus;
    QHash<DeviceId, int> lastStep;
    auto unitLabel = [&](DeviceId id) {
        const int r = rows.findRow(id);
        const QString who = r >= 0 ? rows.cell(r, DeviceListModel::ColType) + QLatin1Char(' ')
                + rows.cell(r, DeviceListModel::ColName)
                                   : QStringLiteral("unit");
        return QStringLiteral("%1 (%2)").arg(who, deviceIdText(id)).leftJustified(36);
    };
    QObject::connect(&rows, &QAbstractItemModel::dataChanged, [&](const QModelIndex &from, const QModelIndex &to) {
        if (!flow.running() && exitCode < 0)
            return;
        for (int r = from.row(); r <= to.row(); ++r) {
            const DeviceId id = rows.deviceId(r);
            const QString s = rows.cell(r, DeviceListModel::ColStatus);
            if (s.isEmpty() || lastStatus.value(id) == s)
                continue;
            lastStatus[id] = s;
            std::printf("%s %s\n", qPrintable(unitLabel(id)), qPrintable(s.trimmed()));
            std::fflush(stdout);
        }
    });
    QObject::connect(&links, &UnitLinks::transferProgress, [&](DeviceId id, qint64 sent, qint64 total) {
        const int step = total > 0 ? int(sent * 10 / total) : 10;
        if (lastStep.contains(id) && lastStep.value(id) == step && sent != 0)
            return;
        lastStep[id] = step;
        std::printf("%s %s %3d %%  sending image\n", qPrintable(unitLabel(id)), qPrintable(bar(sent, total)),
                    total > 0 ? int(sent * 100 / total) : 100);
        std::fflush(stdout);
    });

    QObject::connect(&flow, &UpgradeFlow::upgradeNotNeeded,
                     [&](bool upToDate) { finish(upToDate ? UpToDate : NotForThisDevice); });
    QObject::connect(&flow, &UpgradeFlow::upgradeCancelled, [&] { finish(Cancelled); });
    QObject::connect(&flow, &UpgradeFlow::upgradeNotConnected, [&] { finish(NotConnected); });
    QObject::connect(&flow, &UpgradeFlow::upgradeFailed, [&](DeviceId) { finish(NotConnected); });

    // After the resets: wait for the units to come back with their new firmware.
    QHash<DeviceId, QString> versionBefore;
    QObject::connect(&flow, &UpgradeFlow::upgradeCompleted, [&] {
        if (noWait) {
            finish(Finished);
            return;
        }
        std::printf("Resets sent; waiting for the units to come back...\n");
        std::fflush(stdout);
        QTimer::singleShot(kComeBackMs, qApp, [&] {
            std::printf("Not every unit came back yet; they may still be rebooting.\n");
            finish(Finished);
        });
    });
    QObject::connect(&discovery, &Discovery::unitListed, [&](DeviceId) {
        if (!flow.UpgradeFinished || versionBefore.isEmpty())
            return;
        for (auto it = versionBefore.cbegin(); it != versionBefore.cend(); ++it) {
            const int r = rows.findRow(it.key());
            if (r < 0 || rows.cell(r, DeviceListModel::ColVersion) == it.value())
                return;
        }
        std::printf("The units are back:\n");
        printDeviceTable(rows);
        finish(Finished);
    });

    // Start once units are listed and connected, and the rest of the kit had a moment.
    QElapsedTimer sinceReady;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        bool ready = rows.count() > 0;
        for (int r = 0; r < rows.count() && ready; ++r)
            ready = table.tcpInfo().find(rows.deviceId(r)) >= 0;
        if (!ready) {
            sinceReady.invalidate();
            return;
        }
        if (!sinceReady.isValid())
            sinceReady.start();
        if (sinceReady.elapsed() < kSettleMs)
            return;
        poll.stop();
        printDeviceTable(rows);
        std::printf("\n");
        for (int r = 0; r < rows.count(); ++r)
            versionBefore.insert(rows.deviceId(r), rows.cell(r, DeviceListModel::ColVersion));
        flow.OnUpdateFirmware();
    });

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&] {
        if (flow.UpgradeFinished) {
            std::printf("Not every unit came back yet; they may still be rebooting.\n");
            finish(Finished);
            return;
        }
        std::fprintf(stderr, "quorvane-cli upgrade: %s after %d s\n",
                     rows.count() == 0 ? "no unit found" : "no result", timeoutS);
        finish(NotConnected);
    });
    deadline.start(timeoutS * 1000);

    std::printf("Searching for the kit's units...\n");
    std::fflush(stdout);
    discovery.start();
    poll.start();
    QCoreApplication::exec();
    discovery.stop();
    links.stop();
    return exitCode < 0 ? NotConnected : exitCode;
}

} // namespace qv::cli
