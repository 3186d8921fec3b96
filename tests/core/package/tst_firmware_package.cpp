// The package check (which images an upgrade sends and what the user is told), the
// version decision, and the command line's view of both.
#include "core/notice.h"
#include "core/package/firmware_package.h"
#include "core/package/workfolder.h"
#include "uimage_fixture.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

using fixture::Damage;
using qv::VersionDecision;

// Lets VersionDecision travel through QVariant-based test data: compareUnitVersion_data adds a
// column of this type and compareUnitVersion fetches it back. The macro has to stand at global
// scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(qv::VersionDecision)

namespace {

// One recorded call to the user notice. The field order matters, because standardMessage fills the
// struct by position.
struct Message {
    QString caption, text;
    qv::MessageIcon icon;
};

// Stands in for the user interface: the check reports to it, and the tests then count the messages
// and read their caption, text and icon. It keeps calls in order and drops no duplicates, so a
// check that reports the same error twice fails the size comparison.
class RecordingNotice : public qv::UserNotice {
public:
    QList<Message> messages;
    void standardMessage(const QString &caption, const QString &text, qv::MessageIcon icon) override
    {
        // Filled by position. Caption and text are both QString, so swapping them here or in
        // Message would still compile and only show up as failing comparisons.
        messages.append({caption, text, icon});
    }
};

// Builds the description file that names the two images. The two-argument arg() replaces both
// markers in one pass, so a percent sign in the first name could not be taken for the second
// marker.
QByteArray iniFor(const QString &rx, const QString &tx)
{
    return QStringLiteral("[RX]\nFileName=%1\n[TX]\nFileName=%2\n").arg(rx, tx).toLatin1();
}

// The tests below take such names apart by position: the character at index 5 is the role letter,
// the version starts at index 7, and the last four characters are the extension. A name of another
// shape needs those offsets changed too.
const QString kRxFile = QStringLiteral("QXR05R-2.1.0.250411.bin");
const QString kTxFile = QStringLiteral("QXR05T-2.1.0.250411.bin");
// A downloaded package newer than the built-in one.
const QString kRxNew = QStringLiteral("QXR05R-2.1.0.250512.bin");
const QString kTxNew = QStringLiteral("QXR05T-2.1.0.250512.bin");
// What is shown and compared whenever the built-in images go out.
const QString kBuiltInRxText = QStringLiteral("Rx_firmware Version : KZT407:RX:2.1.0.250411");
// The untrimmed form, with the image name's "KZT407:TX:" still in it. TrimVersionTexts and the
// command line's output show the shorter form that starts at "2.".
const QString kBuiltInTxText = QStringLiteral("Tx_firmware Version : KZT407:TX:2.1.0.250411");

} // namespace

// The in-process tests share one FirmwarePackage singleton and one temporary folder, so what a row
// leaves behind would reach the next one; init() resets both the working folder and the package
// values. A slot whose name ends in _data supplies the rows for the slot it is named after. The
// usual path is to write a description and images, run the check or the comparison, then look at
// values() and the recorded messages. commandLineShowsPackage instead runs the command line as a
// separate process with a data folder of its own.
class TstFirmwarePackage : public QObject {
    Q_OBJECT
private slots:
    void init();
    void checkImages_data();
    void checkImages();
    void checkRefusesWrongOrOlderImages_data();
    void checkRefusesWrongOrOlderImages();
    void checkWithoutImageFiles_data();
    void checkWithoutImageFiles();
    void versionTextsTrimmedForDisplay();
    void compareUnitVersion_data();
    void compareUnitVersion();
    void commandLineShowsPackage();

private:
    // Lives as long as the test object. init() clears only the QXR05 folder inside it, so the
    // "elsewhere" folder made by checkWithoutImageFiles stays between rows.
    QTemporaryDir m_tmp;
    // Ends with a slash, so file names are appended to it directly.
    QString m_work;
};

// Qt Test calls this before each test function and again before each data row, so a row starts
// with an empty working folder.
void TstFirmwarePackage::init()
{
    m_work = m_tmp.filePath(QStringLiteral("QXR05/"));
    QDir(m_work).removeRecursively();
    QVERIFY(QDir().mkpath(m_work));
    // Points the singleton at the temporary folder, so that the checks read the files written here
    // and not those of the user running the tests.
    qv::setWorkFolder(m_work);
    qv::PackageValues before;
    // The opposite of what a failed check must leave. A check that returned early without setting
    // the flag would be caught, because the tests expect true after a failure.
    before.UseBuiltInImages = false;
    before.PackageBuildNumber = QStringLiteral("999999");  // a failed check must not keep it
    qv::FirmwarePackage::instance().setValuesForTest(before);
}

