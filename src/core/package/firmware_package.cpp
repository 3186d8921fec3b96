#include "core/package/firmware_package.h"

#include "core/notice.h"
#include "core/package/uimage.h"
#include "core/package/workfolder.h"
#include "platform/ini.h"
#include "platform/trace.h"

#include <QMutexLocker>


#include <algorithm>
#include <climits>
#include <cstring>

namespace qv {

namespace {

QString withoutExtension(const QString &s)
{
    return s.size() > 4 ? s.left(s.size() - 4) : QString();
}

QString majorPart(const QString &version)
{
    const qsizetype dot = version.indexOf(QLatin1Char('.'));
    return dot < 0 ? version : version.left(dot);
}

// The image name from the first 64 bytes; a shorter image reads as zero-filled.
QString headerName(const ImageBytes &image)
{
    uint8_t hdr[kUImageHeaderSize] = {};
    std::memcpy(hdr, image.data(), std::min(image.size(), sizeof hdr));
    return uImageName(hdr);
}

} // namespace

PackageFileNames readPackageFileNames()
{
    const QString ini = packageIniPath();
    if (ini.isEmpty())
        return {};
    return {readIniString(ini, QStringLiteral("RX"), QStringLiteral("FileName")),
            readIniString(ini, QStringLiteral("TX"), QStringLiteral("FileName"))};
}

QString packageVersionFromFileName(const QString &fileName)
{
    return fileName.size() > 11 ? fileName.mid(7, fileName.size() - 11) : QString();
}

QString buildNumberBetweenLastDots(const QString &fileName)
{
    const qsizetype last = fileName.lastIndexOf(QLatin1Char('.'));
    if (last <= 0)
        return {};
    const qsizetype before = fileName.lastIndexOf(QLatin1Char('.'), last - 1);
    if (before < 0)
        return {};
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
    const qsizetype at = text.indexOf(QLatin1String("2."));
    return at < 0 ? text : prefix + text.mid(at);
}

VersionDecision compareVersions(const QString &unitVersion, const QString &packageVersion)
{
    if (majorPart(unitVersion) != majorPart(packageVersion))
        return VersionDecision::NotForThisDevice;
    if (leadingNumber(right6(packageVersion)) > leadingNumber(right6(unitVersion)))
        return VersionDecision::UpgradeDue;
    return VersionDecision::UpToDate;
}

FirmwarePackage &FirmwarePackage::instance()
{
    static FirmwarePackage package;
    return package;
}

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
    PackageValues v = values();
    const PackageFileNames names = readPackageFileNames();
    const QString folder = WorkFolder();
    v.RxImagePath = folder + names.rx;
    v.TxImagePath = folder + names.tx;

    auto fail = [&](const QString &message) {
        v.UseBuiltInImages = true;
        v.RxImage = ImageBytes();
        v.TxImage = ImageBytes();
        publish(v);
        trace("CheckFirmwareImages: %s, the built-in images are used\n",
              message.isEmpty() ? "no image files" : qPrintable(message));
        if (notice && !message.isEmpty())
            notice->standardMessage(kUpdateFirmwareCaption, message, MessageIcon::Error);
        return false;
    };

    // Each file is read once; the names, the check and the upgrade all use these bytes.
    const ImageBytes rx = ImageBytes::readFile(v.RxImagePath);
    const ImageBytes tx = rx.isNull() ? ImageBytes() : ImageBytes::readFile(v.TxImagePath);
    if (rx.isNull() || tx.isNull()) {
        v.RxVersionText = names.rx;
        v.TxVersionText = names.tx;
        v.PackageBuildNumber = buildNumberBetweenLastDots(names.rx);
        return fail({});
    }

    v.RxVersionText = QStringLiteral("Rx_firmware Version : ") + headerName(rx);
    v.TxVersionText = QStringLiteral("Tx_firmware Version : ") + headerName(tx);

    const long long rxFile = leadingNumber(right6(withoutExtension(v.RxImagePath)));
    const long long txFile = leadingNumber(right6(withoutExtension(v.TxImagePath)));
    const long long rxImage = leadingNumber(right6(v.RxVersionText));
    const long long txImage = leadingNumber(right6(v.TxVersionText));

    if (!v.RxVersionText.contains(QLatin1String("KZT"), Qt::CaseInsensitive)
        || !v.TxVersionText.contains(QLatin1String("KZT"), Qt::CaseInsensitive))
        return fail(kFileErrorText);
    if (rxImage != rxFile || txImage != txFile)
        return fail(kFileDataErrorText);
    // A cut-off or damaged image must never reach a unit.
    if (!checkUImage(rx.bytes()) || !checkUImage(tx.bytes()))
        return fail(kFileDataErrorText);

    v.RxImage = rx;
    v.TxImage = tx;
    v.PackageBuildNumber = right6(withoutExtension(v.RxImagePath));
    v.UseBuiltInImages = false;
    publish(v);
    trace("CheckFirmwareImages: package %s passes\n", qPrintable(v.PackageBuildNumber));
    return true;
}

VersionDecision FirmwarePackage::CompareUnitVersion(const QStringList &unitVersions) const
{
    const qsizetype n = unitVersions.size();
    if (n == 0)
        return VersionDecision::UpToDate;
    QString unit = unitVersions[0];
    if (n == 2) {
        const QString &second = unitVersions[1];
        if (leadingNumber(unit.mid(6)) > leadingNumber(second.mid(6)))
            unit = second;
    }
    const QString package = packageVersionFromFileName(readPackageFileNames().rx);
    const VersionDecision d = compareVersions(unit, package);
    trace("CompareUnitVersion: unit %s, package %s -> %d\n", qPrintable(unit), qPrintable(package), int(d));
    return d;
}

void FirmwarePackage::releaseImages()
{
    QMutexLocker lock(&m_mutex);
    m_values.RxImage = ImageBytes();
    m_values.TxImage = ImageBytes();
}

void FirmwarePackage::TrimVersionTexts()
{
    QMutexLocker lock(&m_mutex);
    m_values.RxVersionText = trimVersionText(m_values.RxVersionText, kRxVersionPrefix);
    m_values.TxVersionText = trimVersionText(m_values.TxVersionText, kTxVersionPrefix);
}

} // namespace qv
