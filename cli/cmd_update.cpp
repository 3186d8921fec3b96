// quorvane-cli check-update: the update check as the window runs it at start-up,
// with its findings printed.
#include "cli/commands.h"

#include "platform/resources.h"
#include "update/update_checker.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>

namespace qv::cli {

namespace {

QString localWorkFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base.isEmpty() ? QString() : base + QLatin1String("/QXR05/");
}

// The build number of the local package: the six characters before ".bin" in the RX
// file name of the working folder's package description, or of the built-in one.
QString localPackageBuildNumber(const QString &workFolder)
{
    QByteArray ini;
    QFile f(workFolder + QLatin1String("UpdateInfoQXR05.ini"));
    if (!workFolder.isEmpty() && f.open(QIODevice::ReadOnly))
        ini = f.read(64 * 1024);
    if (ini.isEmpty())
        ini = loadResource("BIN_FILE", 198);
    bool inRx = false;
    for (QByteArray line : ini.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('['))
            inRx = line.compare("[RX]", Qt::CaseInsensitive) == 0;
        else if (inRx && line.toLower().startsWith("filename=")) {
            const QByteArray name = line.mid(9).trimmed();
            return name.size() >= 10 ? QString::fromLatin1(name.chopped(4).right(6)) : QString();
        }
    }
    return {};
}

void printValue(const char *label, const QString &value)
{
    // "Date =" keeps its line feed; print it as one line all the same.
    QString v = value;
    while (v.endsWith(QLatin1Char('\n')) || v.endsWith(QLatin1Char('\r')))
        v.chop(1);
    std::printf("  %-12s %s\n", label, qPrintable(v));
}

} // namespace

int runCheckUpdate(const QStringList &)
{
    UpdateContext context = UpdateContext::fromSettings();
    context.workFolder = localWorkFolder();
    context.packageBuildNumber = localPackageBuildNumber(context.workFolder);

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
        std::printf("Decision:            newer firmware %s is available\n", qPrintable(v.LatestVersion));
    else
        std::printf("Decision:            no newer firmware\n");
    return 0;
}

} // namespace qv::cli