// The file names on disk stay the same in these rows; only the name inside the image header or the
// damage done to the image varies. The last column is the message expected from the check.
void TstFirmwarePackage::checkImages_data()
{
    QTest::addColumn<QByteArray>("rxName");
    QTest::addColumn<QByteArray>("txName");
    QTest::addColumn<Damage>("rxDamage");
    QTest::addColumn<Damage>("txDamage");
    QTest::addColumn<QString>("message");  // empty: the check passes

    const QByteArray rx = "KZT407:RX:2.1.0.250512", tx = "KZT407:TX:2.1.0.250512";
    const QString dataError = QStringLiteral("File &  Data Error !");
    QTest::newRow("matching package") << rx << tx << Damage::None << Damage::None << "";
    // The version text is expected to keep the lower-case spelling, since checkImages builds it
    // from the row's own name.
    QTest::newRow("lower-case kzt accepted") << QByteArray("kzt407:rx:2.1.0.250512") << tx << Damage::None
                                             << Damage::None << "";
    // The file is still called 250512 while its header says 250513, so the row fails on the name
    // inside the image and not on the file name.
    QTest::newRow("RX build number differs") << QByteArray("KZT407:RX:2.1.0.250513") << tx << Damage::None
                                             << Damage::None << dataError;
    QTest::newRow("TX build number differs") << rx << QByteArray("KZT407:TX:2.1.0.250510") << Damage::None
                                             << Damage::None << dataError;
    // An image that cannot be recognised gives "File Error !", whereas a build mismatch or damaged
    // content gives the data error.
    QTest::newRow("no KZT in the TX name") << rx << QByteArray("ABC407:TX:2.1.0.250512") << Damage::None
                                           << Damage::None << "File Error !";
    QTest::newRow("RX shorter than its header") << rx << tx << Damage::HeaderCut << Damage::None << "File Error !";
    QTest::newRow("RX truncated") << rx << tx << Damage::Truncated << Damage::None << dataError;
    QTest::newRow("TX data byte flipped") << rx << tx << Damage::None << Damage::DataByteFlipped << dataError;
    QTest::newRow("RX header CRC wrong") << rx << tx << Damage::HeaderCrcWrong << Damage::None << dataError;
}

// Puts one package in the working folder, runs the check once and compares the return value, the
// package values and the messages. An empty expected message means that the check must pass, and
// the other expectations follow from that.
void TstFirmwarePackage::checkImages()
{
    QFETCH(QByteArray, rxName);
    QFETCH(QByteArray, txName);
    QFETCH(Damage, rxDamage);
    QFETCH(Damage, txDamage);
    QFETCH(QString, message);
    QVERIFY(fixture::writeFile(m_work + qv::kPackageIniName, iniFor(kRxNew, kTxNew)));
    // The image is built whole first and damaged afterwards, so the fault is the one the row asks
    // for. The two payloads differ in size, which makes images mixed up between the units fail the
    // byte comparison below.
    QVERIFY(fixture::writeFile(m_work + kRxNew,
                               fixture::damaged(fixture::makeUImage(rxName, fixture::payload(50000, 1)), rxDamage)));
    QVERIFY(fixture::writeFile(m_work + kTxNew,
                               fixture::damaged(fixture::makeUImage(txName, fixture::payload(60000, 2)), txDamage)));

    RecordingNotice notice;
    const bool passed = qv::FirmwarePackage::instance().CheckFirmwareImages(&notice);
    // Read after the check, since it is the check that replaces the values set in init().
    const qv::PackageValues v = qv::FirmwarePackage::instance().values();

    QCOMPARE(passed, message.isEmpty());
    QCOMPARE(v.UseBuiltInImages, !passed);
    // The paths name the working-folder files even when the check fails; UseBuiltInImages, not an
    // empty path, tells which images go out.
    QCOMPARE(v.RxImagePath, m_work + kRxNew);
    QCOMPARE(v.TxImagePath, m_work + kTxNew);
    // A failed check shows and reports what goes out instead: the built-in images.
    QCOMPARE(v.PackageBuildNumber, passed ? QStringLiteral("250512") : QStringLiteral("250411"));
    QCOMPARE(v.RxVersionText, passed ? QStringLiteral("Rx_firmware Version : ") + QString::fromLatin1(rxName)
                                     : kBuiltInRxText);
    QCOMPARE(v.TxVersionText, passed ? QStringLiteral("Tx_firmware Version : ") + QString::fromLatin1(txName)
                                     : kBuiltInTxText);
    // What an upgrade sends: exactly the checked files, or nothing at all.
    QCOMPARE(v.RxImage.bytes(), passed ? fixture::readFile(m_work + kRxNew) : QByteArray());
    QCOMPARE(v.TxImage.bytes(), passed ? fixture::readFile(m_work + kTxNew) : QByteArray());
    // A null and an empty QByteArray compare equal, so the comparisons above cannot tell them
    // apart; the image itself is asked here.
    QCOMPARE(v.TxImage.isNull(), !passed);
    if (message.isEmpty()) {
        QCOMPARE(notice.messages.size(), 0);
    } else {
        QCOMPARE(notice.messages.size(), 1);
        QCOMPARE(notice.messages[0].caption, QStringLiteral("Update Firmware"));
        QCOMPARE(notice.messages[0].text, message);
        QCOMPARE(notice.messages[0].icon, qv::MessageIcon::Error);
    }
}

