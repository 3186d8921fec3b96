#include "cli/online_upgrade.h"

#include "cli/command_line.h"
#include "cli/online_update.h"
#include "cli/output.h"
#include "cli/terminal_notice.h"
#include "core/package/firmware_package.h"
#include "core/package/workfolder.h"
#include "platform/http_client.h"
#include "platform/stop_signals.h"
#include "platform/trace.h"

#include <QEventLoop>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>
#include <thread>

namespace qv::cli {

int fetchNewerFirmware(const char *command, bool json, OnlineUpdateOutcome *out)
{
    if (WorkFolder().isEmpty())
        setWorkFolder(GetWorkFolder());
    if (WorkFolder().isEmpty()) {
        out->message = QStringLiteral("no working folder (no home folder)");
        std::fprintf(stderr, "quorvane-cli %s: %s\n", command, qPrintable(out->message));
        return ExitFailed;
    }

    std::atomic<bool> cancel{false};
    QEventLoop loop;
    // The HTTP library (with TLS, some thirty libraries) loads on the worker while this
    // thread checks the held package, whose build the update check compares against.
    std::promise<QString> held;
    std::thread worker([&, localBuild = held.get_future()]() mutable {
        httpPrepare();
        // What the core prints goes to standard error: standard output keeps the result.
        StdoutToStderr quiet(json);
        TerminalNotice notice(false);
        *out = fetchOnlineFirmware(WorkFolder(), localBuild.get(), &notice, &cancel);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    ExtractPackageIni();
    FirmwarePackage::instance().CheckFirmwareImages(nullptr);
    held.set_value(FirmwarePackage::instance().values().PackageBuildNumber);
    StopSignals stop(&loop, kStopSignals, [&](int signal) {
        if (cancel.exchange(true))
            return;
        trace("quorvane-cli %s: signal %d during the update check or download\n", command, signal);
        std::fprintf(stderr, "quorvane-cli %s: interrupted; the download is abandoned\n", command);
        std::fflush(stderr);
    });
    loop.exec();
    worker.join();
    if (cancel.load())
        return ExitInterrupted;
    if (!out->ok) {
        std::fprintf(stderr, "quorvane-cli %s: %s\n", command, qPrintable(out->message));
        std::fflush(stderr);
        return ExitFailed;
    }
    return ExitOk;
}

} // namespace qv::cli
