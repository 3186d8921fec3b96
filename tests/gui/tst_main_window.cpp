// The main window: start-up state, title, page navigation, keys, closing, the Main
// page's searching animation and a look at every page.
#include "gui/app/quorvane_dlg.h"
#include "gui_test_util.h"
#include "gui/pages/device_page.h"
#include "gui/pages/help_page.h"
#include "gui/pages/main_page.h"
#include "gui/pages/search_page.h"
#include "core/update/update_checker.h"
#include "gui/controls/message_box.h"
#include "core/wifi/kit_network_list.h"
#include "core/protocol/device_table.h"
#include "window_test_util.h"

#include <QFontDatabase>
#include <QListView>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <QScrollBar>
#include <QTextBrowser>
#include <QAccessible>
#include <QtTest>

#include <memory>

using namespace qv;

namespace {

std::unique_ptr<CQuorvaneDlg> makeWindow(bool updateCheck = false)
{
    const CQuorvaneDlg::Options o = qvtest::windowOptions(false, updateCheck);
    auto dlg = std::make_unique<CQuorvaneDlg>(o);
    dlg->OnInitDialog();
    dlg->show();
    return dlg;
}

QList<QWidget *> visiblePages(const CQuorvaneDlg &dlg)
{
    QList<QWidget *> shown;
    for (QWidget *p : dlg.pages().all())
        if (p->isVisible())
            shown << p;
    return shown;
}

} // namespace

class TstMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startUp();
    void accessibleTreeHoldsOnlyTheShownPage();
    void updateCheckMakesMainReady();
    void navigation_data();
    void navigation();
    void helpFromAnyPageReturnsHome();
    void keysDoNothing();
    void closingTellsMainPage();
    void searchingEndsInWifiHint();
    void searchingMovesOn();
    void choosingANetworkAsksFirst();
    void networkListRows();
    void mainPageShowsOneStateAtATime();
    void fontList();
    void helpLinks_data();
    void helpLinks();
    void focusOnPaint();
    void accessibleNamesAndTexts();

    void pagesLook_data();
    void pagesLook();
    // Last: it leaves the process's boxes ending.
    void terminateEndsOpenBoxes();
};

void TstMainWindow::startUp()
{
    auto dlg = makeWindow();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    QCOMPARE(visiblePages(*dlg), QList<QWidget *>{dlg->mainPage()});
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Camzorva Upgrade Tool v2.0.25.723"));
    QCOMPARE(CQuorvaneDlg::TitleFromVersion(QStringLiteral("1.2.3.4")),
             QStringLiteral("Camzorva Upgrade Tool v1.2.3.4"));
    QCOMPARE(MainDlg, dlg.get());
    for (QWidget *p : dlg->pages().all())
        QCOMPARE(p->geometry(), dlg->rect());
    Main *m = dlg->mainPage();
    QCOMPARE(m->searchState(), int(Main::StateWelcome));
    QVERIFY(m->startButton()->isVisible());
    QVERIFY(m->homeButton()->isVisible());
    QVERIFY(!m->tryAgainButton()->isVisible());
    QVERIFY(!m->helpButton()->isVisible());
    // The font list and push button 1 exist, hidden; the font list took over a control
    // of the page, so it stays empty.
    QVERIFY(m->fontList() && m->fontList()->isHidden());
    QVERIFY(m->pushButton1() && m->pushButton1()->isHidden());
    QCOMPARE(m->pushButton1()->text(), QStringLiteral("if  Connect OK"));
    QTest::qWait(20);
    QCOMPARE(m->fontList()->count(), 0);
    // Message 1025 with 1 while no download box is open does nothing.
    MainPageEvent closing(1);
    QCoreApplication::sendEvent(m, &closing);
}

void TstMainWindow::updateCheckMakesMainReady()
{
    // No network: the probe fails and the Main page is made ready.
    qputenv("QUORVANE_PROBE_URL", "http://127.0.0.1:9/");
    qputenv("QUORVANE_UPDATE_HOST", "127.0.0.1:9");
    auto dlg = makeWindow(true);
    QTRY_VERIFY(dlg->mainPage()->helpButton()->isVisible());
    QVERIFY(dlg->mainPage()->helpButton()->isEnabled());
    dlg->shutdown();
}

