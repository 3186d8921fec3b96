// Every text the tool shows in its two boxes, at 96, 120, 144 and 192 DPI: each line
// is drawn whole inside the box's rounded shape and clear of its visible buttons.
// A text the box's own numbers cannot fit is drawn smaller, never cut.
#include "gui/app/gui_notice.h"
#include "gui/app/power_question.h"
#include "gui/controls/drawing.h"
#include "gui/controls/message_box.h"
#include "gui/pages/download_box.h"
#include "gui/pages/search_page.h"
#include "gui/pages/upgrade_boxes.h"

#include <QProgressBar>
#include <QtTest>

using namespace qv;

Q_DECLARE_METATYPE(qv::TextItem)

namespace {

class Quiet : public UserNotice {
public:
    void standardMessage(const QString &, const QString &, MessageIcon) override {}
};

// Why a line is not whole in the box, or empty when it is.
QString fault(const QRect &line, QWidget *w, const QList<QWidget *> &controls)
{
    const QRegion shape = roundedShape(w->size());
    if (!(QRegion(line) - shape).isEmpty())
        return QStringLiteral("leaves the box");
    for (QWidget *c : controls)
        if (!c->isHidden() && c->geometry().intersects(line))
            return QStringLiteral("runs under ") + c->objectName();
    return {};
}

} // namespace

class TstBoxTexts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void messageBox_data();
    void messageBox();
    void downloadBox_data();
    void downloadBox();
    void growsWithTheScreen();
    void upgradeBoxes();
    void ownTextsBreakAtWords_data();
    void ownTextsBreakAtWords();
};

// The upgrade's boxes: each text's size and offsets, and the confirmation's second text
// (the package's version texts, indented, one per line).
void TstBoxTexts::upgradeBoxes()
{
    const TextItem q = UpgradeBoxes::confirmItem(QStringLiteral("Rx_firmware Version : 2.1.0.250411"),
                                                 QStringLiteral("Tx_firmware Version : 2.1.0.250411"));
    QCOMPARE(q.text, UpgradeBoxes::kConfirmText);
    QVERIFY(q.hasSecondText);
    QCOMPARE(q.secondText, QStringLiteral("    Rx_firmware Version : 2.1.0.250411\r\n"
                                          "    Tx_firmware Version : 2.1.0.250411"));
    QCOMPARE(q.size, 11.0f);
    QCOMPARE(q.offsetX, -55.0f);
    QCOMPARE(q.offsetY, -160.0f);
    using Notice = UpgradePrompts::Notice;
    const QList<std::tuple<Notice, QString, float, float, float>> notices = {
        {Notice::NoUnit, UpgradeFlow::kNoUnitText, 11, 0, -100},
        {Notice::NotForThisDevice, UpgradeBoxes::kNotForThisDeviceText, 13, -80, -110},
        {Notice::UpToDate, UpgradeBoxes::kUpToDateText, 13, 10, -10},
        {Notice::NotConnected, UpgradeBoxes::kNotConnectedText, 11, 0, -100},
        {Notice::Finished, UpgradeBoxes::kFinishedText, 13, 0, -100},
    };
    for (const auto &[notice, text, size, x, y] : notices) {
        const TextItem t = UpgradeBoxes::noticeItem(notice);
        QCOMPARE(t.text, text);
        QCOMPARE(t.size, size);
        QCOMPARE(t.offsetX, x);
        QCOMPARE(t.offsetY, y);
        QVERIFY(!t.hasSecondText);
    }
    const TextItem failure = UpgradeBoxes::failureItem(QStringLiteral("A unit (127.0.0.12) refused its firmware file."));
    QCOMPARE(failure.size, 11.0f);
    QCOMPARE(failure.offsetY, -100.0f);
}