// A "swap:" prefix is an instruction to the test, not part of the file name: the file is written
// with the other role's image inside.
void TstFirmwarePackage::checkRefusesWrongOrOlderImages_data()
{
    QTest::addColumn<QString>("rxFile");  // as the description names them
    QTest::addColumn<QString>("txFile");
    QTest::addColumn<QString>("message");

    const QString fileError = QStringLiteral("File Error !");
    QTest::newRow("images swapped") << "swap:" + kRxNew << "swap:" + kTxNew << fileError;
    QTest::newRow("TX image in the RX file") << "swap:" + kRxNew << kTxNew << fileError;
    QTest::newRow("RX image in the TX file") << kRxNew << "swap:" + kTxNew << fileError;
    // Both writes go to the same file, so the RX line points at a sound image that has the wrong
    // role.
    QTest::newRow("both lines name the TX file") << kTxNew << kTxNew << fileError;
    QTest::newRow("both lines name the RX file") << kRxNew << kRxNew << fileError;
    QTest::newRow("older than the built-in images")
        << "QXR05R-2.1.0.250302.bin" << "QXR05T-2.1.0.250302.bin"
        << "The firmware in the working folder is build 250302, older than the firmware built into the program "
           "(build 250411): the built-in firmware is used.";
    // The RX image is build 250512 and the TX image 250410, so the builds also differ. The
    // expected message is nevertheless the one about age, and it quotes the older build, 250410.
    QTest::newRow("TX older than the built-in image")
        << kRxNew << "QXR05T-2.1.0.250410.bin"
        << "The firmware in the working folder is build 250410, older than the firmware built into the program "
           "(build 250411): the built-in firmware is used.";
}

// Only an image of the right role, and never one older than the built-in images, is
// sent: any other package fails the check, and the built-in images go out.
void TstFirmwarePackage::checkRefusesWrongOrOlderImages()
{
    QFETCH(QString, rxFile);
    QFETCH(QString, txFile);
    QFETCH(QString, message);
    // Each file holds the image its name promises ("swap:" the other role's).
    bool written = true;
    // Writes one image and returns the name without its "swap:" prefix. Failures are collected in
    // written, because QVERIFY contains a plain return and cannot be used in a lambda that returns
    // a value.
    auto write = [&](QString file) {
        const bool swap = file.startsWith(QLatin1String("swap:"));
        if (swap)
            file.remove(0, 5);
        // In "QXR05R-2.1.0.250512.bin" index 5 holds the second R; in a TX file name it holds T.
        const bool rxName = file.at(5) == QLatin1Char('R');
        // Comparing the two flags flips the role when swap is set: an RX file gets "RX" without
        // swap and "TX" with it, and a TX file with swap gets "RX".
        const QByteArray role = rxName != swap ? "RX" : "TX";
        // 11 is the 7 characters before the version plus the 4 of ".bin". A 23-character name
        // therefore yields 12 characters, such as "2.1.0.250512".
        const QByteArray name = "KZT407:" + role + ":" + file.mid(7, file.size() - 11).toLatin1();
        written = written && fixture::writeFile(m_work + file, fixture::makeUImage(name, fixture::payload(3000, rxName ? 1 : 2)));
        return file;
    };
    // The stripped names must be stored before the description is written, or it would name files
    // that start with "swap:".
    rxFile = write(rxFile);
    txFile = write(txFile);
    QVERIFY(written);
    QVERIFY(fixture::writeFile(m_work + qv::kPackageIniName, iniFor(rxFile, txFile)));

    RecordingNotice notice;
    QVERIFY(!qv::FirmwarePackage::instance().CheckFirmwareImages(&notice));
    const qv::PackageValues v = qv::FirmwarePackage::instance().values();
    QVERIFY(v.UseBuiltInImages);
    QVERIFY(v.RxImage.isNull() && v.TxImage.isNull());
    QCOMPARE(v.RxVersionText, kBuiltInRxText);
    QCOMPARE(v.TxVersionText, kBuiltInTxText);
    QCOMPARE(v.PackageBuildNumber, QStringLiteral("250411"));
    QCOMPARE(notice.messages.size(), 1);
    QCOMPARE(notice.messages[0].caption, QStringLiteral("Update Firmware"));
    QCOMPARE(notice.messages[0].text, message);
    // The version decision looks at what would be sent: the built-in images.
    QCOMPARE(qv::FirmwarePackage::instance().CompareUnitVersion({QStringLiteral("2.1.0.250411")}),
             VersionDecision::UpToDate);
}

