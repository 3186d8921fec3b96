/*
 * Refuses an online update before an upgrade: prints a notice, returns 2.
 */
#include "cli/commands.h"

#include <cstdio>

namespace qv::cli {

int runOnlineUpdateBeforeUpgrade(bool)
{
    std::fprintf(stderr, "quorvane-cli upgrade: --online is not available in this build\n");
    return 2;
}

} // namespace qv::cli
