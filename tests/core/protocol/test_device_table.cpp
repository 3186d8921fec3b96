// The device list, the connection list and the retry records.
#include "core/protocol/device_table.h"
#include "support/trace_capture.h"

#include <QSignalSpy>
#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

using namespace qv;

// Drives the lists and tables directly, without network units or threads, and checks return
// values, order and change signals. Device rows and connections are found by ID, while positions
// shift as entries go, so the tests follow both through adding and removing. Deleting, updating or
// closing an unknown ID must have no effect. The connection tests also fix who owns what: the list
// shuts a socket down but leaves closing to its owner, and a record outlives its removal while
// someone holds it.
class TestDeviceTable : public QObject {
    Q_OBJECT
private slots:
    void headingsAndRowData()
    {
        DeviceListModel m;
        QCOMPARE(m.columnCount(), 5);
        const QStringList expected = {"Device Type", "Device Name", "Firmware Version", "MAC Address", "Status   "};
        for (int c = 0; c < 5; ++c)
            QCOMPARE(m.headerData(c, Qt::Horizontal).toString(), expected.at(c));
        const int row = m.FindOrAddDeviceRow(QStringLiteral("Receiver"), 0x0b00007f);
        // The MAC column carries the device ID under UserRole, so the ID can be had from a row
        // without reading its text.
        QCOMPARE(m.data(m.index(row, 3), Qt::UserRole).toUInt(), 0x0b00007fu);
        QCOMPARE(m.data(m.index(row, 0)).toString(), QStringLiteral("Receiver"));
    }

    void findOrAddKeepsPosition()
    {
        DeviceListModel m;
        QCOMPARE(m.FindOrAddDeviceRow("Transmitter", 1), 0);
        QCOMPARE(m.FindOrAddDeviceRow("Receiver", 2), 1);
        QCOMPARE(m.FindOrAddDeviceRow("Receiver", 3), 2);
        // Known IDs keep their row, whatever name is passed.
        QCOMPARE(m.FindOrAddDeviceRow("Other", 2), 1);
        QCOMPARE(m.cell(1, 0), QStringLiteral("Receiver"));
        m.DeleteDeviceRow(2);
        QCOMPARE(m.count(), 2);
        // ID 3 moved up from row 2 to row 1, so a row number kept across a deletion may point at
        // another unit.
        QCOMPARE(m.findRow(3), 1);
        // A unit that comes back is appended at the end.
        QCOMPARE(m.FindOrAddDeviceRow("Receiver", 2), 2);
        m.DeleteDeviceRow(99);  // unknown: nothing happens
        QCOMPARE(m.count(), 3);
    }

    void updateCellWritesOnlyChanges()
    {
        DeviceListModel m;
        QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
        QCOMPARE(m.UpdateDeviceCell(7, 4, "Connect"), -1);
        QCOMPARE(changed.count(), 0);
        m.FindOrAddDeviceRow("Transmitter", 5);
        m.FindOrAddDeviceRow("Receiver", 7);
        QCOMPARE(m.UpdateDeviceCell(7, 4, "  10 %"), 1);
        // The repeated text still returns the row, but sends no dataChanged.
        QCOMPARE(m.UpdateDeviceCell(7, 4, "  10 %"), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m.cell(1, 4), QStringLiteral("  10 %"));
        m.SetDeviceCell(0, 2, "2.1.0.250301");
        QCOMPARE(m.cell(0, 2), QStringLiteral("2.1.0.250301"));
        QCOMPARE(changed.count(), 2);
        // Discovery writes every cell of a unit each pass: a cell already so is no change.
        m.SetDeviceCell(0, 2, "2.1.0.250301");
        QCOMPARE(changed.count(), 2);
        // Out of range writes are ignored.
        m.SetDeviceCell(5, 2, "x");
        m.SetDeviceCell(0, 9, "x");
        // The ID is found, so its row 0 comes back although column 9 does not exist; the result
        // does not tell that a cell was written.
        QCOMPARE(m.UpdateDeviceCell(5, 9, "x"), 0);
        QCOMPARE(progressText(37), QStringLiteral("  37 %"));
    }

    void tcpInfoRemovesTheLaterEntry()
    {
        TcpInfoList l;
        l.AddTcpInfo(1, 10);
        l.AddTcpInfo(2, 20);
        l.AddTcpInfo(1, 30);
        QCOMPARE(l.find(1), 0);
        // Entries 0 and 2 both have ID 1; find gives the first, removal takes the last, so socket
        // 30 goes and 10 stays.
        QCOMPARE(l.RemoveTcpInfo(1), 1);
        QCOMPARE(l.size(), 2);
        QCOMPARE(l.entries()[0].hSocket, 10);
        QCOMPARE(l.entries()[1].hSocket, 20);
        QCOMPARE(l.RemoveTcpInfo(9), 0);
    }

    void closeShutsDownWithoutClosing()
    {
        int pair[2];
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
        TcpInfoList l;
        l.AddTcpInfo(4, pair[0]);
        l.CloseTcpInfo(4);
        // The owner wakes with end of stream, and the descriptor is still its own to close.
        char c;
        // Without the shutdown this call would block, as the other end is open and has sent
        // nothing.
        QCOMPARE(::recv(pair[0], &c, 1, 0), ssize_t(0));
        QCOMPARE(::close(pair[0]), 0);
        ::close(pair[1]);
        l.CloseTcpInfo(99);  // unknown: nothing happens
    }

    void retryTableRefusesSixteenth()
    {
        test::TraceCapture trace;
        RetryInfo r;
        // IDs 100 to 114 fill the 15 slots in order, which puts ID 103 at index 3 below.
        for (int i = 0; i < RetryInfo::kCapacity; ++i)
            QVERIFY(r.add(DeviceId(100 + i), i));
        QVERIFY(!r.add(999, 99));
        QCOMPARE(r.RetryCount(), 15);
        QCOMPARE(trace.count("RetryInfo is full"), 1);
        for (const RetryRecord &rec : r.records())
            QVERIFY(rec.Tcp_DeviceId != 999);
        r.markAccepted(103);
        QCOMPARE(int(r.records()[3].State), 2);
        r.clearPending(103);
        QCOMPARE(int(r.records()[3].Pending), 0);
        r.clearAll();
        QCOMPARE(r.RetryCount(), 0);
        QVERIFY(r.add(5, 5));
        QCOMPARE(int(r.records()[0].State), 0);
    }

    void connectionStates()
    {
        ConnectionStateTable t;
        auto a = t.registerConnection(1);
        auto b = t.registerConnection(2);
        t.markGone(2);
        QCOMPARE(a->state.load(), 0);
        QCOMPARE(b->state.load(), ConnectionStateTable::kUnitGone);
        // Removal takes the record itself, not its ID.
        t.remove(b);
        QCOMPARE(t.size(), 1);
        // The thread still holding its record can read it after removal.
        QCOMPARE(b->ID, DeviceId(2));
    }
};

QTEST_GUILESS_MAIN(TestDeviceTable)
#include "test_device_table.moc"