void TstMainWindow::navigation_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("to");
    QTest::newRow("main help") << "main" << "button1012" << "help";
    QTest::newRow("network home") << "search" << "button1013" << "main";
    QTest::newRow("network help") << "search" << "button1015" << "help";
    QTest::newRow("network cancel") << "search" << "cancel" << "device";
    QTest::newRow("device help") << "device" << "button1014" << "help";
    QTest::newRow("device home") << "device" << "button1016" << "main";
    QTest::newRow("device back") << "device" << "button1015" << "search";
    QTest::newRow("help home") << "help" << "button1016" << "main";
}

void TstMainWindow::navigation()
{
    QFETCH(QString, from);
    QFETCH(QString, button);
    QFETCH(QString, to);
    auto dlg = makeWindow();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    const QHash<QString, QWidget *> pages = {{"main", dlg->mainPage()},
                                              {"search", dlg->searchPage()},
                                              {"device", dlg->devicePage()},
                                              {"help", dlg->helpPage()}};
    Main *m = dlg->mainPage();
    // The Main page as a finished search leaves it.
    m->setSearchState(Main::StateWifiHint);
    m->helpButton()->setEnabled(false);
    if (from == QLatin1String("main")) {
        m->MakeReady();
        m->helpButton()->setEnabled(true);
    }
    dlg->pages().showOnly(pages[from]);
    if (button == QLatin1String("cancel")) {
        dlg->searchPage()->OnCancel();
    } else {
        auto *b = pages[from]->findChild<CGdipButton *>(button);
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }
    QCOMPARE(visiblePages(*dlg), QList<QWidget *>{pages[to]});
    if (to == QLatin1String("main") && from != QLatin1String("main")) {
        QCOMPARE(m->searchState(), int(Main::StateWelcome));
        QVERIFY(m->helpButton()->isEnabled());
    }
}

// Help opened from any page and left by its home button shows the Main page in its
// first state, not the page that opened it.
void TstMainWindow::helpFromAnyPageReturnsHome()
{
    auto dlg = makeWindow();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    Main *m = dlg->mainPage();
    m->MakeReady();
    const QList<QPair<QWidget *, QPushButton *>> openers = {
        {m, m->helpButton()},
        {dlg->searchPage(), dlg->searchPage()->helpButton()},
        {dlg->devicePage(), dlg->devicePage()->helpButton()},
    };
    for (const auto &[page, help] : openers) {
        m->setSearchState(Main::StateSearching);
        dlg->pages().showOnly(page);
        m->helpButton()->setEnabled(true);
        help->click();
        QCOMPARE(visiblePages(*dlg), QList<QWidget *>{dlg->helpPage()});
        m->helpButton()->setEnabled(false);
        dlg->helpPage()->homeButton()->click();
        QCOMPARE(visiblePages(*dlg), QList<QWidget *>{static_cast<QWidget *>(m)});
        QCOMPARE(m->searchState(), int(Main::StateWelcome));
        QVERIFY(m->helpButton()->isEnabled());
    }
}

void TstMainWindow::keysDoNothing()
{
    auto dlg = makeWindow();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    for (QWidget *page : {static_cast<QWidget *>(dlg->mainPage()), static_cast<QWidget *>(dlg->helpPage())}) {
        dlg->pages().showOnly(page);
        for (QWidget *target : {static_cast<QWidget *>(dlg.get()), page}) {
            target->setFocus();
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Space})
                QTest::keyClick(target, key);
        }
        QVERIFY(dlg->isVisible());
        QCOMPARE(visiblePages(*dlg), QList<QWidget *>{page});
    }
    QCOMPARE(dlg->mainPage()->searchState(), int(Main::StateWelcome));
    QCOMPARE(dlg->result(), 0);
}

void TstMainWindow::closingTellsMainPage()
{
    auto dlg = makeWindow();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    int closes = 0, offers = 0;
    dlg->mainPage()->setDownloadHooks([&](QWidget *) { ++offers; }, [&] { ++closes; });
    QCoreApplication::postEvent(dlg->mainPage(), new MainPageEvent(0));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(offers, 1);
    dlg->close();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(closes, 1);
    QCOMPARE(offers, 1);
    QCOMPARE(dlg->result(), 2);
}

