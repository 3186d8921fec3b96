#include "cli/command_line.h"
#include "cli/online_update.h"
#include "cli/online_upgrade.h"
#include "cli/output.h"
#include "cli/terminal_notice.h"
#include "core/package/firmware_package.h"
#include "core/package/workfolder.h"

#include <cstdio>

namespace qv::cli {

int runOnlineUpdateBeforeUpgrade(bool answerYes, bool json, const std::atomic<bool> *cancel)
{
    if (WorkFolder().isEmpty())
        setWorkFolder(GetWorkFolder());
    if (WorkFolder().isEmpty()) {
        std::fprintf(stderr, "quorvane-cli upgrade: no working folder (no home folder)\n");
        return ExitFailed;
    }
    ExtractPackageIni();
    FirmwarePackage::instance().CheckFirmwareImages(nullptr);
    OnlineUpdateOutcome out;
    {
        // With JSON the download's progress goes to standard error.
        StdoutToStderr quiet(json);
        TerminalNotice notice(answerYes);
        out = fetchOnlineFirmware(WorkFolder(), FirmwarePackage::instance().values().PackageBuildNumber, &notice,
                                  cancel);
    }
    if (json)
        printJsonLine({{QStringLiteral("event"), QStringLiteral("online")},
                       {QStringLiteral("ok"), out.ok},
                       {QStringLiteral("message"), out.message}});
    return out.ok ? ExitOk : ExitFailed;
}

} // namespace qv::cli
