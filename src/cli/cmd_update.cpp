// quorvane-cli check-update: the update check as the window runs it at start-up,
// with its findings printed.
#include "cli/commands.h"

#include "core/package/firmware_package.h"
#include "core/printable_text.h"
#include "core/package/workfolder.h"
#include "core/update/update_checker.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>

namespace qv::cli {

namespace {

// The working folder and the build number of its package, as the window's start-up
// prepares them (the folder is not cleared: a package downloaded earlier counts).
QString preparePackage()
{
    if (WorkFolder().isEmpty())
        setWorkFolder(GetWorkFolder());
    ExtractPackageIni();
    FirmwarePackage::instance().CheckFirmwareImages(nullptr);
    return FirmwarePackage::instance().values().PackageBuildNumber;
}

void printValue(const char *label, const QString &value)
{
    // "Date =" keeps its line feed; print it as one line all the same.
    QString v = value;
    while (v.endsWith(QLatin1Char('\n')) || v.endsWith(QLatin1Char('\r')))
        v.chop(1);
    std::printf("  %-12s %s\n", label, qPrintable(printableText(v)));
}

} // namespace

int runCheckUpdate(const QStringList &)
{
    UpdateContext context = UpdateContext::fromSettings();
    context.packageBuildNumber = preparePackage();
    context.workFolder = WorkFolder();

    UpdateChecker checker;
    QEventLoop loop;
    QObject::connect(&checker, &UpdateChecker::checkFinished, &loop, &QEventLoop::quit);
    checker.setMainPage(nullptr);  // no window: the result is delivered as soon as it is known
    checker.start(context);
    loop.exec();

    const UpdateCheckResult r = *checker.result();
    const bool probeOk = r.outcome != UpdateCheckResult::ProbeFailed;
    std::printf("Probe:               %s  %s\n", qPrintable(context.probeUrl), probeOk ? "ok" : "failed");
    if (!probeOk) {
        std::printf("Decision:            no check made (no network connection)\n");
        return 1;
    }
    const bool fetched = r.outcome != UpdateCheckResult::NotFetched;
    std::printf("Update description:  %s  %s\n", qPrintable(UpdateInfoUrl(context.updateHost)),
                fetched ? "fetched" : "not fetched");
    if (!fetched) {
        std::printf("Decision:            no check made (the update description could not be fetched)\n");
        return 1;
    }
    const UpdateValues &v = r.values;
    printValue("Date:", v.ReleaseDate);
    printValue("Version:", v.LatestVersion);
    printValue("Build:", v.LatestBuild);
    printValue("RX image:", v.RxImageUrl);
    printValue("RX size:", v.RxImageSize);
    printValue("TX image:", v.TxImageUrl);
    printValue("TX size:", v.TxImageSize);
    std::printf("Local package build: %s\n", qPrintable(context.packageBuildNumber));
    if (r.outcome == UpdateCheckResult::Newer)
        std::printf("Decision:            newer firmware %s is available\n", qPrintable(printableText(v.LatestVersion)));
    else
        std::printf("Decision:            no newer firmware\n");
    return 0;
}

} // namespace qv::cli
