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

class TstUImage : public QObject {
    Q_OBJECT
private slots:
    void builtInImages_data();
    void builtInImages();
    void mkimageImagePasses();
    void damagedImagesFail_data();
    void damagedImagesFail();
    void nameReadsAtMost32Bytes();

private:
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
    QCOMPARE(resource.size(), 64 + 1048576);
    QCOMPARE(resource, fixture::readFile(path));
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
    QString name = QStringLiteral("untouched");
    QVERIFY(!qv::checkUImage(bad, &name));
    QVERIFY(!qv::checkUImageFile(path, &name));
    QCOMPARE(name, QStringLiteral("untouched"));
}

void TstUImage::nameReadsAtMost32Bytes()
{
    const QByteArray full = "KZT407:RX:2.1.0.250411-ABCDEFGHIJ";  // 33 bytes, no NUL in the field
    const QByteArray img = fixture::makeUImage(full, fixture::payload(100));
    QString name;
    QVERIFY(qv::checkUImage(img, &name));
    QCOMPARE(name, QString::fromLatin1(full.left(32)));
    QCOMPARE(qv::uImageName(reinterpret_cast<const uint8_t *>(img.constData())), name);
}

QTEST_GUILESS_MAIN(TstUImage)
#include "tst_uimage.moc"
