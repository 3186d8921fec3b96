// The initialisation-file reader against the rules the package description relies on.
#include "platform/ini.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Qt Test pairs readsValues with readsValues_data by name and runs it once for each row. Every run
// writes its own file in a fresh directory, so no row sees another's content.
class TstIni : public QObject {
    Q_OBJECT
private slots:
    void readsValues_data();
    void readsValues();
    void missingFileGivesDefault();
};

void TstIni::readsValues_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // Both sections hold the same key, so the first two rows pass only if the section picks the
    // value.
    const QByteArray builtIn = "[RX]\nFileName=QXR05R-2.1.0.250411.bin\n[TX]\nFileName=QXR05T-2.1.0.250411.bin\n";
    QTest::newRow("description RX") << builtIn << "RX" << "FileName" << "QXR05R-2.1.0.250411.bin";
    QTest::newRow("description TX") << builtIn << "TX" << "FileName" << "QXR05T-2.1.0.250411.bin";
    // The name asked for differs in case from the file's: "Rx" has to find "[rx]", and "fileName"
    // has to find "FILENAME".
    QTest::newRow("names ignore case") << QByteArray("[rx]\nFILENAME=a.bin\n") << "Rx" << "fileName" << "a.bin";
    QTest::newRow("CRLF line ends") << QByteArray("[RX]\r\nFileName=a.bin\r\n[TX]\r\nFileName=t.bin\r\n") << "RX"
                                    << "FileName" << "a.bin";
    // Blanks go around the header, inside its brackets and on both sides of the key and value; the
    // one within "a b.bin" stays.
    QTest::newRow("blanks trimmed") << QByteArray("  [ RX ]  \n  FileName =  a b.bin \t\n") << "RX" << "FileName"
                                    << "a b.bin";
    // The three bytes before the bracket must be skipped, or the first line would not be taken as
    // a section header and the result would be "def".
    QTest::newRow("no final line feed, BOM") << QByteArray("\xEF\xBB\xBF[RX]\nFileName=a.bin") << "RX" << "FileName"
                                             << "a.bin";
    QTest::newRow("quotes stripped") << QByteArray("[RX]\nFileName=\"a.bin\"\n") << "RX" << "FileName" << "a.bin";
    QTest::newRow("equals inside value") << QByteArray("[RX]\nFileName=a=b\n") << "RX" << "FileName" << "a=b";
    // A key that is present but has nothing after the sign gives an empty string; "def" is kept
    // for a key that was not found.
    QTest::newRow("empty value is not the default") << QByteArray("[RX]\nFileName=\n") << "RX" << "FileName" << "";
    QTest::newRow("first key wins") << QByteArray("[RX]\nFileName=a\nFileName=b\n") << "RX" << "FileName" << "a";
    QTest::newRow("missing section") << QByteArray("[TX]\nFileName=t.bin\n") << "RX" << "FileName" << "def";
    QTest::newRow("missing key") << QByteArray("[RX]\nName=a.bin\n") << "RX" << "FileName" << "def";
    QTest::newRow("key outside any section") << QByteArray("FileName=a.bin\n[RX]\n") << "RX" << "FileName" << "def";
    // The search has to end at the next header: RX is empty here, and t.bin belongs to TX.
    QTest::newRow("key of the next section") << QByteArray("[RX]\n[TX]\nFileName=t.bin\n") << "RX" << "FileName"
                                             << "def";
    QTest::newRow("line without equals") << QByteArray("[RX]\nFileName\n") << "RX" << "FileName" << "def";
    // With 300 characters in and 255 expected, an overlong value is shortened, not refused in
    // favour of the default.
    const QByteArray longValue(300, 'x');
    QTest::newRow("value cut at 255") << QByteArray("[RX]\nFileName=" + longValue + "\n") << "RX" << "FileName"
                                      << QString(255, QLatin1Char('x'));
}

void TstIni::readsValues()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("x.ini"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    // Closing flushes the buffered bytes, so the reader, which opens the path by itself, finds the
    // whole content.
    f.close();
    // No row has "def" in its content, so getting it back proves that the default was used.
    QCOMPARE(qv::readIniString(path, section, key, QStringLiteral("def")), expected);
}

void TstIni::missingFileGivesDefault()
{
    QTemporaryDir dir;
    QCOMPARE(qv::readIniString(dir.filePath(QStringLiteral("none.ini")), QStringLiteral("RX"),
                               QStringLiteral("FileName"), QStringLiteral("def")),
             QStringLiteral("def"));
    // A directory and an empty path count as unreadable too. With no default passed the result is
    // empty, and QString() compares equal to any empty string.
    QCOMPARE(qv::readIniString(dir.path(), QStringLiteral("RX"), QStringLiteral("FileName")), QString());
    QCOMPARE(qv::readIniString(QString(), QStringLiteral("RX"), QStringLiteral("FileName")), QString());
}

QTEST_GUILESS_MAIN(TstIni)
#include "tst_ini.moc"
