// quorvane-cli package: the working folder, the package it holds and its check.
#include "cli/command_line.h"
#include "cli/output.h"
#include "core/notice.h"
#include "core/package/firmware_package.h"
#include "core/package/uimage.h"
#include "core/package/workfolder.h"
#include "core/protocol/upgrade_flow.h"
#include "platform/resources.h"

#include <QFileInfo>
#include <QJsonArray>

#include <cstdio>

namespace qv::cli {

namespace {

// The package check's messages, printed (or collected for JSON) instead of shown in a box.
class ConsoleNotice : public UserNotice {
public:
    // With collect set, messages are kept for the JSON document; otherwise each is printed the
    // moment it arrives.
    explicit ConsoleNotice(bool collect) : m_collect(collect) {}
    void standardMessage(const QString &caption, const QString &text, MessageIcon) override
    {
        say(caption + QStringLiteral(": ") + text);
    }
    QJsonArray messages;

private:
    void say(const QString &text)
    {
        // In JSON mode a line printed here would land on standard output ahead of the document and
        // spoil it for a parser.
        if (m_collect)
            messages.append(text);
        else
            std::printf("%s\n", qPrintable(text));
    }
    bool m_collect;
};

QString builtInImageText(int id)
{
    QString name;
    // The name comes from the image itself, filled in by the check; when the check fails, the name
    // is not used.
    if (!checkUImage(loadResource("BIN_FILE", id), &name))
        return QStringLiteral("damaged");
    return name;
}

QString orNone(const QString &s)
{
    return s.isEmpty() ? QStringLiteral("(none)") : s;
}

// What the check's verdict means for the user. A folder without the package's image
// files is the usual case (nothing downloaded yet), not a failure.
enum class Verdict { Passed, NoImages, Failed };

// A passed check settles it. Otherwise one existing image file is enough for Failed: with the RX
// file there and the TX file missing the result is Failed, and with neither there it is NoImages.
Verdict verdictOf(bool passed, const QString &folder, const PackageFileNames &names)
{
    if (passed)
        return Verdict::Passed;
    // The empty name has to be ruled out first, because folder + "" is the folder itself, which
    // exists and would count as an image. The two are joined without a separator, so the folder
    // must end in one.
    auto present = [&](const QString &name) { return !name.isEmpty() && QFileInfo::exists(folder + name); };
    return present(names.rx) || present(names.tx) ? Verdict::Failed : Verdict::NoImages;
}

const char *verdictText(Verdict v)
{
    switch (v) {
    case Verdict::Passed: return "passed, the package's image files are used";
    case Verdict::NoImages: return "no image files in the working folder, the built-in images are used";
    case Verdict::Failed: return "failed, the built-in images are used";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new verdict is not handled.
    return "";
}

// The value of the JSON field "check". It is separate from verdictText so that the sentence can be
// reworded without changing what programs compare against.
const char *verdictWord(Verdict v)
{
    switch (v) {
    case Verdict::Passed: return "passed";
    case Verdict::NoImages: return "noImages";
    case Verdict::Failed: return "failed";
    }
    return "";
}

} // namespace

int runPackage(const Args &args)
{
    const bool json = args.json();
    // A working folder set earlier is kept; one is looked up only when there is none.
    if (WorkFolder().isEmpty())
        setWorkFolder(GetWorkFolder());
    const QString folder = WorkFolder();
    const bool ini = ExtractPackageIni();
    const PackageFileNames names = readPackageFileNames();
    ConsoleNotice notice(json);
    // Printed before the check runs, because in text mode the notice prints its messages during
    // the check: they come out between these lines and "Check:".
    if (!json) {
        std::printf("Working folder:       %s\n", qPrintable(orNone(folder)));
        std::printf("Package description:  %s\n", ini ? qPrintable(packageIniPath()) : "(none)");
        std::printf("RX file name:         %s\n", qPrintable(orNone(names.rx)));
        std::printf("TX file name:         %s\n", qPrintable(orNone(names.tx)));
    }
    FirmwarePackage &package = FirmwarePackage::instance();
    const Verdict verdict = verdictOf(package.CheckFirmwareImages(&notice), folder, names);
    package.TrimVersionTexts();
    // Copied after the check and the trimming, so both output forms show the same trimmed texts.
    const PackageValues v = package.values();
    const QString builtInRx = builtInImageText(kBuiltInRxImageId);
    const QString builtInTx = builtInImageText(kBuiltInTxImageId);
    if (json) {
        printJson({
            {QStringLiteral("workFolder"), folder},
            {QStringLiteral("packageDescription"), ini ? QJsonValue(packageIniPath()) : QJsonValue()},
            {QStringLiteral("rxFileName"), names.rx},
            {QStringLiteral("txFileName"), names.tx},
            {QStringLiteral("check"), QLatin1String(verdictWord(verdict))},
            {QStringLiteral("usesBuiltInImages"), v.UseBuiltInImages},
            {QStringLiteral("messages"), notice.messages},
            {QStringLiteral("rxVersion"), UpgradeFlow::buildOf(v.RxVersionText)},
            {QStringLiteral("txVersion"), UpgradeFlow::buildOf(v.TxVersionText)},
            {QStringLiteral("packageBuildNumber"), v.PackageBuildNumber},
            {QStringLiteral("builtInImages"), QJsonObject{{QStringLiteral("rx"), builtInRx}, {QStringLiteral("tx"), builtInTx}}},
        });
        // The command succeeds whatever the verdict is; a script has to read "check" to learn of a
        // failed package.
        return ExitOk;
    }
    std::printf("Check:                %s\n", verdictText(verdict));
    std::printf("%s\n%s\n", qPrintable(v.RxVersionText), qPrintable(v.TxVersionText));
    std::printf("Package build number: %s\n", qPrintable(orNone(v.PackageBuildNumber)));
    std::printf("Built-in images:      %s, %s\n", qPrintable(builtInRx), qPrintable(builtInTx));
    return ExitOk;
}

} // namespace qv::cli
