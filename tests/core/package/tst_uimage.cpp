// The firmware image check against the built-in images, images made by mkimage, and
// damaged images.
#include "core/package/uimage.h"
#include "platform/resources.h"
#include "uimage_fixture.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using fixture::Damage;

// Runs the image check in its three forms, on a byte array, on a file and on bytes arriving in
// pieces, and holds their verdicts against each other. Sound input comes from the build tree, from
// a fresh mkimage run and from the fixture; broken input is a sound fixture image with one damage
// applied. Tables in the _data slots feed the test of the same name, row by row. A failing check
// must leave the caller's name alone, and the role tests read the same name once as text and once
// out of the header.
class TstUImage : public QObject {
    Q_OBJECT
private slots:
    void builtInImages_data();
    void builtInImages();
    void mkimageImagePasses();
    void damagedImagesFail_data();
    void damagedImagesFail();
    void nameReadsAtMost32Bytes();
    void checkAsBytesArrive_data();
    void checkAsBytesArrive();
    void roleFromName_data();
    void roleFromName();

private:
    // Searches PATH and gives an empty string when the tool is absent, so callers test for that
    // before they start the process.
    static QString mkimage()
    {
        return QStandardPaths::findExecutable(QStringLiteral("mkimage"));
    }
};

void TstUImage::builtInImages_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("name");
    QTest::newRow("RX") << 196 << "QXR05R-2.1.0.250411.bin" << "KZT407:RX:2.1.0.250411";
    QTest::newRow("TX") << 197 << "QXR05T-2.1.0.250411.bin" << "KZT407:TX:2.1.0.250411";
}

// The images as built into the build tree: mkimage lists them (it verifies magic and
// both CRCs before it does), our check passes them, and the resource holds the same bytes.
void TstUImage::builtInImages()
{
    QFETCH(int, id);
    QFETCH(QString, file);
    QFETCH(QString, name);
    const QString path = QStringLiteral(QV_BUILD_DIR "/resources/") + file;
    QVERIFY2(!mkimage().isEmpty(), "mkimage (u-boot-tools) is needed");

    QProcess p;
    p.start(mkimage(), {QStringLiteral("-l"), path});
    QVERIFY(p.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2(out.contains(QStringLiteral("Image Name:   ") + name), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("Data Size:    1048576 Bytes")), qPrintable(out));

    QString checked;
    QVERIFY(qv::checkUImageFile(path, &checked));
    QCOMPARE(checked, name);
    const QByteArray resource = qv::loadResource("BIN_FILE", id);
    // 64 header bytes plus the 1048576 data bytes that mkimage listed, 1048640 in all.
    QCOMPARE(resource.size(), 64 + 1048576);
    QCOMPARE(resource, fixture::readFile(path));
    // Emptied so that the name compared below can only come from the second check, not from the
    // file check above.
    checked.clear();
    QVERIFY(qv::checkUImage(resource, &checked));
    QCOMPARE(checked, name);
}

void TstUImage::mkimageImagePasses()
{
    QVERIFY2(!mkimage().isEmpty(), "mkimage (u-boot-tools) is needed");
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("payload"));
    const QString out = dir.filePath(QStringLiteral("image.bin"));
    QVERIFY(fixture::writeFile(data, fixture::payload(70001, 7)));
    QProcess p;
    p.start(mkimage(), {"-A", "arm", "-O", "linux", "-T", "firmware", "-C", "none", "-a", "0", "-e", "0",
                        "-n", "KZT407:TX:2.1.0.250411", "-d", data, out});
    QVERIFY(p.waitForFinished(30000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());

    QString name;
    QVERIFY(qv::checkUImageFile(out, &name));
    QCOMPARE(name, QStringLiteral("KZT407:TX:2.1.0.250411"));
    // The name argument may be left out when just the verdict is wanted.
    QVERIFY(qv::checkUImage(fixture::readFile(out)));
}

void TstUImage::damagedImagesFail_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::newRow("truncated by one byte") << Damage::Truncated;
    QTest::newRow("one byte appended") << Damage::Appended;
    QTest::newRow("data byte flipped") << Damage::DataByteFlipped;
    QTest::newRow("header CRC wrong") << Damage::HeaderCrcWrong;
    QTest::newRow("magic wrong") << Damage::MagicWrong;
    QTest::newRow("shorter than the header") << Damage::HeaderCut;
}

void TstUImage::damagedImagesFail()
{
    QFETCH(Damage, damage);
    const QByteArray good = fixture::makeUImage("KZT407:RX:2.1.0.250411", fixture::payload(200000));
    QVERIFY(qv::checkUImage(good));  // the fixture itself is sound

    const QByteArray bad = fixture::damaged(good, damage);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.bin"));
    QVERIFY(fixture::writeFile(path, bad));
    // Both checks get the same marked string, so a write by either of them on a failed image shows
    // in the last comparison.
    QString name = QStringLiteral("untouched");
    QVERIFY(!qv::checkUImage(bad, &name));
    QVERIFY(!qv::checkUImageFile(path, &name));
    QCOMPARE(name, QStringLiteral("untouched"));
}

