// The device list: where the busy icon stands, which rows have one, its frames, and
// that a cleared row shows no icon.
#include "gui/controls/device_list.h"
#include "gui/controls/drawing.h"
#include "core/protocol/device_table.h"

#include <QHeaderView>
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
};

QTEST_MAIN(TstDeviceList)
#include "tst_device_list.moc"
