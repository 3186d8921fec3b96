// Painting only what changed: a page keeps its finished picture until its size or state
// changes, a changed state is never shown stale, and a device cell that changes (text
// or busy icon) repaints that cell, not the page behind the list.
#include "core/protocol/device_table.h"
#include "gui/app/quorvane_dlg.h"
#include "gui/controls/device_list.h"
#include "gui/controls/drawing.h"
#include "gui/pages/device_page.h"
#include "gui/pages/help_page.h"
#include "gui/pages/search_page.h"
#include "gui/pages/main_page.h"
#include "gui/pages/text_table.h"
#include "window_test_util.h"

#include <QPaintEvent>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace qv;

namespace {

// The page alone, without its buttons and lists.
QImage pageOnly(QWidget *page)
{
    QImage img(page->size(), QImage::Format_RGB32);
    page->render(&img, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return img;
}

// Every paint of the watched widgets, as rectangles in the window's coordinates.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget *window) : m_window(window) {}
    void watch(QWidget *w) { w->installEventFilter(this); }
    QList<QPair<QString, QRect>> paints;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) {
            auto *w = static_cast<QWidget *>(o);
            const QRect r = static_cast<QPaintEvent *>(e)->region().boundingRect();
            paints.append({w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                     : w->objectName(),
                           QRect(w->mapTo(m_window, r.topLeft()), r.size())});
        }
        return false;
    }

private:
    QWidget *m_window;
};

} // namespace

