// The window at the screen resolution it runs with (run at 96, 120, 144 and 192 DPI,
// offscreen with QT_FONT_DPI): every page keeps its texts and controls apart and
// scales what it shows with the resolution.
#include "gui/app/quorvane_dlg.h"
#include "gui/controls/drawing.h"
#include "gui/pages/device_page.h"
#include "gui/pages/help_page.h"
#include "gui/pages/main_page.h"
#include "gui/pages/page_paint.h"
#include "gui/pages/search_page.h"
#include "core/protocol/device_table.h"
#include "core/wifi/kit_network_list.h"
#include "window_test_util.h"

#include <QApplication>
#include <QScreen>
#include <QHeaderView>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QtTest>

#include <memory>

using namespace qv;

class TstWindowDpi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void devicePage();
    void networkPage();
    void helpPage();
    void mainPage();

private:
    int m_dpi = 96;
    std::unique_ptr<CQuorvaneDlg> m_dlg;
};

void TstWindowDpi::initTestCase()
{
    m_dpi = qEnvironmentVariableIntValue("QV_EXPECT_DPI");
    QVERIFY(m_dpi > 0);
    const CQuorvaneDlg::Options o = qvtest::windowOptions();
    m_dlg = std::make_unique<CQuorvaneDlg>(o);
    m_dlg->OnInitDialog();
    m_dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    QCOMPARE(ScreenDpi, m_dpi);
    QCOMPARE(m_dlg->width(), dluToPixelsX(CQuorvaneDlg::kWidthDlu, m_dpi));
    // With its frame, the window fits the screen's free area.
    const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
    const QSize frame = CQuorvaneDlg::frameSizeAt(ScreenDpi);
    QVERIFY2(frame.width() <= available.width() && frame.height() <= available.height(),
             qPrintable(QStringLiteral("%1x%2 on %3x%4").arg(frame.width()).arg(frame.height()).arg(available.width()).arg(available.height())));
}

// The heading stands above the list; the help button covers neither the list nor the
// warning; Update Firmware stays below the warning; the list holds the two units of
// a kit in rows of the list font's or image list's height.
void TstWindowDpi::devicePage()
{
    DevSetupPage *page = m_dlg->devicePage();
    m_dlg->pages().showOnly(page);
    DeviceListModel &rows = m_dlg->deviceTable()->rows();
    for (DeviceId id : {DeviceId(0x0b00007f), DeviceId(0x0c00007f)})
        rows.SetDeviceCell(rows.FindOrAddDeviceRow(QStringLiteral("Receiver"), id), 4, QStringLiteral("Connect"));
    const auto &texts = page->textTable();
    const QRect heading = PageTextRect(texts[5], page->size(), m_dpi);
    const QRect warning = PageTextRect(texts[7], page->size(), m_dpi);
    const QRect list = page->deviceList()->geometry();
    QVERIFY2(heading.bottom() < list.top(), "the list hides the heading");
    QVERIFY(!page->helpButton()->geometry().intersects(list));
    QVERIFY(!page->helpButton()->geometry().intersects(warning));
    QVERIFY(!page->updateButton()->geometry().intersects(warning));
    QVERIFY(!page->updateButton()->geometry().intersects(page->helpButton()->geometry()));
    QVERIFY(page->rect().contains(warning));
    QVERIFY(page->rect().contains(page->helpButton()->geometry()));
    QVERIFY(page->rect().contains(page->updateButton()->geometry()));

    CDrawListCtrl *table = page->deviceList();
    const int rowHeight = m_dpi >= 144 ? 75 : 50;
    QCOMPARE(table->rowHeight(0), rowHeight);
    QCOMPARE(DevSetupPage::rowHeight(m_dpi), rowHeight);
    const QRect lastRow = table->visualRect(rows.index(1, 4));
    QVERIFY2(table->viewport()->rect().contains(lastRow), "the second unit's row is cut");
    // A whole MAC address (the widest one) with the cell's margin on each side, and a
    // whole build in the Version column.
    for (const auto &[column, text] : {std::pair{3, QStringLiteral("DD:DD:DD:DD:DD:DD")},
                                       std::pair{2, QStringLiteral("2.1.0.250411")}}) {
        const QRect cell = table->visualRect(rows.index(0, column));
        const int need = QFontMetrics(table->font()).horizontalAdvance(text) + 2 * 10;
        QVERIFY2(need <= cell.width(), qPrintable(QStringLiteral("%1: %2 in %3").arg(text).arg(need).arg(cell.width())));
    }
    // Every status text is read whole in its cell: broken between words, and smaller
    // where it must be.
    const QRect area = lastRow.adjusted(10, 0, -2, 0);
    for (const QString &status : {QStringLiteral("Connect"), QStringLiteral("Upload........."),
                                  QStringLiteral("The firmware file is correct"),
                                  QStringLiteral("The firmware file is incorrect"), QStringLiteral("  100 %")}) {
        const FittedText fitted = fitCellText(table->font(), status, area);
        const QRect need = QFontMetrics(fitted.font).boundingRect(QRect(QPoint(), area.size()), fitted.flags, status);
        QVERIFY2(need.width() <= area.width() && need.height() <= area.height(),
                 qPrintable(QStringLiteral("%1: %2x%3 in %4x%5").arg(status).arg(need.width()).arg(need.height())
                                .arg(area.width()).arg(area.height())));
        QVERIFY2(fitted.font.pixelSize() * 10 >= table->font().pixelSize() * 7, qPrintable(status));
    }
}