void TstMainWindow::searchingEndsInWifiHint()
{
    auto dlg = makeWindow();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    Main *m = dlg->mainPage();
    m->MakeReady();
    int scans = 0;
    m->setScan([&] {
        ++scans;
        return false;
    });
    m->startButton()->click();
    QCOMPARE(m->searchState(), int(Main::StateSearching));
    QVERIFY(!m->startButton()->isVisible());
    QVERIFY(!m->homeButton()->isVisible());
    QVERIFY(m->helpButton()->isVisible() && !m->helpButton()->isEnabled());
    QCOMPARE(scans, 0);
    QTRY_COMPARE(m->searchState(), int(Main::StateWifiHint));
    QCOMPARE(scans, 1);
    QVERIFY(m->tryAgainButton()->isVisible());
    QVERIFY(m->helpButton()->isEnabled());
    QCOMPARE(visiblePages(*dlg), QList<QWidget *>{static_cast<QWidget *>(m)});
    // The broken bar and the hint are painted.
    const QImage shot = m->grab().toImage();
    QVERIFY(qvtest::hasColour(shot, shot.rect(), QColor(255, 255, 255)));

    m->tryAgainButton()->click();
    QCOMPARE(m->searchFrameIndex(), 0);
    QVERIFY(!m->tryAgainButton()->isVisible());
    QCOMPARE(m->searchState(), int(Main::StateSearching));
    QTRY_COMPARE(scans, 2);
}

void TstMainWindow::searchingMovesOn()
{
    auto dlg = makeWindow();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    Main *m = dlg->mainPage();
    m->MakeReady();
    m->setScan([] { return true; });
    m->startButton()->click();
    QTRY_COMPARE(visiblePages(*dlg), QList<QWidget *>{dlg->searchPage()});
    // Ready for a later return, the help button still disabled.
    QVERIFY(!m->startButton()->isHidden());
    QVERIFY(!m->homeButton()->isHidden());
    QVERIFY(!m->helpButton()->isHidden());
    QVERIFY(!m->helpButton()->isEnabled());
}

// Choosing a row asks "Connect to  ''<name>''  device?" on every click, also on the
// row already chosen after NO, and on Return on the keyboard's current row; the focus
// alone (Tab) and the arrows ask nothing. YES joins the network and shows the device page.
void TstMainWindow::choosingANetworkAsksFirst()
{
    auto dlg = makeWindow();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    SeachPage *page = dlg->searchPage();
    page->networkModel()->AddRow({QStringLiteral("AB1"), kIconSignalStrong, 90});
    page->networkModel()->AddRow({QStringLiteral("AB2"), kIconSignalWeak, 10});
    dlg->pages().showOnly(page);
    QStringList joined;
    page->setConnect([&](const QString &name) {
        joined << name;
        return true;
    });
    QStringList asked;
    float size = 0;
    bool answerYes = false;
    QTimer answer;
    answer.setInterval(20);
    connect(&answer, &QTimer::timeout, [&] {
        if (MessageNewBoxWindow *w = SharedMessageBox.window(); w && w->isVisible()) {
            asked << SharedMessageBox.item.text;
            size = SharedMessageBox.item.size;
            (answerYes ? w->yesButton() : w->noButton())->click();
        }
    });
    answer.start();
    CUseListBoxNew *list = page->networkList();
    const QRect row0 = list->visualRect(page->networkModel()->index(0));
    QCOMPARE(row0.height(), 64);

    // Tab brings the focus (and a current row) to the list: no question.
    page->homeButton()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::qWait(100);
    QVERIFY(asked.isEmpty());

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row0.center());
    QTRY_COMPARE(asked, QStringList{QStringLiteral("Connect to  ''AB1''  device?")});
    QCOMPARE(size, 13.0f);
    QVERIFY(joined.isEmpty());
    QCOMPARE(visiblePages(*dlg), QList<QWidget *>{static_cast<QWidget *>(page)});
    QCOMPARE(list->currentIndex().row(), 0);
    // The same row again after NO: asked again.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row0.center());
    QTRY_COMPARE(asked.size(), 2);
    // The arrows move the current row and ask nothing; Return chooses it.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::qWait(100);
    QCOMPARE(asked.size(), 2);
    QCOMPARE(list->currentIndex().row(), 1);
    QTest::keyClick(list, Qt::Key_Return);
    QTRY_COMPARE(asked.size(), 3);
    QCOMPARE(asked.last(), QStringLiteral("Connect to  ''AB2''  device?"));
    QVERIFY(joined.isEmpty());
    // A busy window: a click below the rows reaches it before it took up the click on
    // the first row. The clicked row is still the one asked about.
    const QPoint belowRows(row0.center().x(), list->visualRect(page->networkModel()->index(1)).bottom() + 20);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row0.center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, belowRows);
    QTRY_COMPARE(asked.size(), 4);
    QCOMPARE(asked.last(), QStringLiteral("Connect to  ''AB1''  device?"));
    QVERIFY(joined.isEmpty());

    answerYes = true;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(page->networkModel()->index(1)).center());
    QTRY_COMPARE(joined, QStringList{QStringLiteral("AB2")});
    QCOMPARE(visiblePages(*dlg), QList<QWidget *>{dlg->devicePage()});
}

