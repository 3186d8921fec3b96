#include "cli/commands.h"
#include "cli/device_print.h"
#include "core/protocol/discovery.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace qv::cli {

int runDiscover(const QStringList &args)
{
    QString secondsText = QStringLiteral("12");
    bool ok = optionValue(args, QStringLiteral("--seconds"), &secondsText);
    const int seconds = ok ? secondsText.toInt(&ok) : -1;
    if (!ok || seconds < 0 || seconds > 24 * 3600) {
        std::fprintf(stderr, "quorvane-cli discover: --seconds needs a whole number of seconds\n");
        return 2;
    }

    DeviceTable table;
    Discovery discovery(&table);
    DeviceListModel &rows = table.rows();

    // One print per burst of changes (a reply writes several cells at once), and
    // only when what the table shows has changed: a unit answers every pass.
    QString lastPrinted;
    QTimer printSoon;
    printSoon.setSingleShot(true);
    printSoon.setInterval(0);
    QObject::connect(&printSoon, &QTimer::timeout, [&] {
        const QString text = deviceTableText(rows);
        if (text == lastPrinted)
            return;
        lastPrinted = text;
        std::fputs(qUtf8Printable(text), stdout);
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
    printDeviceTable(rows);
    return 0;
}

} // namespace qv::cli