void TstBoxTexts::messageBox_data()
{
    QTest::addColumn<TextItem>("item");
    QTest::addColumn<bool>("notice");
    QTest::addColumn<int>("dpi");
    const TextItem confirm = UpgradeBoxes::confirmItem(QStringLiteral("Rx_firmware Version : KZT407:RX:2.1.0.250411"),
                                                       QStringLiteral("Tx_firmware Version : KZT407:TX:2.1.0.250411"));
    const QList<std::tuple<const char *, TextItem, bool>> texts = {
        {"connect question", boxItem(SeachPage::connectQuestion(QStringLiteral("JQZ-Camzorva-7F21AB")), 13, 0, -100), false},
        {"not for this device", UpgradeBoxes::noticeItem(UpgradePrompts::Notice::NotForThisDevice), true},
        {"up to date", UpgradeBoxes::noticeItem(UpgradePrompts::Notice::UpToDate), true},
        {"confirmation", confirm, false},
        {"not connected", UpgradeBoxes::noticeItem(UpgradePrompts::Notice::NotConnected), true},
        {"finished", UpgradeBoxes::noticeItem(UpgradePrompts::Notice::Finished), true},
        {"low battery", boxItem(PowerQuestion::kLowBatteryText.arg(29), 13, 0, -100), false},
    };
    for (const int dpi : {96, 120, 144, 192})
        for (const auto &[name, item, notice] : texts)
            QTest::addRow("%s at %d", name, dpi) << item << notice << dpi;
    // The upgrade's own texts are shown as they stand (this box's layout unchanged).
    using Notice = UpgradePrompts::Notice;
    for (const Notice own : {Notice::Finished, Notice::NotConnected, Notice::UpToDate, Notice::NotForThisDevice})
        QVERIFY(!UpgradeBoxes::wrapsWords(own));
}

void TstBoxTexts::messageBox()
{
    QFETCH(TextItem, item);
    QFETCH(bool, notice);
    QFETCH(int, dpi);
    ScreenDpi = dpi;
    MessageNewBox shared;
    shared.item = item;
    shared.SingleButton = notice;
    MessageNewBoxWindow w(shared, nullptr);
    QCOMPARE(w.dpi(), dpi);
    const BoxTextLayout l = w.layoutFor(dpi);
    int lines = 0;
    for (const QString &line : SplitTextLines(item.text) + SplitTextLines(item.secondText))
        lines += line.trimmed().isEmpty() ? 0 : 1;
    QCOMPARE(l.lineExtents.size(), lines);
    const QList<QWidget *> buttons = {w.yesButton(), w.noButton(), w.okButton()};
    for (const QRect &line : l.lineExtents)
        QVERIFY2(fault(line, &w, buttons).isEmpty(), qPrintable(fault(line, &w, buttons)));
    if (l.shrunk())
        qInfo("drawn at %d of %d pixels", l.fontHeight, l.ruleHeight);
    // Still a readable size.
    QVERIFY(l.fontHeight * 96 / dpi >= 12);
}

void TstBoxTexts::downloadBox_data()
{
    QTest::addColumn<int>("step");  // 0 asking, 1 downloading, 2 done
    QTest::addColumn<int>("dpi");
    for (const int dpi : {96, 120, 144, 192}) {
        QTest::addRow("offer at %d", dpi) << 0 << dpi;
        QTest::addRow("downloading at %d", dpi) << 1 << dpi;
        QTest::addRow("done at %d", dpi) << 2 << dpi;
    }
}

void TstBoxTexts::downloadBox()
{
    QFETCH(int, step);
    QFETCH(int, dpi);
    ScreenDpi = dpi;
    UpdateState state;
    state.values.LatestVersion = QStringLiteral("2.1.0.250512");
    state.NewerFirmwareFound = true;
    Quiet quiet;
    MessageWebBox w(&state, UpdateContext::fromSettings(), &quiet, nullptr);
    if (step >= 1) {
        QVERIFY(w.offer().beginDownload());
        w.yesButton()->hide();
        w.noButton()->hide();
        w.progressBar()->show();
    }
    if (step == 2) {
        w.offer().finishDownload(true);
        w.progressBar()->hide();
        w.okButton()->move((w.width() - w.okButton()->width()) / 2, w.height() * 2 / 3 - w.okButton()->height() / 2);
        w.okButton()->show();
    }
    const BoxTextLayout l = w.layoutFor(dpi);
    QVERIFY(!l.lineExtents.isEmpty());
    w.progressBar()->setObjectName(QStringLiteral("progress bar"));
    const QList<QWidget *> controls = {w.yesButton(), w.noButton(), w.okButton(), w.progressBar()};
    for (const QRect &line : l.lineExtents)
        QVERIFY2(fault(line, &w, controls).isEmpty(), qPrintable(fault(line, &w, controls)));
    if (l.shrunk())
        qInfo("drawn at %d of %d pixels", l.fontHeight, l.ruleHeight);
}

