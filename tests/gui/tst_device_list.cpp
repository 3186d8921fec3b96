// The device list: where the busy icon stands, which rows have one, its frames, that
// a cleared row shows no icon, that the icon is drawn whole at its own size, and that
// it belongs to its unit, not to the row.
#include "gui/controls/device_list.h"
#include "gui/controls/drawing.h"
#include "core/protocol/device_table.h"

#include <QHeaderView>
#include <QPainter>
#include <QtTest>

using namespace qv;

namespace {

// Pixels of the status cell right of its text that are not the page colour.
int iconPixels(CDrawListCtrl &list, int row)
{
    const QImage img = list.viewport()->grab().toImage();
    const QRect cell = list.visualRect(list.model()->index(row, CDrawListCtrl::kStatusColumn));
    int n = 0;
    for (int y = cell.top() + 1; y < cell.bottom() - 1; ++y)
        for (int x = cell.left() + 60; x < cell.right() - 1; ++x)
            n += QColor(img.pixel(x, y)) != PageColor ? 1 : 0;
    return n;
}

} // namespace

class TstDeviceList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void iconPosition_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("textWidth");
        QTest::addColumn<QPoint>("expected");
        const QRect cell(600, 100, 200, 75);
        QTest::newRow("96") << 96 << 40 << QPoint(600 + 50 + 40 - 18, 110);
        QTest::newRow("unknown DPI counts as low") << 0 << 40 << QPoint(672, 110);
        QTest::newRow("120") << 120 << 10 << QPoint(642, 110);
        QTest::newRow("144") << 144 << 40 << QPoint(690, 120);
        QTest::newRow("192, longer text further right") << 192 << 90 << QPoint(740, 120);
    }
    void iconPosition()
    {
        QFETCH(int, dpi);
        QFETCH(int, textWidth);
        QFETCH(QPoint, expected);
        QCOMPARE(CDrawListCtrl::busyIconPos(QRect(600, 100, 200, 75), textWidth, dpi), expected);
    }

    void iconWholeAtItsOwnSize();
    void busyFollowsTheUnit();

    void busyRowsAnimateAndClear()
    {
        DeviceListModel model;
        for (int i = 0; i < 3; ++i) {
            const int row = model.FindOrAddDeviceRow(QStringLiteral("Receiver"), DeviceId(i + 1));
            model.SetDeviceCell(row, 4, QStringLiteral("  45 %"));
        }
        CDrawListCtrl list;
        list.setModel(&model);
        list.resize(800, 200);
        list.setColumnWidth(4, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));

        QCOMPARE(iconPixels(list, 0), 0);
        list.setBusy(0, true);
        list.setBusy(2, true);  // only rows 0 and 1 have an icon
        QVERIFY(list.busy(0));
        QVERIFY(!list.busy(2));
        QVERIFY(iconPixels(list, 0) > 20);
        QCOMPARE(iconPixels(list, 2), 0);

        // Four frames, then round again; the timer advances them every 300 ms.
        for (int i = 1; i <= 4; ++i) {
            list.advance(0);
            QCOMPARE(list.frame(0), i % 4);
        }
        const int before = list.frame(0);
        QTRY_VERIFY(list.frame(0) != before);

        list.setBusy(0, false);
        QCOMPARE(iconPixels(list, 0), 0);
        const int still = list.frame(0);
        QTest::qWait(400);
        QCOMPARE(list.frame(0), still);
    }

    // A unit marked busy before the list has its rows (the device page is set up only
    // when a page leading to it is shown) shows its icon once the rows come.
    void busyBeforeTheRows()
    {
        DeviceListModel model;
        const int row = model.FindOrAddDeviceRow(QStringLiteral("Receiver"), DeviceId(7));
        model.SetDeviceCell(row, 4, QStringLiteral("  45 %"));
        CDrawListCtrl list;
        list.setBusy(0, true);
        list.setModel(&model);
        list.resize(800, 200);
        list.setColumnWidth(4, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QVERIFY(list.busy(0));
        QVERIFY(iconPixels(list, 0) > 20);
        list.stopUnit(7);
        QVERIFY(!list.busy(0));
    }
};

// The icon at its own size and place: the pixels where it stands are exactly the
// icon over the page colour, in rows 50 pixels high (below 144 DPI).
void TstDeviceList::iconWholeAtItsOwnSize()
{
    ScreenDpi = 96;
    DeviceListModel model;
    const int row = model.FindOrAddDeviceRow(QStringLiteral("Receiver"), DeviceId(1));
    model.SetDeviceCell(row, 4, QStringLiteral("  45 %"));
    CDrawListCtrl list;
    list.verticalHeader()->setMinimumSectionSize(1);
    list.verticalHeader()->setDefaultSectionSize(50);
    list.setModel(&model);
    list.resize(800, 200);
    list.setColumnWidth(4, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.setBusy(0, true);
    const QImage img = list.viewport()->grab().toImage();
    const QRect cell = list.visualRect(model.index(0, CDrawListCtrl::kStatusColumn));
    QCOMPARE(cell.height(), 50);
    const int textWidth = QFontMetrics(list.font()).horizontalAdvance(model.cell(0, 4));
    const QPixmap &icon = list.busyIcon(list.frame(0));
    QCOMPARE(icon.size(), QSize(32, 32));
    QImage expected(icon.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(PageColor);
    QPainter(&expected).drawPixmap(0, 0, icon);
    const QPoint at = CDrawListCtrl::busyIconPos(cell, textWidth, 96);
    QCOMPARE(img.copy(QRect(at, icon.size())).convertToFormat(QImage::Format_RGB32),
             expected.convertToFormat(QImage::Format_RGB32));
}

// A unit's busy icon ends when its row goes or its connection ends, and the unit that
// takes the row later shows none; a unit moving up keeps its own.
void TstDeviceList::busyFollowsTheUnit()
{
    DeviceListModel model;
    for (int i = 0; i < 3; ++i)
        model.SetDeviceCell(model.FindOrAddDeviceRow(QStringLiteral("Unit"), DeviceId(i + 1)), 4,
                            QStringLiteral("  45 %"));
    CDrawListCtrl list;
    list.setModel(&model);
    list.resize(800, 200);
    list.setColumnWidth(4, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    // Unit 1 drops mid-transfer: its row goes, its timer stops, and unit 2, now on
    // row 0, shows no icon.
    list.setBusy(0, true);
    QCOMPARE(list.runningTimers(), 1);
    model.DeleteDeviceRow(DeviceId(1));
    QCOMPARE(list.runningTimers(), 0);
    QVERIFY(!list.busy(0));
    QCOMPARE(iconPixels(list, 0), 0);

    // Unit 3 (row 1) busy; unit 2 above it goes: unit 3 keeps its icon on row 0.
    list.setBusy(1, true);
    model.DeleteDeviceRow(DeviceId(2));
    QVERIFY(list.busy(0));
    QVERIFY(iconPixels(list, 0) > 20);
    QCOMPARE(list.runningTimers(), 1);

    // Its connection ends while its row stays: the icon stops.
    list.stopUnit(3);
    QVERIFY(!list.busy(0));
    QCOMPARE(list.runningTimers(), 0);
    QCOMPARE(iconPixels(list, 0), 0);
    // A new unit on that row later: no icon until its own progress starts one.
    model.SetDeviceCell(model.FindOrAddDeviceRow(QStringLiteral("Unit"), DeviceId(9)), 4, QStringLiteral("Connect"));
    QVERIFY(!list.busy(1));
}

QTEST_MAIN(TstDeviceList)
#include "tst_device_list.moc"