// "-" and "rx-only" are markers that checkWithoutImageFiles interprets; the other values are
// written out as the description itself. An empty message means that the check falls back to the
// built-in images without telling the user.
void TstFirmwarePackage::checkWithoutImageFiles_data()
{
    QTest::addColumn<QByteArray>("ini");  // "-": no description at all
    QTest::addColumn<QString>("message");
    QTest::newRow("built-in description, no files") << iniFor(kRxFile, kTxFile) << "";
    QTest::newRow("downloaded description, only its RX file") << QByteArray("rx-only") << "";
    QTest::newRow("no description") << QByteArray("-") << "";
    QTest::newRow("name with one dot") << iniFor(QStringLiteral("rx.bin"), kTxFile) << "";
    // The description names files beside it, never paths.
    QTest::newRow("RX name climbs out") << iniFor(QStringLiteral("../elsewhere/") + kRxNew, kTxNew)
                                        << "File Error !";
    QTest::newRow("TX name is absolute") << iniFor(kRxNew, QStringLiteral("/tmp/") + kTxNew) << "File Error !";
    QTest::newRow("RX name is ..") << iniFor(QStringLiteral(".."), kTxNew) << "File Error !";
    // On Unix a backslash is an ordinary character in a file name, yet the name must still be
    // refused as a path.
    QTest::newRow("backslash separator") << iniFor(QStringLiteral("..\\") + kRxNew, kTxNew) << "File Error !";
}

// Nothing to send from the working folder: the built-in images, with their own
// version texts and build number; only a name that is a path is reported.
void TstFirmwarePackage::checkWithoutImageFiles()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, message);
    // Sound images wherever a description might point.
    const QByteArray rxImage = fixture::makeUImage("KZT407:RX:2.1.0.250512", fixture::payload(100));
    const QByteArray txImage = fixture::makeUImage("KZT407:TX:2.1.0.250512", fixture::payload(101));
    // This folder lies beside QXR05, exactly where "../elsewhere/" leads from the working folder.
    // A sound image is waiting there, so the row that climbs out must fail because of its name and
    // not because a file is missing.
    QVERIFY(QDir().mkpath(m_tmp.filePath(QStringLiteral("elsewhere"))));
    QVERIFY(fixture::writeFile(m_tmp.filePath(QStringLiteral("elsewhere/")) + kRxNew, rxImage));
    QVERIFY(fixture::writeFile(m_tmp.filePath(QStringLiteral("elsewhere/")) + kTxNew, txImage));
    // The description names both new files but only the RX image is written, as if the TX file had
    // never arrived. For "-" neither branch runs and the folder stays empty.
    if (ini == "rx-only") {
        QVERIFY(fixture::writeFile(m_work + qv::kPackageIniName, iniFor(kRxNew, kTxNew)));
        QVERIFY(fixture::writeFile(m_work + kRxNew, rxImage));
    } else if (ini != "-") {
        QVERIFY(fixture::writeFile(m_work + qv::kPackageIniName, ini));
        // With the TX image in place, the rows with a bad RX name have nothing wrong on the TX
        // side, so the error comes from the RX name.
        if (!message.isEmpty())
            QVERIFY(fixture::writeFile(m_work + kTxNew, txImage));
    }

    RecordingNotice notice;
    QVERIFY(!qv::FirmwarePackage::instance().CheckFirmwareImages(&notice));
    const qv::PackageValues v = qv::FirmwarePackage::instance().values();
    QVERIFY(v.UseBuiltInImages);
    QCOMPARE(v.RxVersionText, kBuiltInRxText);
    QCOMPARE(v.TxVersionText, kBuiltInTxText);
    QCOMPARE(v.PackageBuildNumber, QStringLiteral("250411"));
    QCOMPARE(notice.messages.size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty())
        QCOMPARE(notice.messages[0].text, message);
}

