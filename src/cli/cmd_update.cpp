// quorvane-cli check-update: the update check as the window runs it at start-up,
// with its findings printed; and quorvane-cli download, which fetches what it finds.
#include "cli/command_line.h"
#include "cli/online_upgrade.h"
#include "cli/output.h"

#include "core/package/firmware_package.h"
#include "core/printable_text.h"
#include "core/package/workfolder.h"
#include "core/protocol/upgrade_flow.h"
#include "core/update/check_report.h"
#include "core/update/update_checker.h"

#include <QEventLoop>

#include <cstdio>

namespace qv::cli {

namespace {

// The working folder and the build number of its package, as the window's start-up
// prepares them (the folder is not cleared: a package downloaded earlier counts).
QString preparePackage()
{
    // A folder that is already set is kept, so a later call in the same process goes on with the
    // same one.
    if (WorkFolder().isEmpty())
        setWorkFolder(GetWorkFolder());
    ExtractPackageIni();
    // The result is not looked at: a check needs only the build number read from values() next.
    // runDownload calls the same function and does test it.
    FirmwarePackage::instance().CheckFirmwareImages(nullptr);
    return FirmwarePackage::instance().values().PackageBuildNumber;
}

// The values come from the fetched update description, so each passes through oneLine and
// printableText before it reaches the terminal. The label is padded to 12 columns: "Date:" (5
// characters) gets 7 spaces, and with the indent and the separator every value starts in column
// 16.
void printValue(const char *label, const QString &value)
{
    std::printf("  %-12s %s\n", label, qPrintable(printableText(oneLine(value))));
}

// Shared by the text output and the JSON field, so both name the same command.
const char *const kHowToGetIt = "quorvane-cli upgrade --online";

// Why no check was made, on standard error, whatever the output's form.
void sayNoCheck(const UpdateContext &context, bool probeOk)
{
    if (!probeOk)
        std::fprintf(stderr, "quorvane-cli check-update: no network connection (%s did not answer)\n",
                     qPrintable(context.probeUrl));
    else
        std::fprintf(stderr, "quorvane-cli check-update: the update description %s could not be fetched\n",
                     qPrintable(UpdateInfoUrl(context.updateHost)));
    std::fflush(stderr);
}

// Turns the signal-driven checker into a blocking call. The nested loop ends only on
// checkFinished, so the connection is made before start(), and the signal has to arrive while
// exec() runs: a quit() before that is forgotten. The result is returned by value because the
// checker is destroyed on return.
UpdateCheckResult check(const UpdateContext &context)
{
    UpdateChecker checker;
    QEventLoop loop;
    QObject::connect(&checker, &UpdateChecker::checkFinished, &loop, &QEventLoop::quit);
    checker.setMainPage(nullptr);  // no window: the result is delivered as soon as it is known
    checker.start(context);
    loop.exec();
    return *checker.result();
}

// The document is printed for every outcome, a failed check included, so a script always gets its
// JSON; the reason for a failure follows on standard error.
int printJsonResult(const UpdateContext &context, const UpdateCheckResult &r)
{
    QJsonObject doc = updateCheckReport(context, r);
    if (r.outcome == UpdateCheckResult::Newer)
        doc.insert(QStringLiteral("howToGetIt"), QLatin1String(kHowToGetIt));
    printJson(doc);
    // These two outcomes mean that no description was read. Any other one, newer firmware or not,
    // counts as a check made and exits with ExitOk.
    const bool fetched = r.outcome != UpdateCheckResult::ProbeFailed && r.outcome != UpdateCheckResult::NotFetched;
    if (!fetched)
        sayNoCheck(context, r.outcome != UpdateCheckResult::ProbeFailed);
    return fetched ? ExitOk : ExitFailed;
}

} // namespace

int runCheckUpdate(const Args &args)
{
    UpdateContext context = UpdateContext::fromSettings();
    // Has to come before WorkFolder() is read below, since it may be what sets the folder.
    context.packageBuildNumber = preparePackage();
    context.workFolder = WorkFolder();
    const UpdateCheckResult r = check(context);
    if (args.json())
        return printJsonResult(context, r);

    const bool probeOk = r.outcome != UpdateCheckResult::ProbeFailed;
    std::printf("Probe:               %s  %s\n", qPrintable(context.probeUrl), probeOk ? "ok" : "failed");
    if (!probeOk) {
        std::printf("Decision:            no check made (no network connection)\n");
        // Standard output is flushed before the message on standard error, so the two keep their
        // order when both go to the same place.
        std::fflush(stdout);
        sayNoCheck(context, probeOk);
        return ExitFailed;
    }
    const bool fetched = r.outcome != UpdateCheckResult::NotFetched;
    std::printf("Update description:  %s  %s\n", qPrintable(UpdateInfoUrl(context.updateHost)),
                fetched ? "fetched" : "not fetched");
    if (!fetched) {
        std::printf("Decision:            no check made (the update description could not be fetched)\n");
        std::fflush(stdout);
        // probeOk is true here, which selects the message about the description instead of the one
        // about the network.
        sayNoCheck(context, probeOk);
        return ExitFailed;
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
    if (r.outcome == UpdateCheckResult::Newer) {
        std::printf("Decision:            newer firmware %s is available\n",
                    qPrintable(printableText(oneLine(v.LatestVersion))));
        std::printf("To get it:           %s  (downloads it, then upgrades the units)\n", kHowToGetIt);
        std::printf("                     quorvane-cli download  (only into the working folder, for later)\n");
    } else {
        std::printf("Decision:            no newer firmware\n");
    }
    return ExitOk;
}

// Newer firmware into the working folder, for a site without internet: the same
// check, downloads and all-or-nothing rule as `upgrade --online`, without units.
int runDownload(const Args &args)
{
    const bool json = args.json();
    OnlineUpdateOutcome out;
    const int rc = fetchNewerFirmware("download", json, &out);
    // The package the folder holds now, as an upgrade would find it.
    FirmwarePackage &package = FirmwarePackage::instance();
    // The order matters: the folder is examined only after a successful fetch, and
    // UseBuiltInImages is read only after CheckFirmwareImages has run. A package counts only if
    // the built-in images are not used in its place.
    const bool passed = rc == ExitOk && package.CheckFirmwareImages(nullptr) && !package.values().UseBuiltInImages;
    const PackageValues v = package.values();
    if (json) {
        QJsonObject doc{
            {QStringLiteral("ok"), rc == ExitOk},
            {QStringLiteral("downloaded"), out.downloaded},
            {QStringLiteral("interrupted"), rc == ExitInterrupted},
            {QStringLiteral("message"), out.message},
            {QStringLiteral("workFolder"), WorkFolder()},
        };
        // Left out unless the package passed, so "ok" can be true with no "package" beside it.
        if (passed)
            doc.insert(QStringLiteral("package"),
                       QJsonObject{{QStringLiteral("build"), v.PackageBuildNumber},
                                   {QStringLiteral("rxVersion"), UpgradeFlow::buildOf(v.RxVersionText)},
                                   {QStringLiteral("txVersion"), UpgradeFlow::buildOf(v.TxVersionText)}});
        printJson(doc);
        return rc;
    }
    // In text form a failure adds nothing here and only passes on its exit code; the JSON form
    // above has already reported it.
    if (rc != ExitOk)
        return rc;
    std::printf("%s\n", qUtf8Printable(out.message));
    if (passed)
        std::printf("The working folder holds package build %s (%s, %s); 'quorvane-cli upgrade' sends it.\n",
                    qPrintable(v.PackageBuildNumber), qPrintable(UpgradeFlow::buildOf(v.RxVersionText)),
                    qPrintable(UpgradeFlow::buildOf(v.TxVersionText)));
    return rc;
}

} // namespace qv::cli
