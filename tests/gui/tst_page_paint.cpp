// The page texts and the common page paint: the resolution rule, the line splitter,
// the text table's exact texts, the page font and the composed page.
#include "gui_test_util.h"
#include "gui/pages/page_paint.h"
#include "gui/pages/text_table.h"

#include <QPainter>
#include "gui/controls/drawing.h"

#include <QtTest>

using namespace qv;

// Qt Test pairs each slot ending in _data with the slot of the same name: the first fills a table,
// the second runs once per row and reads that row with QFETCH. The remaining slots run once and
// build their own pages.
class TstPagePaint : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scaleTextOffset_data();
    void scaleTextOffset();
    void fittedBelow96FollowsThe96Rule();
    void splitLines_data();
    void splitLines();
    void textTableTexts();
    void pageFont_data();
    void pageFont();
    void composeWithoutBackground();
    void composeWithBackground();
    void multiLineTextSharesOneX();
};

void TstPagePaint::scaleTextOffset_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<float>("offX");
    QTest::addColumn<float>("offY");
    QTest::addColumn<QPoint>("expected");
    QTest::addColumn<int>("step");

    // The offset is scaled, added to the position, and only the sum loses its fraction. Here -325
    // shrinks to roughly -232.1, so 300 becomes 67.9 and then 67; cutting the offset first would
    // give 68.
    QTest::newRow("96, y -325") << 96 << QPoint(100, 300) << 0.0f << -325.0f << QPoint(100, 67) << 30;
    // The fraction is dropped toward zero, not downward: about -132.1 becomes -132.
    QTest::newRow("96, negative result") << 96 << QPoint(100, 100) << 0.0f << -325.0f << QPoint(100, -132) << 30;
    QTest::newRow("96, x") << 96 << QPoint(100, 0) << 230.0f << 0.0f << QPoint(264, 0) << 30;
    QTest::newRow("96, negative x") << 96 << QPoint(10, 0) << -50.0f << 0.0f << QPoint(-25, 0) << 30;
    QTest::newRow("120, y -325") << 120 << QPoint(100, 300) << 10.0f << -325.0f << QPoint(107, 17) << 40;
    QTest::newRow("144 unscaled") << 144 << QPoint(100, 300) << 230.0f << -160.0f << QPoint(330, 140) << 60;
    QTest::newRow("144 single precision") << 144 << QPoint(0, 0) << 0.0f << 1.2f << QPoint(0, 1) << 60;
    QTest::newRow("168") << 168 << QPoint(100, 300) << 10.0f << 100.0f << QPoint(112, 425) << 60;
    // Here x and y need separate factors: 100 moves y by 135, while 10 moves x by only 12, where
    // the y factor would give 13.
    QTest::newRow("192") << 192 << QPoint(100, 300) << 10.0f << 100.0f << QPoint(112, 435) << 60;
    QTest::newRow("150 like 192") << 150 << QPoint(0, 0) << 0.0f << -100.0f << QPoint(0, -135) << 60;
    // An unlisted resolution is not matched to its nearest neighbour: 100 is close to 96, yet -325
    // applies unscaled and the step is 60.
    QTest::newRow("100 like 144") << 100 << QPoint(100, 300) << 0.0f << -325.0f << QPoint(100, -25) << 60;
    QTest::newRow("72 like 144") << 72 << QPoint(100, 300) << -10.0f << 100.0f << QPoint(90, 400) << 60;
    // Both signs in one row: 5 + 1.5 = 6.5 gives 6, and 5 - 1.5 = 3.5 gives 3.
    QTest::newRow("unknown like 144") << 0 << QPoint(5, 5) << 1.5f << -1.5f << QPoint(6, 3) << 60;
}

// A window laid out for 90 DPI to fit a scaled screen places its texts by the 96 rule;
// a screen that is at 90 DPI itself follows the 144 rule, as any other resolution.
void TstPagePaint::fittedBelow96FollowsThe96Rule()
{
    QPoint pos(100, 300);
    // This is global state that ScaleTextOffset reads, so the same call with 90 gives two answers.
    // It goes back to 0 for the second half, and the other tests count on finding it that way.
    FittedBelow96Dpi = 90;
    QCOMPARE(ScaleTextOffset(pos, 0.0f, -325.0f, 90), 30);
    QCOMPARE(pos, QPoint(100, 67));
    FittedBelow96Dpi = 0;
    pos = QPoint(100, 300);
    QCOMPARE(ScaleTextOffset(pos, 0.0f, -325.0f, 90), 60);
}