// The images carry the same build as the built-in ones, 250411. Equal is not older, so the check
// passes and the texts come from these files.
void TstFirmwarePackage::versionTextsTrimmedForDisplay()
{
    QVERIFY(fixture::writeFile(m_work + qv::kPackageIniName, iniFor(kRxFile, kTxFile)));
    QVERIFY(fixture::writeFile(m_work + kRxFile, fixture::makeUImage("KZT407:RX:2.1.0.250411", fixture::payload(10))));
    QVERIFY(fixture::writeFile(m_work + kTxFile, fixture::makeUImage("KZT407:TX:2.1.0.250411", fixture::payload(10))));
    auto &package = qv::FirmwarePackage::instance();
    // No notice is needed here, because a check that passes has nothing to report. Trimming comes
    // afterwards, as the check is what sets the texts.
    QVERIFY(package.CheckFirmwareImages(nullptr));
    package.TrimVersionTexts();
    // The part between the prefix and "2." is cut out, here "KZT407:RX:".
    QCOMPARE(package.values().RxVersionText, QStringLiteral("Rx_firmware Version : 2.1.0.250411"));
    QCOMPARE(package.values().TxVersionText, QStringLiteral("Tx_firmware Version : 2.1.0.250411"));

    // A text without "2." stays.
    QCOMPARE(qv::trimVersionText(QStringLiteral("Tx_firmware Version : KZT407:TX:3.0"), qv::kTxVersionPrefix),
             QStringLiteral("Tx_firmware Version : KZT407:TX:3.0"));
}

// A leading "+" on the RX file name asks compareUnitVersion to write image files as well; without
// it the folder holds only a description.
void TstFirmwarePackage::compareUnitVersion_data()
{
    QTest::addColumn<QStringList>("units");  // Firmware Version cells, row 0 first
    QTest::addColumn<QString>("rxFile");
    QTest::addColumn<VersionDecision>("expected");
    const VersionDecision due = VersionDecision::UpgradeDue, current = VersionDecision::UpToDate,
                          foreign = VersionDecision::NotForThisDevice;
    // With two rows the older unit decides: 250301 is below the package's 250411, so an upgrade is
    // due although row 0 is current.
    QTest::newRow("two rows, row 1 older") << QStringList{"2.1.0.250411", "2.1.0.250301"} << kRxFile << due;
    QTest::newRow("two rows, row 0 older") << QStringList{"2.1.0.250301", "2.1.0.250411"} << kRxFile << due;
    QTest::newRow("two rows, both current") << QStringList{"2.1.0.250411", "2.1.0.250411"} << kRxFile << current;
    // Row 1 has the older build, 250301 against 250500, so its major part 3 is compared with the
    // package's 2. Row 0 alone would not have given this result.
    QTest::newRow("older row decides the major part") << QStringList{"2.1.0.250500", "3.0.0.250301"} << kRxFile
                                                      << foreign;
    QTest::newRow("major differs") << QStringList{"3.0.0.250411"} << kRxFile << foreign;
    QTest::newRow("equal is up to date") << QStringList{"2.1.0.250411"} << kRxFile << current;
    QTest::newRow("unit newer") << QStringList{"2.1.0.250500"} << kRxFile << current;
    QTest::newRow("older minor, newer build") << QStringList{"2.0.9.250301"} << kRxFile << due;
    // Rows 1 and 2 are older than 250411, but with three rows they do not count; row 0 equals the
    // package and gives up to date.
    QTest::newRow("three rows compare row 0") << QStringList{"2.1.0.250411", "2.1.0.250301", "2.1.0.250101"}
                                              << kRxFile << current;
    // The unit already runs the built-in version, so an upgrade can only be due because the
    // downloaded 2.2.0.260101 is taken into account.
    QTest::newRow("downloaded package newer") << QStringList{"2.1.0.250411"} << "+QXR05R-2.2.0.260101.bin" << due;
    // A description whose images are missing or broken does not count: the built-in
    // images would go out, and they are no upgrade for this unit.
    QTest::newRow("downloaded package without its images") << QStringList{"2.1.0.250411"}
                                                           << "QXR05R-2.2.0.260101.bin" << current;
    // With no RX name there is no package to use, and the built-in 250411 is still newer than the
    // unit's 250301.
    QTest::newRow("no package name") << QStringList{"2.1.0.250301"} << "" << due;
}

