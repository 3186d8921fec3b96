/*
 * Decides whether an upgrade sends the image pair in the working folder or the pair built into the
 * program, and whether a unit needs it. The description names the files, inspectPackage reads them
 * and judgePackage applies the rules to the header names and check results, so facts gathered
 * elsewhere meet the same verdict. FirmwarePackage keeps the outcome behind one mutex:
 * CheckFirmwareImages fills a private copy of the values and publishes it in one step, so readers
 * never see a half-updated set. TrimVersionTexts belongs after a check, which writes the untrimmed
 * texts again.
 */
#include "core/package/firmware_package.h"

#include "core/notice.h"
#include "core/package/uimage.h"
#include "core/package/workfolder.h"
#include "platform/ini.h"
#include "platform/resources.h"
#include "platform/trace.h"

#include <QMutexLocker>


#include <algorithm>
#include <climits>
#include <cstring>

namespace qv {

namespace {

// Cuts the last four characters whatever they are, so it fits a dot and a three-letter extension:
// "QXR05R-2.1.0.250411.bin" becomes "QXR05R-2.1.0.250411". Four characters or fewer give an empty
// text.
QString withoutExtension(const QString &s)
{
    return s.size() > 4 ? s.left(s.size() - 4) : QString();
}

// "2.1.0.250411" gives "2"; a text without a dot counts as a whole.
QString majorPart(const QString &version)
{
    const qsizetype dot = version.indexOf(QLatin1Char('.'));
    return dot < 0 ? version : version.left(dot);
}

// The image name from the first 64 bytes; a shorter image reads as zero-filled.
QString headerName(const ImageBytes &image)
{
    // uImageName reads a full header however short the image is, so the buffer has the full size
    // and starts zeroed.
    uint8_t hdr[kUImageHeaderSize] = {};
    std::memcpy(hdr, image.data(), std::min(image.size(), sizeof hdr));
    return uImageName(hdr);
}

} // namespace

PackageFileNames readPackageFileNames()
{
    return readPackageFileNames(packageIniPath());
}

PackageFileNames readPackageFileNames(const QString &ini)
{
    // Empty names make inspectPackage answer NotOpened, which CheckFirmwareImages does not report
    // to the user.
    if (ini.isEmpty())
        return {};
    return {readIniString(ini, QStringLiteral("RX"), QStringLiteral("FileName")),
            readIniString(ini, QStringLiteral("TX"), QStringLiteral("FileName"))};
}

bool isPlainFileName(const QString &name)
{
    // A NUL would end the path early once it is passed to the system as a C string, so another
    // file than the one named would be opened.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

PackageInspection inspectPackage(const QString &folder, const PackageFileNames &names)
{
    PackageInspection r;
    // Folder and name are joined as they stand, so the folder must bring its trailing separator.
    r.rxPath = folder + names.rx;
    r.txPath = folder + names.tx;
    // Must come before the plain-name test, which refuses an empty name too and would turn this
    // silent result into a FileError shown to the user.
    if (names.rx.isEmpty() || names.tx.isEmpty()) {
        r.result = PackageInspection::NotOpened;
        r.why = QStringLiteral("no image files named");
        return r;
    }
    // A name that is a path would send a file from anywhere the description points.
    if (!isPlainFileName(names.rx) || !isPlainFileName(names.tx)) {
        r.result = PackageInspection::FileError;
        r.why = QStringLiteral("an image file name is a path");
        return r;
    }

    // Each file is read once: the names, the check and an upgrade all use these bytes.
    const ImageBytes rx = ImageBytes::readFile(r.rxPath);
    const ImageBytes tx = rx.isNull() ? ImageBytes() : ImageBytes::readFile(r.txPath);
    // Null means unreadable, not empty: a file of zero bytes passes here and fails in
    // judgePackage, as its blank name lacks KZT.
    if (rx.isNull() || tx.isNull()) {
        r.result = PackageInspection::NotOpened;
        r.why = QStringLiteral("the image files cannot be opened");
        return r;
    }

    // This replaces the whole result, paths included. The byte views passed to checkUImage are
    // valid because rx and tx outlive the call.
    r = judgePackage(folder, names, {headerName(rx), checkUImage(rx.bytes())},
                     {headerName(tx), checkUImage(tx.bytes())});
    // The bytes are attached only to a package that passed, so a refused image cannot be picked up
    // from the result. The copies share the memory already read.
    if (r.result == PackageInspection::Passed) {
        r.rxImage = rx;
        r.txImage = tx;
    }
    return r;
}

// The tests run in a fixed order and the first that fails sets the result: KZT name, build
// numbers, role, intactness, then age. A damaged image with the wrong role is therefore reported
// as WrongRole.
PackageInspection judgePackage(const QString &folder, const PackageFileNames &names, const ImageFacts &rx,
                               const ImageFacts &tx)
{
    PackageInspection r;
    r.rxPath = folder + names.rx;
    r.txPath = folder + names.tx;
    r.rxVersionText = kRxVersionPrefix + rx.name;
    r.txVersionText = kTxVersionPrefix + tx.name;

    // A path ending in "QXR05R-2.1.0.250411.bin" loses ".bin", keeps "250411" and gives 250411.
    // The header name "KZT407:RX:2.1.0.250411" must end in the same number.
    const long long rxFile = leadingNumber(right6(withoutExtension(r.rxPath)));
    const long long txFile = leadingNumber(right6(withoutExtension(r.txPath)));
    r.rxBuild = leadingNumber(right6(r.rxVersionText));
    r.txBuild = leadingNumber(right6(r.txVersionText));
    const ImageRole rxRole = imageRoleOfName(rx.name);
    const ImageRole txRole = imageRoleOfName(tx.name);
    const long long builtIn = builtInBuildNumber();

    // Preset for the first branch below, which sets only the reason; the other branches replace
    // it.
    r.result = PackageInspection::FileError;
    if (!r.rxVersionText.contains(QLatin1String("KZT"), Qt::CaseInsensitive)
        || !r.txVersionText.contains(QLatin1String("KZT"), Qt::CaseInsensitive)) {
        // Both names go into one arg() call, so a "%2" inside a name read from the image is not
        // taken for a placeholder.
        r.why = QStringLiteral("an image name lacks KZT (%1, %2)").arg(rx.name, tx.name);
    } else if (r.rxBuild != rxFile || r.txBuild != txFile) {
        r.result = PackageInspection::FileDataError;
        r.why = QStringLiteral("the build numbers of the images (%1, %2) differ from their file names (%3, %4)")
                    .arg(r.rxBuild).arg(r.txBuild).arg(rxFile).arg(txFile);
    } else if (rxRole != ImageRole::Receiver || txRole != ImageRole::Transmitter) {
        // Each unit takes only the image of its own role.
        r.result = PackageInspection::WrongRole;
        // When both roles are wrong, only the RX file is named.
        r.why = rxRole != ImageRole::Receiver
                    ? QStringLiteral("the RX file %1 holds no Receiver image (%2)").arg(names.rx, rx.name)
                    : QStringLiteral("the TX file %1 holds no Transmitter image (%2)").arg(names.tx, tx.name);
    } else if (!rx.sound || !tx.sound) {
        // A cut-off or damaged image must never reach a unit.
        r.result = PackageInspection::FileDataError;
        r.why = QStringLiteral("the %1 image is not intact").arg(rx.sound ? QStringLiteral("TX") : QStringLiteral("RX"));
    } else if (r.rxBuild < builtIn || r.txBuild < builtIn) {
        // Never an older build than the one built into the program.
        r.result = PackageInspection::Older;
        // The lower number is the one that failed: with 250411 built in, RX 250411 and TX 250302,
        // the text names 250302. A build equal to the built-in one passes.
        r.why = olderPackageText(std::min(r.rxBuild, r.txBuild), builtIn);
    } else {
        r.result = PackageInspection::Passed;
        r.buildNumber = right6(withoutExtension(r.rxPath));
    }
    return r;
}

QString olderPackageText(long long packageBuild, long long builtInBuild)
{
    return QStringLiteral("The firmware in the working folder is build %1, older than the firmware built into "
                          "the program (build %2): the built-in firmware is used.")
        .arg(packageBuild)
        .arg(builtInBuild);
}

BuiltInPackage builtInPackage()
{
    // A missing resource gives an empty name, which leaves the version text as the bare prefix.
    auto imageName = [](int id) {
        const ImageBytes image = ImageBytes::resource("BIN_FILE", id);
        return image.isNull() ? QString() : headerName(image);
    };
    BuiltInPackage b;
    b.rxVersionText = kRxVersionPrefix + imageName(kBuiltInRxImageId);
    b.txVersionText = kTxVersionPrefix + imageName(kBuiltInTxImageId);
    // Build number and version come from the RX file name in the built-in description, not from
    // the image headers that supply the version texts.
    const QString rxName = readIniText(loadResource("BIN_FILE", kBuiltInPackageIniId), QStringLiteral("RX"),
                                       QStringLiteral("FileName"));
    b.buildNumber = right6(withoutExtension(rxName));
    b.version = packageVersionFromFileName(rxName);
    return b;
}

long long builtInBuildNumber()
{
    // Derived exactly as builtInPackage() derives its build number, but without loading the
    // images, since judgePackage needs it on every call.
    return leadingNumber(right6(withoutExtension(readIniText(loadResource("BIN_FILE", kBuiltInPackageIniId),
                                                             QStringLiteral("RX"), QStringLiteral("FileName")))));
}

QString packageVersionFromFileName(const QString &fileName)
{
    // Drops the 7 characters of "QXR05R-" and the 4 of ".bin": a name of 23 characters leaves the
    // 12 of "2.1.0.250411". The prefix length is fixed, so names must keep it.
    return fileName.size() > 11 ? fileName.mid(7, fileName.size() - 11) : QString();
}

QString buildNumberBetweenLastDots(const QString &fileName)
{
    const qsizetype last = fileName.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 is refused as well, because searching from -1 would make Qt start again
    // at the end of the text.
    if (last <= 0)
        return {};
    const qsizetype before = fileName.lastIndexOf(QLatin1Char('.'), last - 1);
    if (before < 0)
        return {};
    // In "QXR05R-2.1.0.250411.bin" the last dots are at 12 and 19, so the 6 characters from 13 on
    // are taken.
    return fileName.mid(before + 1, last - before - 1);
}

long long leadingNumber(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || (text[i] >= QLatin1Char('\t') && text[i] <= QLatin1Char('\r'))))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    long long value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        const int digit = text[i].unicode() - '0';
        // Tested before multiplying, since signed overflow is undefined. After 922337203685477580
        // a digit 7 still fits and gives LLONG_MAX, while an 8 saturates.
        if (value > (LLONG_MAX - digit) / 10)
            return negative ? LLONG_MIN : LLONG_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

QString right6(const QString &text)
{
    return text.right(6);
}

QString trimVersionText(const QString &text, const QString &prefix)
{
    // Trimming a text twice changes nothing, because the first "2." is then right behind the
    // prefix.
    const qsizetype at = text.indexOf(QLatin1String("2."));
    return at < 0 ? text : prefix + text.mid(at);
}

VersionDecision compareVersions(const QString &unitVersion, const QString &packageVersion)
{
    // Major parts are compared as text, so an empty unit version does not match "2" and yields
    // NotForThisDevice.
    if (majorPart(unitVersion) != majorPart(packageVersion))
        return VersionDecision::NotForThisDevice;
    // Only the build counts within one major part: unit "2.1.0.250302" against package
    // "2.3.0.250411" is due because 250411 > 250302. Equal builds are up to date.
    if (leadingNumber(right6(packageVersion)) > leadingNumber(right6(unitVersion)))
        return VersionDecision::UpgradeDue;
    return VersionDecision::UpToDate;
}

FirmwarePackage &FirmwarePackage::instance()
{
    static FirmwarePackage package;
    return package;
}

// The copy shares the image memory through its owner pointer, so it costs no image copy and stays
// usable after releaseImages().
PackageValues FirmwarePackage::values() const
{
    QMutexLocker lock(&m_mutex);
    return m_values;
}

void FirmwarePackage::setValuesForTest(const PackageValues &v)
{
    publish(v);
}

void FirmwarePackage::publish(const PackageValues &v)
{
    QMutexLocker lock(&m_mutex);
    m_values = v;
}

bool FirmwarePackage::CheckFirmwareImages(UserNotice *notice)
{
    const PackageInspection c = inspectPackage(WorkFolder(), readPackageFileNames());
    // The lock is not held while files are read and checked; the work is done on a copy until
    // publish().
    PackageValues v = values();
    v.RxImagePath = c.rxPath;
    v.TxImagePath = c.txPath;
    if (c.result == PackageInspection::Passed) {
        v.RxVersionText = c.rxVersionText;
        v.TxVersionText = c.txVersionText;
        v.PackageBuildNumber = c.buildNumber;
        v.UseBuiltInImages = false;
        v.RxImage = c.rxImage;
        v.TxImage = c.txImage;
        publish(v);
        trace("CheckFirmwareImages: package %s passes\n", qPrintable(v.PackageBuildNumber));
        return true;
    }

    // The built-in images go out instead: what is shown and compared is theirs, so
    // that a broken download never passes for the newer firmware.
    const BuiltInPackage builtIn = builtInPackage();
    v.RxVersionText = builtIn.rxVersionText;
    v.TxVersionText = builtIn.txVersionText;
    v.PackageBuildNumber = builtIn.buildNumber;
    v.UseBuiltInImages = true;
    // Drops the bytes of an earlier check that passed, so they cannot go out under the built-in
    // version texts.
    v.RxImage = ImageBytes();
    v.TxImage = ImageBytes();
    // Published before the notice, which may block until the user dismisses it; other threads
    // already read the built-in values meanwhile.
    publish(v);
    QString message;
    switch (c.result) {
    case PackageInspection::FileError:
    case PackageInspection::WrongRole: message = kFileErrorText; break;
    case PackageInspection::FileDataError: message = kFileDataErrorText; break;
    case PackageInspection::Older: message = c.why; break;
    // NotOpened leaves the message empty, so only the trace tells of it. Passed has returned
    // above.
    case PackageInspection::NotOpened:
    case PackageInspection::Passed: break;
    }
    trace("CheckFirmwareImages: %s, the built-in images are used\n", qPrintable(c.why));
    if (notice && !message.isEmpty())
        notice->standardMessage(kUpdateFirmwareCaption, message, MessageIcon::Error);
    return false;
}

VersionDecision FirmwarePackage::CompareUnitVersion(const QStringList &unitVersions) const
{
    const qsizetype n = unitVersions.size();
    if (n == 0)
        return VersionDecision::UpToDate;
    QString unit = unitVersions[0];
    // mid(6) skips "2.1.0." and compares the builds: for "2.1.0.250411" and "2.1.0.250302" the
    // second row decides. Equal builds keep row 0, as do three or more rows.
    if (n == 2) {
        const QString &second = unitVersions[1];
        if (leadingNumber(unit.mid(6)) > leadingNumber(second.mid(6)))
            unit = second;
    }
    const PackageFileNames names = readPackageFileNames();
    // The folder is inspected afresh, so the answer needs no earlier CheckFirmwareImages and
    // leaves the stored values alone, at the cost of reading both images.
    const QString package = inspectPackage(WorkFolder(), names).result == PackageInspection::Passed
                                ? packageVersionFromFileName(names.rx)
                                : builtInPackage().version;
    const VersionDecision d = compareVersions(unit, package);
    trace("CompareUnitVersion: unit %s, package %s -> %d\n", qPrintable(unit), qPrintable(package), int(d));
    return d;
}

// Only the bytes go: UseBuiltInImages may still be false with both images null, so a new check
// must come before the next upgrade. Copies taken through values() keep their bytes.
void FirmwarePackage::releaseImages()
{
    QMutexLocker lock(&m_mutex);
    m_values.RxImage = ImageBytes();
    m_values.TxImage = ImageBytes();
}

void FirmwarePackage::TrimVersionTexts()
{
    // Held across reading and writing, so no publish() can fall in between and be overwritten.
    // Calling values() or publish() here would deadlock, as the mutex is not recursive.
    QMutexLocker lock(&m_mutex);
    m_values.RxVersionText = trimVersionText(m_values.RxVersionText, kRxVersionPrefix);
    m_values.TxVersionText = trimVersionText(m_values.TxVersionText, kTxVersionPrefix);
}

} // namespace qv
