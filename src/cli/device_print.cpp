#include "cli/device_print.h"

#include <cstdio>

namespace qv::cli {

QString deviceTableText(const DeviceListModel &rows)
{
    const QStringList &heads = DeviceListModel::headings();
    QList<int> widths;
    for (int c = 0; c < DeviceListModel::ColumnCount; ++c) {
        int w = int(heads.at(c).size());
        for (int r = 0; r < rows.count(); ++r)
            w = qMax(w, int(rows.cell(r, c).size()));
        widths << w;
    }
    auto line = [&](auto cellAt) {
        QString s;
        for (int c = 0; c < DeviceListModel::ColumnCount; ++c) {
            const QString text = cellAt(c);
            s += c + 1 < DeviceListModel::ColumnCount ? text.leftJustified(widths[c] + 2) : text;
        }
        return s + QLatin1Char('\n');
    };
    QString out = line([&](int c) { return heads.at(c); });
    for (int r = 0; r < rows.count(); ++r)
        out += line([&](int c) { return rows.cell(r, c); });
    return out;
}

void printDeviceTable(const DeviceListModel &rows)
{
    std::fputs(deviceTableText(rows).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

} // namespace qv::cli
