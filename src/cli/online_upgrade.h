#pragma once
// upgrade --online and download: the update check and, when the server offers a newer
// build, its download into the working folder.
#include "core/update/download.h"

#include <csignal>
#include <initializer_list>

namespace qv::cli {

// What ends a command in order: Ctrl-C, a kill, and a closed terminal (or an ended SSH
// session), which asks the same as SIGTERM.
inline constexpr std::initializer_list<int> kStopSignals = {SIGINT, SIGTERM, SIGHUP};

// Checks for newer firmware and downloads it into the working folder (the package
// there checked first, as the window's start does). The check and the downloads run
// on a worker, so that a stop signal is heard meanwhile: it abandons them, and the
// working folder stays as it was. Progress goes to standard error. Returns ExitOk
// (downloaded, or nothing newer), ExitFailed or ExitInterrupted; `out` says what
// happened. `command` names the command in what it prints.
int fetchNewerFirmware(const char *command, bool json, OnlineUpdateOutcome *out);

} // namespace qv::cli