// The network list's rows, text and icon grow with the resolution; the help button
// keeps clear of the list.
void TstWindowDpi::networkPage()
{
    SeachPage *page = m_dlg->searchPage();
    page->networkModel()->ResetRows();
    page->networkModel()->AddRow({QStringLiteral("JQZ-Camzorva-7F21"), kIconSignalStrong, 90});
    m_dlg->pages().showOnly(page);
    CUseListBoxNew *list = page->networkList();
    QCOMPARE(list->dpi(), m_dpi);
    const QRect row = list->visualRect(page->networkModel()->index(0));
    QCOMPARE(row.height(), qRound(64.0 * m_dpi / 96));
    const int cell = QFontMetrics(list->rowFont()).height();
    QVERIFY(qAbs(cell - 30.0 * m_dpi / 96) <= 1.5);
    QVERIFY(!page->helpButton()->geometry().intersects(list->geometry()));
    QVERIFY(page->rect().contains(page->helpButton()->geometry()));
    const QRect heading = PageTextRect(page->textTable()[4], page->size(), m_dpi);
    QVERIFY(heading.bottom() < list->geometry().top());
}

// The help text grows with the resolution, starts below the heading, and the box
// shows whole lines.
void TstWindowDpi::helpPage()
{
    Help_Page *page = m_dlg->helpPage();
    m_dlg->pages().showOnly(page);
    QTextBrowser *box = page->textBox();
    QCOMPARE(page->textFont().pixelSize(), qRound(11.25 * m_dpi / 72));
    QCOMPARE(box->document()->begin().charFormat().font().pixelSize(), page->textFont().pixelSize());
    QVERIFY(page->headingBottom() <= box->geometry().top());
    QVERIFY(page->rect().contains(box->geometry()));
    QCOMPARE(box->tabStopDistance(), m_dpi / 2.0);
    // The viewport ends where a line ends.
    const qreal line = page->lineHeight();
    const qreal shown = box->viewport()->height() - box->document()->documentMargin();
    const qreal rest = shown - int(shown / line) * line;
    QVERIFY2(rest < 1.0 || line - rest < 1.0, qPrintable(QStringLiteral("%1 of a line shown").arg(rest / line)));
}

// START SEARCHING and the help button stay clear of the welcome texts.
void TstWindowDpi::mainPage()
{
    Main *page = m_dlg->mainPage();
    m_dlg->pages().goHome();
    page->MakeReady();
    const auto &texts = page->textTable();
    for (int row : {1, 2}) {
        const QRect text = PageTextRect(texts[size_t(row)], page->size(), m_dpi);
        QVERIFY(!page->startButton()->geometry().intersects(text));
        QVERIFY(!page->helpButton()->geometry().intersects(text));
    }
    QVERIFY(page->rect().contains(page->helpButton()->geometry()));
}

// Qt's test main would fix the font resolution at 96 DPI; this one keeps the screen's.
int main(int argc, char **argv)
{
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    TstWindowDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_dpi.moc"
