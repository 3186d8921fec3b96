// quorvane-cli discover: the device table as discovery fills it.
#include "cli/command_line.h"
#include "cli/device_print.h"
#include "cli/output.h"
#include "core/protocol/discovery.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace qv::cli {

int runDiscover(const Args &args)
{
    int seconds = 0;
    int wanted = 0;
    if (!args.integer("seconds", 12, 0, 24 * 3600, &seconds) || !args.integer("count", 0, 1, 1000, &wanted))
        return ExitUsage;
    const bool json = args.json();

    DeviceTable table;
    Discovery discovery(&table);
    DeviceListModel &rows = table.rows();

    // One look per burst of changes (a reply writes several cells at once). The text
    // is printed only when what the table shows has changed: a unit answers every pass.
    QString lastPrinted;
    QTimer settle;
    settle.setSingleShot(true);
    settle.setInterval(0);
    QObject::connect(&settle, &QTimer::timeout, [&] {
        if (!json && !quietOutput()) {
            const QString text = deviceTableText(rows);
            if (text != lastPrinted) {
                lastPrinted = text;
                std::fputs(qUtf8Printable(text + QLatin1Char('\n')), stdout);
                std::fflush(stdout);
            }
        }
        if (wanted > 0 && rows.count() >= wanted)
            QCoreApplication::quit();
    });
    auto changed = [&] { settle.start(); };
    QObject::connect(&rows, &QAbstractItemModel::dataChanged, changed);
    QObject::connect(&rows, &QAbstractItemModel::rowsInserted, changed);
    QObject::connect(&rows, &QAbstractItemModel::rowsRemoved, changed);

    discovery.start();
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    discovery.stop();
    settle.stop();

    // With --count, fewer units than asked for is a failure as well.
    const int found = rows.count();
    const bool enough = found > 0 && found >= wanted;
    if (json)
        printJson({{QStringLiteral("units"), unitsJson(rows)}});
    else
        printDeviceTable(rows);
    std::fflush(stdout);
    if (found == 0)
        std::fprintf(stderr, "quorvane-cli discover: no unit found in %d s\n", seconds);
    else if (!enough)
        std::fprintf(stderr, "quorvane-cli discover: %d of %d units found in %d s\n", found, wanted, seconds);
    return enough ? ExitOk : ExitFailed;
}

} // namespace qv::cli
