// quorvane-cli discover: the device table as discovery fills it, printed once at the
// end; each unit as it is first heard is news on standard error.
#include "cli/command_line.h"
#include "cli/device_print.h"
#include "cli/output.h"
#include "core/protocol/discovery.h"

#include <QCoreApplication>
#include <QSet>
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

    // One look per burst of changes (a reply writes several cells at once): a unit
    // listed since the last look is named, once; a unit answers every pass.
    QSet<DeviceId> named;
    QTimer settle;
    settle.setSingleShot(true);
    settle.setInterval(0);
    QObject::connect(&settle, &QTimer::timeout, [&] {
        for (int r = 0; r < rows.count(); ++r) {
            const UnitInfo &unit = rows.unit(r);
            if (unit.name.isEmpty() || named.contains(unit.id))
                continue;
            named.insert(unit.id);
            if (!quietOutput()) {
                std::fprintf(stderr, "Found %s\n", qUtf8Printable(unitLabel(unit.role, unit.name, unit.id)));
                std::fflush(stderr);
            }
        }
        if (wanted > 0 && rows.count() >= wanted)
            QCoreApplication::quit();
    });
    auto changed = [&] { settle.start(); };
    QObject::connect(&rows, &QAbstractItemModel::dataChanged, changed);
    QObject::connect(&rows, &QAbstractItemModel::rowsInserted, changed);
    QObject::connect(&rows, &QAbstractItemModel::rowsRemoved, changed);

    if (!quietOutput()) {
        std::fprintf(stderr, "Searching for the kit's units for %d s...\n", seconds);
        std::fflush(stderr);
    }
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
    if (found == 0) {
        std::fprintf(stderr, "quorvane-cli discover: no unit found in %d s\n", seconds);
        if (!quietOutput())
            std::fputs(qPrintable(noUnitHint()), stderr);
    } else if (!enough)
        std::fprintf(stderr, "quorvane-cli discover: %d of %d units found in %d s\n", found, wanted, seconds);
    return enough ? ExitOk : ExitFailed;
}

} // namespace qv::cli
