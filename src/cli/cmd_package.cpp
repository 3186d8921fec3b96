#include "cli/commands.h"
#include "core/notice.h"
#include "core/package/firmware_package.h"
#include "core/package/uimage.h"
#include "core/package/workfolder.h"
#include "platform/resources.h"

#include <cstdio>

namespace qv::cli {

namespace {

// The package check's messages, printed instead of shown in a box.
class ConsoleNotice : public UserNotice {
public:
    void standardMessage(const QString &caption, const QString &text, MessageIcon) override
    {
        std::printf("%s: %s\n", qPrintable(caption), qPrintable(text));
    }
    int askQuestion(const TextItem &item) override
    {
        std::printf("%s\n", qPrintable(item.text));
        return 2;
    }
    void showNotice(const TextItem &item) override { std::printf("%s\n", qPrintable(item.text)); }
};

QString builtInImageText(int id)
{
    QString name;
    if (!checkUImage(loadResource("BIN_FILE", id), &name))
        return QStringLiteral("damaged");
    return name;
}

QString orNone(const QString &s)
{
    return s.isEmpty() ? QStringLiteral("(none)") : s;
}

} // namespace

int runPackage(const QStringList &args)
{
    if (!args.isEmpty()) {
        std::fprintf(stderr, "quorvane-cli package: takes no options\n");
        return 2;
    }
    if (WorkFolder().isEmpty())
        setWorkFolder(GetWorkFolder());
    const QString folder = WorkFolder();
    std::printf("Working folder:       %s\n", qPrintable(orNone(folder)));
    const bool ini = ExtractPackageIni();
    std::printf("Package description:  %s\n",
                ini ? qPrintable(packageIniPath()) : "(none, the built-in images are used)");
    const PackageFileNames names = readPackageFileNames();
    std::printf("RX file name:         %s\n", qPrintable(orNone(names.rx)));
    std::printf("TX file name:         %s\n", qPrintable(orNone(names.tx)));

    ConsoleNotice notice;
    FirmwarePackage &package = FirmwarePackage::instance();
    const bool passed = package.CheckFirmwareImages(&notice);
    std::printf("Check:                %s\n",
                passed ? "passed, the package's image files are used"
                       : "failed, the built-in images are used");
    package.TrimVersionTexts();
    const PackageValues v = package.values();
    std::printf("%s\n%s\n", qPrintable(v.RxVersionText), qPrintable(v.TxVersionText));
    std::printf("Package build number: %s\n", qPrintable(orNone(v.PackageBuildNumber)));
    std::printf("Built-in images:      %s, %s\n", qPrintable(builtInImageText(kBuiltInRxImageId)),
                qPrintable(builtInImageText(kBuiltInTxImageId)));
    return 0;
}

} // namespace qv::cli
