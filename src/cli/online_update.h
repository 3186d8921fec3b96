#pragma once
// For `upgrade --online` and `download`: the update check, then, when the server offers
// a newer build, its download into the working folder, with progress on standard error.
#include "core/update/download.h"

namespace qv {
class UserNotice;
}

namespace qv::cli {

// Uses the update host and probe address of the settings. ok is false when the
// check or a download failed; message says what happened either way. `cancel`, set
// from another thread, abandons the check or the downloads.
OnlineUpdateOutcome fetchOnlineFirmware(const QString &workFolder, const QString &packageBuildNumber,
                                        UserNotice *notice, const std::atomic<bool> *cancel = nullptr);

} // namespace qv::cli