// The network list's rows: the name's cell 30 pixels high at 17 pixels from the row's
// top; the row nearest to the pointer is lit, also below the last row, and stays lit
// when the pointer leaves the list.
void TstMainWindow::networkListRows()
{
    auto dlg = makeWindow();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    SeachPage *page = dlg->searchPage();
    page->networkModel()->AddRow({QStringLiteral("AB1"), kIconSignalStrong, 90});
    page->networkModel()->AddRow({QStringLiteral("AB2"), kIconSignalWeak, 10});
    dlg->pages().showOnly(page);
    CUseListBoxNew *list = page->networkList();
    QCOMPARE(QFontMetrics(list->rowFont()).height(), 30);
    QCOMPARE((64 - QFontMetrics(list->rowFont()).height()) / 2, 17);

    const QRect row0 = list->visualRect(page->networkModel()->index(0));
    const QRect row1 = list->visualRect(page->networkModel()->index(1));
    auto lit = [&](const QRect &row) {
        const QImage img = list->viewport()->grab().toImage();
        return img.pixelColor(row.right() - 5, row.center().y()) == QColor(106, 112, 122);
    };
    QTest::mouseMove(list->viewport(), row0.center());
    QCOMPARE(list->hoverRow(), 0);
    QVERIFY(lit(row0) && !lit(row1));
    QTest::mouseMove(list->viewport(), QPoint(row1.center().x(), row1.bottom() + 40));
    QCOMPARE(list->hoverRow(), 1);
    QVERIFY(lit(row1) && !lit(row0));
    QTest::mouseMove(dlg->searchPage(), QPoint(5, 5));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(list->viewport(), &leave);
    QCOMPARE(list->hoverRow(), 1);
    QVERIFY(lit(row1));
}

// The update check ending during the searching animation leaves START SEARCHING
// hidden; the scan runs under the searching notice, and the Wi-Fi hint comes only
// when it found nothing.
void TstMainWindow::mainPageShowsOneStateAtATime()
{
    auto dlg = makeWindow();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    Main *m = dlg->mainPage();
    m->MakeReady();
    int stateDuringScan = 0;
    bool found = true;
    m->setScan([&] {
        stateDuringScan = m->searchState();
        return found;
    });
    m->startButton()->click();
    QTest::qWait(250);
    m->MakeReady();  // the update check ends now
    QVERIFY(!m->startButton()->isVisible());
    QVERIFY(m->helpButton()->isVisible() && !m->helpButton()->isEnabled());
    QTRY_COMPARE(visiblePages(*dlg), QList<QWidget *>{dlg->searchPage()});
    QCOMPARE(stateDuringScan, int(Main::StateSearching));

    dlg->pages().goHome();
    found = false;
    m->startButton()->click();
    QTRY_COMPARE(m->searchState(), int(Main::StateWifiHint));
    QCOMPARE(stateDuringScan, int(Main::StateSearching));
    m->MakeReady();
    QVERIFY(!m->startButton()->isVisible());
    QVERIFY(m->tryAgainButton()->isVisible());
    // Home from there (through the help page) is the welcome state with its own button.
    m->helpButton()->click();
    dlg->helpPage()->homeButton()->click();
    QVERIFY(m->startButton()->isVisible() && !m->tryAgainButton()->isVisible());
}

