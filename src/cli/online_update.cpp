/*
 * Runs the firmware check and download from the stored settings plus the caller's folder, build
 * number and cancel flag, redrawing one progress line on standard error.
 */
#include "cli/online_update.h"

#include "cli/output.h"

#include <cstdio>

namespace qv::cli {

OnlineUpdateOutcome fetchOnlineFirmware(const QString &workFolder, const QString &packageBuildNumber,
                                        UserNotice *notice, const std::atomic<bool> *cancel)
{
    UpdateContext context = UpdateContext::fromSettings();
    context.cancel = cancel;
    context.workFolder = workFolder;
    context.packageBuildNumber = packageBuildNumber;
    const bool quiet = quietOutput();
    if (!quiet) {
        std::fprintf(stderr, "Checking %s for newer firmware...\n", qPrintable(UpdateInfoUrl(context.updateHost)));
        std::fflush(stderr);
    }
    // -2 is neither a percentage nor -1, so the first report is drawn.
    int shown = -2;
    bool lineOpen = false;
    const OnlineUpdateOutcome out = FetchNewerFirmware(context, notice, [&](int percent, qint64 received, qint64) {
        // A repeated percentage is skipped, but -1 is redrawn because its line shows the byte
        // count.
        if (quiet || (percent == shown && percent != -1))
            return;
        shown = percent;
        if (percent >= 0)
            std::fprintf(stderr, "\r  downloading %3d %%", percent);
        else
            std::fprintf(stderr, "\r  downloading %lld bytes", static_cast<long long>(received));
        lineOpen = true;
        if (percent == 100) {
            lineOpen = false;
            std::fputc('\n', stderr);
            // Lets a following download draw from its first report, on a new line.
            shown = -2;
        }
        std::fflush(stderr);
    });
    // Ends a line that never reached 100, so later messages start on their own.
    if (lineOpen)
        std::fputc('\n', stderr);
    return out;
}

} // namespace qv::cli
