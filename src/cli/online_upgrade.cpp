#include "cli/commands.h"
#include "cli/online_update.h"
#include "cli/terminal_notice.h"
#include "core/package/firmware_package.h"
#include "core/package/workfolder.h"

#include <cstdio>

namespace qv::cli {

int runOnlineUpdateBeforeUpgrade(bool answerYes)
{
    if (WorkFolder().isEmpty())
        setWorkFolder(GetWorkFolder());
    if (WorkFolder().isEmpty()) {
        std::fprintf(stderr, "quorvane-cli upgrade: no working folder (no home folder)\n");
        return 1;
    }
    ExtractPackageIni();
    FirmwarePackage::instance().CheckFirmwareImages(nullptr);
    TerminalNotice notice(answerYes);
    const OnlineUpdateOutcome out =
        fetchOnlineFirmware(WorkFolder(), FirmwarePackage::instance().values().PackageBuildNumber, &notice);
    std::printf("%s\n", qPrintable(out.message));
    std::fflush(stdout);
    return out.ok ? 0 : 1;
}

} // namespace qv::cli
