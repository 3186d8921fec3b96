#pragma once

namespace qv::cli {

// upgrade --online: checks for newer firmware and downloads it into the working
// folder; 0 to go on with the upgrade, else the exit code.
int runOnlineUpdateBeforeUpgrade(bool answerYes, bool json);

} // namespace qv::cli