void TstPagePaint::scaleTextOffset()
{
    QFETCH(int, dpi);
    QFETCH(QPoint, pos);
    QFETCH(float, offX);
    QFETCH(float, offY);
    QFETCH(QPoint, expected);
    QFETCH(int, step);
    // The call returns the line step and moves pos in place, so it has to come before pos is
    // compared.
    QCOMPARE(ScaleTextOffset(pos, offX, offY, dpi), step);
    QCOMPARE(pos, expected);
}

void TstPagePaint::splitLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    // Empty text has no lines at all, whereas a lone feed, in the last row, makes one empty line.
    // A feed ends a line and does not open another.
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("no feed") << QStringLiteral("one") << QStringList{QStringLiteral("one")};
    QTest::newRow("trailing feed") << QStringLiteral("Choose a connection\n")
                                   << QStringList{QStringLiteral("Choose a connection")};
    QTest::newRow("empty middle line") << QStringLiteral("A\n\nB")
                                       << QStringList{QStringLiteral("A"), QString(), QStringLiteral("B")};
    QTest::newRow("CR LF") << QStringLiteral("A\r\nB\r\n") << QStringList{QStringLiteral("A"), QStringLiteral("B")};
    // Every carriage return directly before a feed goes, not just one; a return inside a line is
    // kept as text.
    QTest::newRow("CR run") << QStringLiteral("A\r\r\n") << QStringList{QStringLiteral("A")};
    QTest::newRow("inner CR stays") << QStringLiteral("A\rB") << QStringList{QStringLiteral("A\rB")};
    QTest::newRow("lone feed") << QStringLiteral("\n") << QStringList{QString()};
}

void TstPagePaint::splitLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(SplitTextLines(text), lines);
}

void TstPagePaint::textTableTexts()
{
    const auto &t = TextTable();
    // Entries are found by position, here and in the pages' own tests, so inserting or reordering
    // one changes which text is shown.
    QCOMPARE(int(t.size()), 10);
    // Spaces, missing spaces and line feeds are part of the texts.
    QCOMPARE(t[5].text, QStringLiteral("     Upgrade device firmware"));
    QCOMPARE(t[6].text, QStringLiteral("Please wait for a while,devices will reboot\n\n"
                                       "            and connect automatically."));
    QCOMPARE(t[7].text, QStringLiteral("   PLEASE DO NOT SWITCH OFF THE DEVICES DURING THE UPGRADE PROCESS."));
    QCOMPARE(t[8].text, QStringLiteral("Please check whether the Wi-Fi connection\nof your computer is enabled"));
    QCOMPARE(t[2].offsetY, 1.2f);
    QVERIFY(t[0].bold);
    QCOMPARE(t[0].offsetY, -325.0f);
    for (int i : {0, 1, 2, 3, 4, 9})
        QVERIFY2(t[size_t(i)].text.endsWith(QLatin1Char('\n')), qPrintable(QString::number(i)));
    for (const TextItem &item : t) {
        QVERIFY(!item.hasSecondText);
        QVERIFY(item.secondText.isEmpty());
    }
}

void TstPagePaint::pageFont_data()
{
    QTest::addColumn<float>("size");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("pixels");
    QTest::newRow("21 bold at 96") << 21.0f << true << 96 << 28;
    QTest::newRow("15 at 96") << 15.0f << false << 96 << 20;
    // The size loses its fraction before conversion: 15.9 counts as 15, and 15 x 144 / 72 = 30
    // pixels. Converting 15.9 itself would give 31.8.
    QTest::newRow("whole points only") << 15.9f << false << 144 << 30;
    QTest::newRow("rounded to nearest") << 14.0f << false << 120 << 23;
}

void TstPagePaint::pageFont()
{
    QFETCH(float, size);
    QFETCH(bool, bold);
    QFETCH(int, dpi);
    QFETCH(int, pixels);
    TextItem item;
    item.size = size;
    item.bold = bold;
    const QFont f = MakePageFont(item, dpi);
    // QFont reports -1 here when it was sized in points, so this also requires the font to be set
    // in pixels.
    QCOMPARE(f.pixelSize(), pixels);
    QCOMPARE(f.weight(), bold ? QFont::Bold : QFont::Normal);
    QCOMPARE(f.family(), QStringLiteral("Arial"));
}