// Above 144 DPI the box grows, and its text with it (the same text is not smaller at
// 192 DPI than at 144 relative to the box).
void TstBoxTexts::growsWithTheScreen()
{
    MessageNewBox shared;
    shared.item = UpgradeBoxes::noticeItem(UpgradePrompts::Notice::UpToDate);
    ScreenDpi = 144;
    MessageNewBoxWindow at144(shared, nullptr);
    const BoxTextLayout l144 = at144.layoutFor(144);
    ScreenDpi = 192;
    MessageNewBoxWindow at192(shared, nullptr);
    const BoxTextLayout l192 = at192.layoutFor(192);
    QCOMPARE(l144.fontHeight, 32);
    QVERIFY(l192.fontHeight * 144 >= 32 * 192 - 144);
    QVERIFY(l192.lineStep == 40);
}

// The texts the tool adds to the upgrade's own (its failures, with the longest unit
// label a kit gives) are broken at word boundaries: at 96, 144 and 192 DPI no line
// needs a smaller font, each keeps its side margin, and none reaches a button. The
// upgrade's own texts keep their lines as they stand.
void TstBoxTexts::ownTextsBreakAtWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("dpi");
    const QString unit = QStringLiteral("Transmitter KZT407-TX (127.0.0.11)");
    const QString other = QStringLiteral("Receiver KZT407-RX (127.0.0.12)");
    const QList<std::pair<const char *, QString>> texts = {
        {"refused", UpgradeFlow::kRefusedText.arg(unit)},
        {"stalled", UpgradeFlow::kStalledText.arg(unit)},
        {"no answer", UpgradeFlow::kNoAnswerText.arg(unit)},
        {"vanished", UpgradeFlow::kVanishedText.arg(unit)},
        {"no image", UpgradeFlow::kNoImageText.arg(unit)},
        {"stopped", UpgradeFlow::kStoppedText.arg(unit, QStringLiteral("burning its firmware (at 40 %)"))},
        {"unreachable", UpgradeFlow::kUnreachableText.arg(unit)},
        {"not back", UpgradeFlow::kNotBackText.arg(unit).arg(90)},
        {"old build", UpgradeFlow::kOldBuildText.arg(unit, QStringLiteral("2.1.0.250301"))},
        {"other build", UpgradeFlow::kOtherBuildText.arg(unit, QStringLiteral("2.1.0.250301"), QStringLiteral("2.1.0.250411"))},
        {"two not back", UpgradeFlow::kNotBackText.arg(unit).arg(90) + QLatin1Char('\n') + UpgradeFlow::kNotBackText.arg(other).arg(90)},
        {"no unit", UpgradeFlow::kNoUnitText},
    };
    for (const int dpi : {96, 144, 192})
        for (const auto &[name, text] : texts)
            QTest::addRow("%s at %d", name, dpi) << text << dpi;
}

void TstBoxTexts::ownTextsBreakAtWords()
{
    QFETCH(QString, text);
    QFETCH(int, dpi);
    if (text == UpgradeFlow::kNoUnitText)
        QVERIFY(UpgradeBoxes::wrapsWords(UpgradePrompts::Notice::NoUnit));
    ScreenDpi = dpi;
    MessageNewBox shared;
    shared.item = UpgradeBoxes::failureItem(text);
    shared.SingleButton = true;
    shared.WrapWords = true;
    MessageNewBoxWindow w(shared, nullptr);
    const BoxTextLayout l = w.layoutFor(dpi);
    QVERIFY2(!l.shrunk(), qPrintable(QStringLiteral("drawn at %1 of %2 pixels").arg(l.fontHeight).arg(l.ruleHeight)));
    // Every word is shown, in order.
    QCOMPARE(w.shownItem().text.simplified(), text.simplified());
    const int side = kWrapSideMargin144 * dpi / 144;
    const QList<QWidget *> buttons = {w.yesButton(), w.noButton(), w.okButton()};
    for (const QRect &line : l.lineExtents) {
        QVERIFY2(fault(line, &w, buttons).isEmpty(), qPrintable(fault(line, &w, buttons)));
        // The ink of a glyph may reach a pixel or two past its advance.
        QVERIFY2(line.left() >= side - 2 && line.right() <= w.width() - side + 2,
                 qPrintable(QStringLiteral("line from %1 to %2 in %3").arg(line.left()).arg(line.right()).arg(w.width())));
    }
}

QTEST_MAIN(TstBoxTexts)
#include "tst_box_texts.moc"
