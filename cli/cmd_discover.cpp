/*
 * Searches for units for a set time and prints the device table as it changes. Discovery fills the
 * table, whose row signals start a zero-interval timer that prints once control is back in the
 * event loop. A single-shot timer ends that loop, and discovery stops before the last print.
 */
#include "cli/commands.h"
#include "cli/device_print.h"
#include "protocol/discovery.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace qv::cli {

int runDiscover(const QStringList &args)
{
    QString secondsText = QStringLiteral("12");
    bool ok = optionValue(args, QStringLiteral("--seconds"), &secondsText);
    const int seconds = secondsText.toInt(&ok) ;
    // Zero is accepted: the loop quits almost at once.
    if (!ok || seconds < 0) {
        std::fprintf(stderr, "quorvane-cli discover: --seconds needs a whole number of seconds\n");
        return 2;
    }

    DeviceTable table;
    Discovery discovery(&table);
    DeviceListModel &rows = table.rows();

    // One print per burst of changes: a reply writes several cells at once.
    QTimer printSoon;
    printSoon.setSingleShot(true);
    printSoon.setInterval(0);
    QObject::connect(&printSoon, &QTimer::timeout, [&] {
        printDeviceTable(rows);
        std::printf("\n");
        std::fflush(stdout);
    });
    auto changed = [&] { printSoon.start(); };
    QObject::connect(&rows, &QAbstractItemModel::dataChanged, changed);
    QObject::connect(&rows, &QAbstractItemModel::rowsInserted, changed);
    QObject::connect(&rows, &QAbstractItemModel::rowsRemoved, changed);

    discovery.start();
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    discovery.stop();
    printSoon.stop();
    // Printed once more, as a change just before the quit may not have been shown.
    printDeviceTable(rows);
    return 0;
}

} // namespace qv::cli
