/*
 * Lays the units out as plain text in two passes, first measuring each column over heading and
 * cells, then padding the lines to those widths.
 */
#include "cli/device_print.h"

#include <cstdio>

namespace qv::cli {

namespace {

// A unit as the list's columns show it.
QStringList unitCells(const UnitInfo &unit)
{
    // The order and number of cells must match DeviceListModel::headings() and ColumnCount, since
    // deviceTableText indexes both by column.
    return {unit.typeText(), unit.name, unit.version, unit.mac, unitStatusText(unit.status, unit.percent)};
}

} // namespace

QString deviceTableText(const DeviceListModel &rows)
{
    const QStringList &heads = DeviceListModel::headings();
    QList<QStringList> cells;
    for (int r = 0; r < rows.count(); ++r)
        cells << unitCells(rows.unit(r));
    QList<int> widths;
    for (int c = 0; c < DeviceListModel::ColumnCount; ++c) {
        int w = int(heads.at(c).size());
        for (const QStringList &row : cells)
            w = qMax(w, int(row.at(c).size()));
        widths << w;
    }
    auto line = [&](auto cellAt) {
        QString s;
        for (int c = 0; c < DeviceListModel::ColumnCount; ++c) {
            const QString text = cellAt(c);
            // The last column stays unpadded, so no line ends in filler. In a column 5 wide, "ab"
            // is filled up to 7 characters.
            s += c + 1 < DeviceListModel::ColumnCount ? text.leftJustified(widths[c] + 2) : text;
        }
        return s + QLatin1Char('\n');
    };
    QString out = line([&](int c) { return heads.at(c); });
    for (const QStringList &row : cells)
        out += line([&](int c) { return row.at(c); });
    return out;
}

void printDeviceTable(const DeviceListModel &rows, std::FILE *out)
{
    std::fputs(deviceTableText(rows).toUtf8().constData(), out);
    std::fflush(out);
}

} // namespace qv::cli