class TstRepaint : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A sequence of paints at (size, state): the picture is composed again exactly when
    // the size or the state changed, and is always what a fresh composition gives.
    void composedPageFollowsSizeAndState()
    {
        CGdiPlusBitmapResource bg;
        QVERIFY(bg.LoadFromResource(200, "PNG"));
        const std::vector<TextItem> table = TextTable();
        PageTexts welcome, searching;
        welcome.texts = {{&table[0], TextWhite}, {&table[1], TextWhite}};
        searching.texts = {{&table[0], TextWhite}, {&table[3], TextWhite}};
        struct Step {
            QSize size;
            int state;
            int compositions;
        };
        const QList<Step> steps = {{{600, 400}, 1, 1}, {{600, 400}, 1, 1}, {{600, 400}, 2, 2},
                                   {{600, 400}, 2, 2}, {{640, 400}, 2, 3}, {{640, 400}, 1, 4}};
        ComposedPage cache;
        for (const Step &s : steps) {
            const PageTexts &texts = s.state == 1 ? welcome : searching;
            const QImage got = cache.page(s.size, s.state, bg, texts, 96).toImage();
            QCOMPARE(cache.compositions(), s.compositions);
            QCOMPARE(got, ComposePage(s.size, bg, texts, 96).toImage());
        }
    }

    // The Main page painted once, then switched through its states, looks as a page
    // painted first in each state does.
    void mainPageNeverShowsAStaleState()
    {
        Main cached;
        cached.resize(700, 450);
        cached.setUp();
        pageOnly(&cached);
        for (int state : {int(Main::StateSearching), int(Main::StateWifiHint), int(Main::StateWelcome)}) {
            cached.setSearchState(state);
            Main fresh;
            fresh.resize(cached.size());
            fresh.setUp();
            fresh.setSearchState(state);
            QCOMPARE(pageOnly(&cached), pageOnly(&fresh));
        }
    }

    // Every page in every state, at the window's size for 96 and 144 DPI: the page made
    // ahead on a worker is the page a paint composes itself.
    void pageMadeAheadIsThePageComposedHere_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("dpi");
        for (int dpi : {96, 144}) {
            for (int state : {int(Main::StateWelcome), int(Main::StateSearching), int(Main::StateWifiHint)})
                QTest::addRow("Main %d, %d DPI", state, dpi) << "main" << state << dpi;
            for (const char *page : {"search", "device", "help"})
                QTest::addRow("%s, %d DPI", page, dpi) << page << 0 << dpi;
        }
    }
    void pageMadeAheadIsThePageComposedHere()
    {
        QFETCH(QString, page);
        QFETCH(int, state);
        QFETCH(int, dpi);
        const QSize size(dluToPixelsX(CQuorvaneDlg::kWidthDlu, dpi), dluToPixelsY(CQuorvaneDlg::kHeightDlu, dpi));
        std::unique_ptr<PageBase> p;
        const char *type = "PNG";
        int id = 0;
        if (page == "main") {
            p = std::make_unique<Main>();
            id = 200;
        } else if (page == "search") {
            p = std::make_unique<SeachPage>();
            type = "RCDATA";
            id = 139;
        } else if (page == "device") {
            p = std::make_unique<DevSetupPage>();
            type = "RCDATA";
            id = 135;
        } else {
            p = std::make_unique<Help_Page>();
            id = 199;
        }
        p->resize(size);
        const PageTexts texts = p->pageTexts(state);
        CGdiPlusBitmapResource bg;
        QVERIFY(bg.LoadFromResource(id, type));

        ComposedPage ahead;
        ahead.prepare(size, type, id);
        ahead.prepareState(state, texts, dpi);
        QVERIFY(ahead.hasState(state, dpi));
        const QImage got = ahead.page(size, state, bg, texts, dpi).toImage();
        QCOMPARE(ahead.compositions(), 1);
        QCOMPARE(got, ComposePage(size, bg, texts, dpi).toImage());
    }

    // Once a page keeps only the state it shows, that state is painted as it was made,
    // and another state (for a page without its backdrop, the backdrop too) is made
    // again exactly as a fresh composition.
    void keptStateAndStatesMadeLaterMatchAFreshPage_data()
    {
        QTest::addColumn<bool>("keepBackdrop");
        QTest::newRow("backdrop kept") << true;
        QTest::newRow("backdrop let go") << false;
    }
    void keptStateAndStatesMadeLaterMatchAFreshPage()
    {
        QFETCH(bool, keepBackdrop);
        const QSize size(dluToPixelsX(CQuorvaneDlg::kWidthDlu, 96), dluToPixelsY(CQuorvaneDlg::kHeightDlu, 96));
        Main main;
        main.resize(size);
        CGdiPlusBitmapResource bg;
        QVERIFY(bg.LoadFromResource(Main::kBackgroundId, "PNG"));
        const PageTexts welcome = main.pageTexts(Main::StateWelcome);
        const PageTexts searching = main.pageTexts(Main::StateSearching);

        ComposedPage page;
        page.prepare(size, "PNG", Main::kBackgroundId);
        page.prepareState(Main::StateWelcome, welcome, 96);
        page.prepareState(Main::StateSearching, searching, 96);
        QTRY_VERIFY(page.keepOnly(Main::StateWelcome, 96, keepBackdrop));
        const qint64 onePage = qint64(size.width()) * size.height() * 4;
        QCOMPARE(page.heldBytes(), keepBackdrop ? 2 * onePage : onePage);
        QVERIFY(!page.hasState(Main::StateSearching, 96));

        // The picture is asked for (and decoded) only to make a backdrop let go again.
        int asked = 0;
        const auto picture = [&]() -> const CGdiPlusBitmapResource & {
            ++asked;
            return bg;
        };
        const int made = page.compositions();
        QCOMPARE(page.page(size, Main::StateWelcome, picture, welcome, 96).toImage(),
                 ComposePage(size, bg, welcome, 96).toImage());
        QCOMPARE(page.compositions(), made);
        QCOMPARE(page.page(size, Main::StateSearching, picture, searching, 96).toImage(),
                 ComposePage(size, bg, searching, 96).toImage());
        QCOMPARE(page.compositions(), made + 1);
        QCOMPARE(asked, keepBackdrop ? 0 : 1);
        // Only the state asked for last stays made.
        QCOMPARE(page.heldBytes(), 2 * onePage);
    }

    // The window sets up only the Main page at its start, every other page at its
    // first showing; it keeps one finished page per page set up (the Main page its
    // backdrop as well); every page still shows what a fresh one shows.
    void windowKeepsOnlyWhatItsPagesShow()
    {
        const CQuorvaneDlg::Options o = qvtest::windowOptions();
        CQuorvaneDlg dlg(o);
        dlg.OnInitDialog();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const qint64 onePage = qint64(dlg.width()) * dlg.height() * 4;
        const PageSet &pages = dlg.pages();
        const QList<PageBase *> all = {pages.main, pages.search, pages.device, pages.help};
        QTRY_VERIFY_WITH_TIMEOUT(pages.main->composedPage().heldBytes() == 2 * onePage, 10000);
        QTest::qWait(100);
        for (PageBase *p : std::initializer_list<PageBase *>{pages.search, pages.device, pages.help}) {
            QVERIFY(!p->isSetUp());
            QCOMPARE(p->composedPage().heldBytes(), 0);
        }
        pages.showOnly(pages.search);
        QTRY_VERIFY_WITH_TIMEOUT(pages.search->composedPage().heldBytes() == onePage, 10000);
        QVERIFY(!pages.device->isSetUp());
        for (PageBase *p : all) {
            pages.showOnly(p);
            QTest::qWait(20);
            std::unique_ptr<PageBase> fresh;
            if (p == pages.main)
                fresh = std::make_unique<Main>();
            else if (p == pages.search)
                fresh = std::make_unique<SeachPage>();
            else if (p == pages.device)
                fresh = std::make_unique<DevSetupPage>();
            else
                fresh = std::make_unique<Help_Page>();
            fresh->resize(p->size());
            fresh->setUp();
            QCOMPARE(pageOnly(p), pageOnly(fresh.get()));
        }
        // The Main page through its states, over the backdrop it kept.
        for (int state : {int(Main::StateSearching), int(Main::StateWifiHint), int(Main::StateWelcome)}) {
            pages.main->setSearchState(state);
            Main fresh;
            fresh.resize(pages.main->size());
            fresh.setUp();
            fresh.setSearchState(state);
            QCOMPARE(pageOnly(pages.main), pageOnly(&fresh));
        }
    }

    void deviceCellRepaintsOnlyThatCell_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("status text") << "text";
        QTest::newRow("busy icon starts") << "busy";
        QTest::newRow("busy icon's next frame") << "frame";
    }
    void deviceCellRepaintsOnlyThatCell()
    {
        QFETCH(QString, change);
        const CQuorvaneDlg::Options o = qvtest::windowOptions();
        CQuorvaneDlg dlg(o);
        dlg.OnInitDialog();
        dlg.show();
        dlg.pages().showOnly(dlg.devicePage());
        DeviceListModel &rows = dlg.deviceTable()->rows();
        const int row = rows.FindOrAddDeviceRow(QStringLiteral("KZT407-TX"), 0x0B00007F);
        rows.FindOrAddDeviceRow(QStringLiteral("KZT407-RX"), 0x0C00007F);
        rows.SetDeviceCell(row, DeviceListModel::ColStatus, QStringLiteral("  20 %"));
        CDrawListCtrl *list = dlg.devicePage()->deviceList();
        if (change == "frame")
            list->setBusy(row, true);
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::qWait(50);

        PaintRecorder rec(&dlg);
        for (QWidget *w : {static_cast<QWidget *>(dlg.devicePage()), static_cast<QWidget *>(list),
                           list->viewport()})
            rec.watch(w);
        if (change == "text")
            rows.SetDeviceCell(row, DeviceListModel::ColStatus, QStringLiteral("  24 %"));
        else if (change == "busy")
            list->setBusy(row, true);
        else
            list->advance(row);
        QTRY_VERIFY(!rec.paints.isEmpty());
        QTest::qWait(50);

        const QRect cell = list->visualRect(rows.index(row, CDrawListCtrl::kStatusColumn));
        const QRect cellInWindow(list->viewport()->mapTo(&dlg, cell.topLeft()), cell.size());
        for (const auto &[who, r] : rec.paints)
            QVERIFY2(cellInWindow.contains(r), qPrintable(QStringLiteral("%1 painted %2,%3 %4x%5 outside the cell")
                                                              .arg(who)
                                                              .arg(r.x())
                                                              .arg(r.y())
                                                              .arg(r.width())
                                                              .arg(r.height())));
        list->setBusy(row, false);
    }
};

QTEST_MAIN(TstRepaint)

#include "tst_repaint.moc"
