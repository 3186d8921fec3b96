#pragma once
// upgrade --notify: the command's end as a desktop notification, for a user who left
// the terminal while the upgrade ran.
#include "core/protocol/device_table.h"

namespace qv::cli {

// The notification for the exit code `code` of the upgrade, one line per unit of
// `rows`; critical when the upgrade failed. A cancelled or interrupted command (the
// user's own act) notifies nothing. Waits for the notification service a few seconds
// at most; without one, nothing is shown.
void notifyDesktop(int code, const DeviceListModel &rows);

} // namespace qv::cli
