#pragma once
#include "core/protocol/device_table.h"

namespace qv::cli {

// The device table as text: the five headings, then one line per row.
QString deviceTableText(const DeviceListModel &rows);
void printDeviceTable(const DeviceListModel &rows);

} // namespace qv::cli
