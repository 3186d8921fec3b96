#pragma once
#include "core/protocol/device_table.h"

#include <cstdio>

namespace qv::cli {

// The device table as text: the five headings, then one line per row.
QString deviceTableText(const DeviceListModel &rows);
// On standard output as a result, or on standard error as news on the way.
void printDeviceTable(const DeviceListModel &rows, std::FILE *out = stdout);

} // namespace qv::cli
