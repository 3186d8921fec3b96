/*
 * Refuses the package command: prints a notice and returns 2.
 */
#include "cli/commands.h"

#include <cstdio>

namespace qv::cli {

int runPackage(const QStringList &)
{
    std::fprintf(stderr, "quorvane-cli: this command is not available yet\n");
    return 2;
}

} // namespace qv::cli