// A page whose picture is missing shows only the page colour, and texts only when
// the page draws them regardless.
void TstPagePaint::composeWithoutBackground()
{
    CGdiPlusBitmapResource missing;
    QVERIFY(!missing.LoadFromResource(9999, "PNG"));
    TextItem item = TextTable()[0];
    PageTexts texts;
    // The list holds a pointer to item, so item must outlive each ComposePage call that uses these
    // texts.
    texts.texts = {{&item, TextWhite}};
    // At 144 DPI the entry's -325 offset is unscaled. A page 800 high has its middle at 400, which
    // leaves the title near the top but still on the page, so the second half can find it.
    const QImage plain = ComposePage(QSize(400, 800), missing, texts, 144).toImage();
    QVERIFY(!qvtest::hasColour(plain, plain.rect(), TextWhite, 40));
    QCOMPARE(plain.pixelColor(0, 0), PageColor);
    QCOMPARE(plain.pixelColor(399, 799), PageColor);

    texts.needsBackground = false;
    texts.mode = TextMode::SingleRun;
    const QImage withText = ComposePage(QSize(400, 800), missing, texts, 144).toImage();
    QVERIFY(qvtest::hasColour(withText, withText.rect(), TextWhite));
}

void TstPagePaint::composeWithBackground()
{
    CGdiPlusBitmapResource bg;
    QVERIFY(bg.LoadFromResource(200, "PNG"));
    TextItem item;
    item.text = QStringLiteral("WWWW");
    item.size = 30.0f;
    item.bold = true;
    item.offsetY = 150.0f;  // unscaled at 144: the text's top 150 px below the centred place
    PageTexts texts;
    texts.texts = {{&item, TextYellow}};
    const QImage img = ComposePage(QSize(600, 600), bg, texts, 144).toImage();
    // The picture is stretched: the corners are not the flat page colour.
    QVERIFY(img.pixelColor(2, 2) != PageColor);
    // The text stands below the middle, not at it.
    QVERIFY(qvtest::hasColour(img, QRect(200, 420, 200, 60), TextYellow));
    // This band surrounds the middle, where the text would stand if the offset were ignored.
    QVERIFY(!qvtest::hasColour(img, QRect(0, 250, 600, 100), TextYellow, 30));
}

// The centring measures the whole text as one run, so every line starts at one x,
// and lines mode puts them one line step apart.
void TstPagePaint::multiLineTextSharesOneX()
{
    CGdiPlusBitmapResource bg;
    QVERIFY(bg.LoadFromResource(200, "PNG"));
    TextItem item;
    // Both lines begin with the same letter, so their left edges can be compared directly. If each
    // line were centred alone, the short one would start well to the right of the long one.
    item.text = QStringLiteral("I\nIIIIIIIIIIII");
    item.size = 20.0f;
    PageTexts texts;
    texts.texts = {{&item, TextYellow}};
    // This replaces the usual step of 30 at 96 DPI. The font is only about 27 pixels high, so a
    // step of 100 leaves a clear gap to test.
    texts.lineStepOverride = 100;
    const QImage img = ComposePage(QSize(800, 600), bg, texts, 96).toImage();
    auto firstX = [&](int top, int bottom) {
        for (int x = 0; x < img.width(); ++x)
            if (qvtest::hasColour(img, QRect(x, top, 1, bottom - top), TextYellow, 40))
                return x;
        // Two failed searches would both give -1 and look equal, which is why x0 is checked before
        // the two are compared.
        return -1;
    };
    int firstRowTop = -1;
    // The scan covers the whole page from the top, picture included, so it finds the first line
    // only while the backdrop has no similar yellow above it.
    for (int y = 0; y < img.height() && firstRowTop < 0; ++y)
        if (qvtest::hasColour(img, QRect(0, y, img.width(), 1), TextYellow, 40))
            firstRowTop = y;
    QVERIFY(firstRowTop >= 0);
    const int x0 = firstX(firstRowTop, firstRowTop + 20);
    const int x1 = firstX(firstRowTop + 100, firstRowTop + 120);
    QVERIFY(x0 >= 0);
    QVERIFY(qAbs(x0 - x1) <= 1);
    // Nothing between the two lines.
    QVERIFY(!qvtest::hasColour(img, QRect(0, firstRowTop + 40, 800, 50), TextYellow, 40));
}

// The macro's main creates the application object that fonts and pixmaps need. The moc include
// after it is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TstPagePaint)
#include "tst_page_paint.moc"
