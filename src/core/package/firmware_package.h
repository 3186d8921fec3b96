#pragma once
// The firmware package the tool holds: which images an upgrade sends (the image files
// named by the package description in the working folder, or the two images built into
// the program), the texts shown before an upgrade, the package build number the update
// check compares, and the decision whether the listed units need the upgrade.
#include "core/package/image_bytes.h"

#include <QMutex>
#include <QString>
#include <QStringList>

namespace qv {

class UserNotice;

enum class VersionDecision { NotForThisDevice, UpToDate, UpgradeDue };

// A snapshot of the package values; safe to copy and read on any thread.
struct PackageValues {
    bool UseBuiltInImages = true;   // send BIN_FILE 196/197 instead of the files
    QString PackageBuildNumber;     // six digits, e.g. "250411"
    QString RxImagePath, TxImagePath;
    QString RxVersionText, TxVersionText;
    // The two images as read and checked by the last check that passed: what an
    // upgrade sends. Null otherwise, and after releaseImages().
    ImageBytes RxImage, TxImage;
};

// The two "FileName" values of the package description in the working folder (empty
// when the description, the section or the key is absent).
struct PackageFileNames {
    QString rx, tx;
};
PackageFileNames readPackageFileNames();
// The same from a description at path (empty names when it cannot be read).
PackageFileNames readPackageFileNames(const QString &iniPath);

// Whether a description's "FileName" value names a file in the working folder: a
// plain file name, not a path (no separator, not "." or "..", no NUL).
bool isPlainFileName(const QString &name);

// The check of a package in a folder, without telling anyone: the paths and version
// texts of its two images, and what is wrong with it, if anything.
struct PackageInspection {
    enum Result {
        Passed,
        NotOpened,      // an image file is missing or is not a regular file
        FileError,      // a name is not a plain file name, or an image lacks the KZT name
        FileDataError,  // build numbers differ, or an image is not intact
        WrongRole,      // an image is not for the unit its description line names
        Older,          // an image's build is older than the built-in images'
    };
    Result result = NotOpened;
    QString rxPath, txPath;
    QString rxVersionText, txVersionText;  // "Rx_firmware Version : <image name>" when opened
    long long rxBuild = 0, txBuild = 0;    // the images' build numbers (right-6 of their names)
    QString buildNumber;                   // of the RX file name; set when Passed
    ImageBytes rxImage, txImage;           // the bytes read and checked; set when Passed
    // What is wrong, in words, for the trace and for messages that explain it.
    QString why;
};
PackageInspection inspectPackage(const QString &folder, const PackageFileNames &names);

// What is known of one image of a package whose files exist: the name in its header
// (a shorter image reads as zero-filled) and whether it is whole and intact.
struct ImageFacts {
    QString name;
    bool sound = false;
};
// The same check as inspectPackage, on facts gathered elsewhere (a download checks
// each image as its bytes arrive). No image bytes are attached.
PackageInspection judgePackage(const QString &folder, const PackageFileNames &names, const ImageFacts &rx,
                               const ImageFacts &tx);

// The images built into the program, which an upgrade sends whenever the package in
// the working folder does not pass: their version texts and build number.
struct BuiltInPackage {
    QString rxVersionText, txVersionText;  // "Rx_firmware Version : KZT407:RX:..."
    QString buildNumber;                   // "250411"
    QString version;                       // "2.1.0.250411"
};
BuiltInPackage builtInPackage();
// The built-in package's build number as a number (250411): the oldest build the tool
// ever sends.
long long builtInBuildNumber();

// Pieces of an image file name such as "QXR05R-2.1.0.250411.bin".
QString packageVersionFromFileName(const QString &fileName);  // "2.1.0.250411"
QString buildNumberBetweenLastDots(const QString &fileName);   // "250411"; empty with < 2 dots

// Text to number as the C library reads it: optional blanks, optional sign, digits up
// to the first non-digit; 0 when there are none (saturates instead of overflowing).
long long leadingNumber(const QString &text);
// The last six characters (the whole text when shorter).
QString right6(const QString &text);

// "Rx_firmware Version : KZT407:RX:2.1.0.250411" -> "Rx_firmware Version : 2.1.0.250411":
// the prefix, then the text from the first "2." on; a text without "2." stays.
QString trimVersionText(const QString &text, const QString &prefix);
// The version decision on two version texts such as "2.1.0.250411": a different major
// part (before the first dot) means the package is not for this device; otherwise an
// upgrade is due when the package's build number (right-6) is greater.
VersionDecision compareVersions(const QString &unitVersion, const QString &packageVersion);

inline const QString kRxVersionPrefix = QStringLiteral("Rx_firmware Version : ");
inline const QString kTxVersionPrefix = QStringLiteral("Tx_firmware Version : ");

inline const QString kUpdateFirmwareCaption = QStringLiteral("Update Firmware");
inline const QString kFileErrorText = QStringLiteral("File Error !");
inline const QString kFileDataErrorText = QStringLiteral("File &  Data Error !");
// Why a package in the working folder that is older than the built-in images is not
// used: "... is build 250302, older than ... (build 250411): ...".
QString olderPackageText(long long packageBuild, long long builtInBuild);

class FirmwarePackage {
public:
    static FirmwarePackage &instance();

    // Reads the package description, reads both image files once, checks those bytes
    // and sets every value (the checked bytes included): UseBuiltInImages = !result.
    // "File Error !" (no KZT name, a file name that is a path, or an image that is not
    // for the unit its description line names) and "File &  Data Error !" (build
    // numbers differ, or an image is not intact) go to `notice` (may be null), and so
    // does olderPackageText when an image is older than the built-in ones: the tool
    // never sends an older build than those it carries. A package whose files cannot
    // be opened fails silently. Whenever the check
    // fails, the version texts and the build number are those of the built-in images,
    // which are what an upgrade then sends.
    bool CheckFirmwareImages(UserNotice *notice);

    // Whether the units listed need the package's firmware, given the Version cells of
    // the device rows in row order: with two rows the older unit decides, otherwise
    // row 0. Without rows: UpToDate (nothing to upgrade). The package's version is
    // that of the images an upgrade would send: the working folder's when they pass
    // the check, otherwise the built-in ones.
    VersionDecision CompareUnitVersion(const QStringList &unitVersions) const;

    // Lets go of the checked image bytes (an upgrade is over); the next check reads
    // the files again.
    void releaseImages();

    // Trims RxVersionText and TxVersionText for display (see trimVersionText).
    void TrimVersionTexts();

    PackageValues values() const;
    void setValuesForTest(const PackageValues &v);

private:
    FirmwarePackage() = default;
    void publish(const PackageValues &v);

    mutable QMutex m_mutex;
    PackageValues m_values;
};

} // namespace qv