// The font list made by the program lists each scalable family once, in the font
// database's order.
void TstMainWindow::fontList()
{
    CCustComboBox combo;
    QTRY_VERIFY(combo.count() > 0);
    QStringList expected;
    for (const QString &family : QFontDatabase::families())
        if (QFontDatabase::isScalable(family) && !QFontDatabase::isBitmapScalable(family))
            expected << family;
    QStringList listed;
    for (int i = 0; i < combo.count(); ++i) {
        listed << combo.itemText(i);
        QCOMPARE(combo.itemData(i, CCustComboBox::FontRole).value<QFont>().family(), combo.itemText(i));
    }
    QCOMPARE(listed, expected);
    QCOMPARE(QSet<QString>(listed.begin(), listed.end()).size(), listed.size());
}

// Web addresses in the help text become links; sentence punctuation stays outside.
void TstMainWindow::helpLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("links");
    QTest::newRow("none in the help texts") << Help_Page::kInstructions + Help_Page::kNotes << QStringList{};
    QTest::newRow("scheme and www") << "See https://example.org/fw?x=1. Or www.example.com, or ftp://h/f"
                                    << QStringList{"https://example.org/fw?x=1", "www.example.com", "ftp://h/f"};
    QTest::newRow("mail") << "Write to mailto:help@example.org!" << QStringList{"mailto:help@example.org"};
}

void TstMainWindow::helpLinks()
{
    QFETCH(QString, text);
    QFETCH(QStringList, links);
    QStringList found;
    for (const auto &[at, length] : Help_Page::FindWebAddresses(text))
        found << text.mid(at, length);
    QCOMPARE(found, links);

    if (links.isEmpty())
        return;
    auto dlg = makeWindow();
    Help_Page *help = dlg->helpPage();
    help->AppendHelpText(text, TextWhite);
    QTextDocument *doc = help->textBox()->document();
    const int at = doc->toPlainText().lastIndexOf(links.first());
    QTextCursor c(doc);
    c.setPosition(at + 1);
    QVERIFY(c.charFormat().isAnchor());
    QCOMPARE(c.charFormat().anchorHref(), links.first());
    c.setPosition(at - 1);
    QVERIFY(!c.charFormat().isAnchor());
}

// What a screen reader finds on each page: every visible button named (the icon
// buttons by what they do), and the page's painted texts, the power warning and the
// hints included, as the page's name and description.
void TstMainWindow::accessibleNamesAndTexts()
{
    auto dlg = makeWindow();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    Main *m = dlg->mainPage();
    m->MakeReady();
    const auto buttonNames = [](QWidget *page) {
        QStringList names;
        for (CGdipButton *b : page->findChildren<CGdipButton *>())
            if (b->isVisibleTo(page))
                names << QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name);
        names.sort();
        return names;
    };
    const auto description = [](QWidget *page) {
        return QAccessible::queryAccessibleInterface(page)->text(QAccessible::Description);
    };
    QCOMPARE(buttonNames(m), (QStringList{"Help", "Home", "START SEARCHING"}));
    QCOMPARE(QAccessible::queryAccessibleInterface(m)->text(QAccessible::Name), QStringLiteral("Camzorva Upgrade Tool"));
    dlg->pages().showOnly(dlg->searchPage());
    QCOMPARE(buttonNames(dlg->searchPage()), (QStringList{"Help", "Home"}));
    QVERIFY(description(dlg->searchPage()).contains("Select a Camzorva device for connection"));
    dlg->pages().showOnly(dlg->devicePage());
    QCOMPARE(buttonNames(dlg->devicePage()), (QStringList{"Back", "Help", "Home", "Update Firmware"}));
    QVERIFY(description(dlg->devicePage()).contains("PLEASE DO NOT SWITCH OFF THE DEVICES DURING THE UPGRADE PROCESS."));
    dlg->pages().showOnly(dlg->helpPage());
    QCOMPARE(buttonNames(dlg->helpPage()), (QStringList{"Home"}));

    // The hints after a search, each as the Main page's name: no kit network, and no
    // network service to ask.
    dlg->pages().goHome();
    const QList<std::pair<int, QString>> hints = {
        {Main::ScanNothing, QStringLiteral("Please check whether the Wi-Fi connection of your computer is enabled")},
        {Main::ScanServiceDown, Main::kServiceDownText.simplified()},
    };
    for (const auto &[result, text] : hints) {
        m->setScan([result = result] { return result; });
        m->setSearchState(Main::StateWelcome);
        m->startButton()->show();
        m->startButton()->click();
        QTRY_VERIFY(m->tryAgainButton()->isVisible());
        QCOMPARE(QAccessible::queryAccessibleInterface(m)->text(QAccessible::Name), text);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(m->tryAgainButton()));
        m->tryAgainButton()->hide();
    }
}

