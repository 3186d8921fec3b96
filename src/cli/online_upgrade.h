#pragma once

#include <atomic>

namespace qv::cli {

// upgrade --online: checks for newer firmware and downloads it into the working
// folder; 0 to go on with the upgrade, else the exit code. `cancel`, set from another
// thread, abandons it (ExitFailed, the working folder as it was).
int runOnlineUpdateBeforeUpgrade(bool answerYes, bool json, const std::atomic<bool> *cancel = nullptr);

} // namespace qv::cli