void TstUImage::nameReadsAtMost32Bytes()
{
    // The field covers bytes 32 to 63, and byte 64 is already payload. The fixture drops the final
    // J, so a reader that looked for a NUL alone would run on into the data.
    const QByteArray full = "KZT407:RX:2.1.0.250411-ABCDEFGHIJ";  // 33 bytes, no NUL in the field
    const QByteArray img = fixture::makeUImage(full, fixture::payload(100));
    QString name;
    QVERIFY(qv::checkUImage(img, &name));
    QCOMPARE(name, QString::fromLatin1(full.left(32)));
    // uImageName gets no length, so its caller must already hold a full 64-byte header.
    QCOMPARE(qv::uImageName(reinterpret_cast<const uint8_t *>(img.constData())), name);
}

void TstUImage::checkAsBytesArrive_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<int>("piece");  // bytes per arrival; 0: all at once
    QTest::newRow("sound, one byte at a time") << Damage::None << 1;
    // 37-byte pieces end at 37 and 74, so the second one carries the last 27 header bytes and the
    // first 10 data bytes.
    QTest::newRow("sound, pieces across the header's end") << Damage::None << 37;
    QTest::newRow("sound, in one piece") << Damage::None << 0;
    QTest::newRow("truncated by one byte") << Damage::Truncated << 4096;
    QTest::newRow("one byte appended") << Damage::Appended << 4096;
    QTest::newRow("data byte flipped") << Damage::DataByteFlipped << 1000;
    QTest::newRow("header CRC wrong") << Damage::HeaderCrcWrong << 64;
    QTest::newRow("magic wrong") << Damage::MagicWrong << 7;
    QTest::newRow("shorter than the header") << Damage::HeaderCut << 5;
}

// Checked piece by piece as a download hands them over, an image gets the same
// verdict and name as checked whole.
void TstUImage::checkAsBytesArrive()
{
    QFETCH(Damage, damage);
    QFETCH(int, piece);
    const QByteArray img = fixture::damaged(fixture::makeUImage("KZT407:TX:2.1.0.250512", fixture::payload(100001, 9)),
                                            damage);
    qv::UImageStreamCheck check;
    // A piece of 0 becomes the whole image; a step of 0 would loop forever.
    const qsizetype step = piece > 0 ? piece : img.size();
    // The last piece is cut to what is left: 100065 bytes in steps of 37 end with a piece of 17.
    for (qsizetype at = 0; at < img.size(); at += step)
        check.add(img.constData() + at, std::min<qsizetype>(step, img.size() - at));
    // Bytes are counted even after the image is already known to be bad, such as from a wrong
    // magic.
    QCOMPARE(check.received(), img.size());
    QCOMPARE(check.sound(), damage == Damage::None);
    QCOMPARE(check.sound(), qv::checkUImage(img));
    // Only the header-cut image, 30 bytes long, ends before the name field at 32. For the others
    // the name is readable even when sound() is false, unlike with checkUImage, so the name alone
    // says nothing about the image.
    if (img.size() >= 64)
        QCOMPARE(check.name(), QStringLiteral("KZT407:TX:2.1.0.250512"));
}

void TstUImage::roleFromName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("role");
    const int rx = int(qv::ImageRole::Receiver), tx = int(qv::ImageRole::Transmitter), none = int(qv::ImageRole::Unknown);
    QTest::newRow("Receiver") << QByteArray("KZT407:RX:2.1.0.250411") << rx;
    QTest::newRow("Transmitter") << QByteArray("KZT407:TX:2.1.0.250411") << tx;
    QTest::newRow("lower case") << QByteArray("kzt407:rx:2.1.0.250411") << rx;
    QTest::newRow("no role field") << QByteArray("KZT407-2.1.0.250411") << none;
    // Split at the colons the fields are KZT407, 2.1.0.RX and 1, and none of them is exactly RX.
    QTest::newRow("role only inside the version") << QByteArray("KZT407:2.1.0.RX:1") << none;
    QTest::newRow("longer field") << QByteArray("KZT407:RXT:2.1.0.250411") << none;
    QTest::newRow("both, the first decides") << QByteArray("KZT407:TX:RX:2.1.0") << tx;
    QTest::newRow("role without a version") << QByteArray("KZT407:RX") << rx;
}

void TstUImage::roleFromName()
{
    QFETCH(QByteArray, name);
    QFETCH(int, role);
    const QByteArray img = fixture::makeUImage(name, fixture::payload(100));
    QCOMPARE(int(qv::imageRoleOfName(QString::fromLatin1(name))), role);
    QCOMPARE(int(qv::imageRole(reinterpret_cast<const uint8_t *>(img.constData()), size_t(img.size()))), role);
    // Fewer bytes than a header tell nothing.
    QCOMPARE(int(qv::imageRole(reinterpret_cast<const uint8_t *>(img.constData()), 63)), int(qv::ImageRole::Unknown));
}

QTEST_GUILESS_MAIN(TstUImage)
#include "tst_uimage.moc"
