#include "cli/online_update.h"

#include <cstdio>

namespace qv::cli {

OnlineUpdateOutcome fetchOnlineFirmware(const QString &workFolder, const QString &packageBuildNumber,
                                        UserNotice *notice, const std::atomic<bool> *cancel)
{
    UpdateContext context = UpdateContext::fromSettings();
    context.cancel = cancel;
    context.workFolder = workFolder;
    context.packageBuildNumber = packageBuildNumber;
    std::printf("Checking %s for newer firmware...\n", qPrintable(UpdateInfoUrl(context.updateHost)));
    std::fflush(stdout);
    int shown = -2;
    bool lineOpen = false;
    const OnlineUpdateOutcome out = FetchNewerFirmware(context, notice, [&](int percent, qint64 received, qint64) {
        if (percent == shown && percent != -1)
            return;
        shown = percent;
        if (percent >= 0)
            std::printf("\r  downloading %3d %%", percent);
        else
            std::printf("\r  downloading %lld bytes", static_cast<long long>(received));
        lineOpen = true;
        if (percent == 100) {
            lineOpen = false;
            std::printf("\n");
            shown = -2;
        }
        std::fflush(stdout);
    });
    std::printf("%s%s\n", lineOpen ? "\n" : "", qPrintable(out.message));
    return out;
}

} // namespace qv::cli