// Calls CompareUnitVersion without running CheckFirmwareImages first, so the decision has to come
// from the files in the working folder and not from values an earlier check left.
void TstFirmwarePackage::compareUnitVersion()
{
    QFETCH(QStringList, units);
    QFETCH(QString, rxFile);
    QFETCH(VersionDecision, expected);
    if (rxFile.startsWith(QLatin1Char('+'))) {  // with sound image files
        rxFile.remove(0, 1);
        // The same offsets as in the refusal test: "QXR05R-2.2.0.260101.bin" gives "2.2.0.260101",
        // so the name in the header agrees with the file name.
        const QString build = rxFile.mid(7, rxFile.size() - 11);
        QVERIFY(fixture::writeFile(m_work + rxFile, fixture::makeUImage("KZT407:RX:" + build.toLatin1(), fixture::payload(10))));
        QVERIFY(fixture::writeFile(m_work + kTxFile, fixture::makeUImage("KZT407:TX:2.1.0.250411", fixture::payload(11))));
    }
    // Written after the "+" has been removed, so that the description names the real file.
    QVERIFY(fixture::writeFile(m_work + qv::kPackageIniName, iniFor(rxFile, kTxFile)));
    QCOMPARE(qv::FirmwarePackage::instance().CompareUnitVersion(units), expected);
}

// The command line on a fresh working folder: it writes the built-in description,
// the check fails silently for want of image files (which the command line calls no
// image files, not a failure), and the built-in images are sound.
void TstFirmwarePackage::commandLineShowsPackage()
{
    QTemporaryDir data;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The command line is another process with its own package object, so the folder set in init()
    // does not reach it. This variable leads it to a fresh data folder instead.
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QV_CLI), {QStringLiteral("package")});
    QVERIFY(p.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    // Falling back to the built-in images counts as success for the command.
    QCOMPARE(p.exitCode(), 0);
    const QString work = data.path() + QStringLiteral("/QXR05/");
    for (const QString &expected : {QStringLiteral("Working folder:       ") + work,
                                    QStringLiteral("RX file name:         ") + kRxFile,
                                    QStringLiteral("TX file name:         ") + kTxFile,
                                    QStringLiteral("Check:                no image files in the working folder, the built-in images are used"),
                                    QStringLiteral("Rx_firmware Version : 2.1.0.250411\n"),
                                    QStringLiteral("Package build number: 250411"),
                                    QStringLiteral("KZT407:RX:2.1.0.250411, KZT407:TX:2.1.0.250411")})
        QVERIFY2(out.contains(expected), qPrintable(out));
    // The built-in description has the same length as iniFor's text: 5 bytes for a section line
    // and 9 + 23 + 1 for a name line make 38, and two sections make 76.
    QCOMPARE(fixture::readFile(work + qv::kPackageIniName).size(), 76);

    // With the images beside the description the check passes.
    QVERIFY(fixture::writeFile(work + kRxFile, fixture::makeUImage("KZT407:RX:2.1.0.250411", fixture::payload(99))));
    QVERIFY(fixture::writeFile(work + kTxFile, fixture::makeUImage("KZT407:TX:2.1.0.250411", fixture::payload(98))));
    // The same QProcess is started again and keeps its environment, so this run sees the folder
    // that the first one created.
    p.start(QStringLiteral(QV_CLI), {QStringLiteral("package")});
    QVERIFY(p.waitForFinished(30000));
    const QString second = QString::fromLocal8Bit(p.readAllStandardOutput());
    QVERIFY2(second.contains(QStringLiteral("Check:                passed")), qPrintable(second));
    QVERIFY2(second.contains(QStringLiteral("Tx_firmware Version : 2.1.0.250411\n")), qPrintable(second));
}

// Runs the tests under QCoreApplication, so no display is needed. The moc include has to follow
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstFirmwarePackage)
#include "tst_firmware_package.moc"