// The accessibility tree from the window down, as a screen reader walks it.
static void walkAccessible(QAccessibleInterface *i, QList<QAccessibleInterface *> &out, int depth = 0)
{
    if (!i || depth > 20)
        return;
    out << i;
    for (int k = 0; k < i->childCount(); ++k)
        walkAccessible(i->child(k), out, depth + 1);
}

// A screen reader finds the device table's cells, each with its column's heading,
// while the device page is shown, and nothing of that page while the network list
// (or any other page) is: a page behind the shown one is not read out.
void TstMainWindow::accessibleTreeHoldsOnlyTheShownPage()
{
    auto dlg = makeWindow();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    DeviceListModel &rows = dlg->deviceTable()->rows();
    const QList<QStringList> units = {{"Receiver", "KZT407-RX", "2.1.0.250301", "00:11:22:33:44:55", "Connect"},
                                      {"Transmitter", "KZT407-TX", "2.1.0.250301", "00:11:22:33:44:66", "Connect"}};
    for (int u = 0; u < units.size(); ++u) {
        const int row = rows.FindOrAddDeviceRow(units[u][0], DeviceId(11 + u));
        for (int c = 0; c < units[u].size(); ++c)
            rows.SetDeviceCell(row, c, units[u][c]);
    }
    const auto cells = [&dlg] {
        QList<QAccessibleInterface *> all;
        walkAccessible(QAccessible::queryAccessibleInterface(dlg.get()), all);
        QList<QAccessibleInterface *> out;
        for (QAccessibleInterface *i : all)
            if (i->role() == QAccessible::Cell || i->role() == QAccessible::ColumnHeader)
                out << i;
        return out;
    };

    dlg->pages().showOnly(dlg->devicePage());
    QStringList seen;
    for (QAccessibleInterface *cell : cells()) {
        if (cell->role() != QAccessible::Cell)
            continue;
        QVERIFY(!cell->state().invisible);
        QAccessibleTableCellInterface *t = cell->tableCellInterface();
        QVERIFY(t);
        const QList<QAccessibleInterface *> headers = t->columnHeaderCells();
        // Qt may make the header cells afresh and leave them unowned: the accessibility
        // cache takes them (a cell it already holds stays as it is).
        for (QAccessibleInterface *h : headers)
            QAccessible::uniqueId(h);
        QCOMPARE(headers.size(), 1);
        QCOMPARE(headers.first()->text(QAccessible::Name), DeviceListModel::headings().at(t->columnIndex()));
        seen << QStringLiteral("%1/%2=%3").arg(t->rowIndex()).arg(t->columnIndex()).arg(cell->text(QAccessible::Name));
    }
    QCOMPARE(seen.size(), 2 * DeviceListModel::ColumnCount);
    QVERIFY2(seen.contains("0/1=KZT407-RX") && seen.contains("1/1=KZT407-TX"), qPrintable(seen.join(", ")));

    for (QWidget *page : {static_cast<QWidget *>(dlg->searchPage()), static_cast<QWidget *>(dlg->mainPage()),
                          static_cast<QWidget *>(dlg->helpPage())}) {
        dlg->pages().showOnly(page);
        QStringList found;
        for (QAccessibleInterface *cell : cells())
            found << cell->text(QAccessible::Name);
        for (const QStringList &unit : units)
            for (const QString &text : unit)
                QVERIFY2(!found.contains(text), qPrintable(page->metaObject()->className() + QStringLiteral(": ") + text));
        for (const QString &heading : DeviceListModel::headings())
            QVERIFY2(!found.contains(heading), qPrintable(heading));
    }
}

// The main window takes the keyboard focus when it is activated and painted.
void TstMainWindow::focusOnPaint()
{
    auto dlg = makeWindow();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    dlg->activateWindow();
    QTRY_VERIFY(dlg->isActiveWindow());
    dlg->pages().showOnly(dlg->helpPage());
    dlg->helpPage()->textBox()->setFocus();
    QCOMPARE(dlg->focusWidget(), static_cast<QWidget *>(dlg->helpPage()->textBox()));
    QEvent activation(QEvent::ActivationChange);
    QApplication::sendEvent(dlg.get(), &activation);
    // A control of the visible page keeps the focus; a page shown gives it to its first
    // control, so that Space or Return always has a visible target.
    QCOMPARE(dlg->focusWidget(), static_cast<QWidget *>(dlg->helpPage()->textBox()));
    dlg->pages().goHome();
    QCOMPARE(dlg->focusWidget(), static_cast<QWidget *>(dlg->mainPage()->startButton()));
    dlg->mainPage()->startButton()->hide();
    dlg->pages().showOnly(dlg->searchPage());
    dlg->pages().showOnly(dlg->mainPage());
    QCOMPARE(dlg->focusWidget(), static_cast<QWidget *>(dlg->mainPage()->homeButton()));
}

// SIGTERM or SIGINT with a question open: the question ends as NO (its YES action
// never runs), no further box opens, and the window closes.
void TstMainWindow::terminateEndsOpenBoxes()
{
    auto dlg = makeWindow();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    SeachPage *page = dlg->searchPage();
    page->networkModel()->AddRow({QStringLiteral("AB1"), kIconSignalStrong, 90});
    dlg->pages().showOnly(page);
    bool joined = false;
    page->setConnect([&](const QString &) {
        joined = true;
        return true;
    });
    // The signal arrives while the question is up (inside its own event loop).
    bool boxWasUp = false;
    QTimer signal;
    signal.setInterval(20);
    connect(&signal, &QTimer::timeout, [&] {
        if (SharedMessageBox.window() && SharedMessageBox.window()->isVisible()) {
            boxWasUp = true;
            signal.stop();
            dlg->terminate();
        }
    });
    signal.start();
    page->networkList()->setCurrentIndex(page->networkModel()->index(0));
    page->OnSelectNetwork(0);
    QVERIFY(boxWasUp);
    QTRY_VERIFY(!dlg->isVisible());
    QVERIFY(!SharedMessageBox.window());
    QVERIFY(!joined);
    QCOMPARE(dlg->result(), 2);
    // Later questions are answered NO at once.
    QCOMPARE(SharedMessageBox.DoModal(), 2);
}

void TstMainWindow::pagesLook_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QRectF>("where");  // fractions of the page where the colour must stand
    const QRectF title(0.35, 0.0, 0.3, 0.12);
    QTest::newRow("main title") << 0 << QColor(255, 255, 255) << title;
    QTest::newRow("network title") << 1 << QColor(255, 255, 255) << title;
    QTest::newRow("network heading") << 1 << QColor(130, 168, 207) << QRectF(0.2, 0.1, 0.6, 0.15);
    QTest::newRow("device heading") << 2 << QColor(130, 168, 207) << QRectF(0.2, 0.1, 0.6, 0.15);
    QTest::newRow("device warning") << 2 << QColor(255, 242, 0) << QRectF(0.0, 0.55, 0.2, 0.15);
    QTest::newRow("help heading") << 3 << QColor(130, 168, 207) << QRectF(0.2, 0.1, 0.6, 0.15);
    QTest::newRow("help notes") << 3 << QColor(255, 242, 0) << QRectF(0.1, 0.1, 0.8, 0.8);
}

void TstMainWindow::pagesLook()
{
    QFETCH(int, page);
    QFETCH(QColor, colour);
    QFETCH(QRectF, where);
    auto dlg = makeWindow();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    QWidget *p = dlg->pages().all().at(page);
    dlg->pages().showOnly(p);
    if (page == 3)
        dlg->helpPage()->textBox()->verticalScrollBar()->setValue(
            dlg->helpPage()->textBox()->verticalScrollBar()->maximum());
    const QImage shot = dlg->grab().toImage();
    const QRect area(int(where.x() * shot.width()), int(where.y() * shot.height()), int(where.width() * shot.width()),
                     int(where.height() * shot.height()));
    QVERIFY(qvtest::hasColour(shot, area, colour));
    // Dark ground near the page colour at the lower corners.
    QVERIFY(qvtest::near(shot.pixelColor(3, shot.height() - 3), QColor(55, 58, 63), 25));
    QVERIFY(qvtest::near(shot.pixelColor(shot.width() - 3, shot.height() - 3), QColor(55, 58, 63), 25));
}

QTEST_MAIN(TstMainWindow)
#include "tst_main_window.moc"
