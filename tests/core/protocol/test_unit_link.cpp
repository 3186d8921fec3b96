// Unit connections against units scripted byte by byte over real loopback sockets.
#include "platform/resources.h"
#include "core/package/firmware_package.h"
#include "core/package/workfolder.h"
#include "../package/uimage_fixture.h"
#include "core/protocol/commands.h"
#include "core/protocol/discovery.h"
#include "core/protocol/unit_link.h"
#include "support/scripted_unit.h"
#include "support/trace_capture.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace qv;
using qv::test::ScriptedUnit;
using qv::test::WireMessage;

namespace {

constexpr quint16 kPort = 50190;

QByteArray pattern(int size, int seed)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 31 + seed) & 0xff);
    return b;
}

// The tool's side for one test: a table, the connections, the image source.
struct Tool {
    DeviceTable table;
    ImageSource source;
    UnitLinks links{&table, [] { return kPort; }, [this] { return source; }};

    // Lists the unit as discovery would and connects to it.
    bool connect(ScriptedUnit &unit, const QString &name = QStringLiteral("Transmitter"))
    {
        table.rows().FindOrAddDeviceRow(name, unit.id());
        links.connectUnit(unit.id());
        if (!unit.waitConnected())
            return false;
        return QTest::qWaitFor([&] { return status(unit) == kStatusConnect; }, 5000);
    }
    // Sends the unit an upgrade request, as the upgrade does: only an answer to one
    // starts a transfer.
    bool ask(ScriptedUnit &unit)
    {
        const int before = int(unit.received(juvc::JUVC_TYPE_FW_UPDATE).size());
        if (SendUpdateRequest(table.tcpInfo(), unit.id()) != 32)
            return false;
        return QTest::qWaitFor([&] { return unit.received(juvc::JUVC_TYPE_FW_UPDATE).size() > before; }, 5000);
    }
    // Asks, answers as a unit of role `rol` and waits for the whole image to arrive.
    bool takeImage(ScriptedUnit &unit, quint16 rol, int chunks)
    {
        const int before = int(unit.received(juvc::JUVC_TYPE_FW_DATA).size());
        if (!ask(unit))
            return false;
        unit.answerUpdate(rol);
        return QTest::qWaitFor([&] { return unit.received(juvc::JUVC_TYPE_FW_DATA).size() >= before + chunks + 1; },
                               10000);
    }
    QString status(const ScriptedUnit &unit) const
    {
        const int r = table.rows().findRow(unit.id());
        return r < 0 ? QString() : table.rows().cell(r, DeviceListModel::ColStatus);
    }
    // The unit-gone step as discovery runs it when a unit falls silent (never started
    // here: the units are connected by hand).
    Discovery discovery{&table};
    void unitGone(ScriptedUnit &unit) { discovery.unitGone(unit.id()); }
};

bool waitImage(ScriptedUnit &unit, int chunks)
{
    return QTest::qWaitFor([&] { return unit.received(juvc::JUVC_TYPE_FW_DATA).size() >= chunks + 1; }, 10000);
}

} // namespace

class TestUnitLink : public QObject {
    Q_OBJECT
private slots:
    void chunkLayout_data()
    {
        QTest::addColumn<int>("size");        // -1: no file
        QTest::addColumn<QList<int>>("xsizes");  // of the chunks after the start message
        QTest::newRow("one full chunk") << 32736 << QList<int>{32768};
        QTest::newRow("one byte more") << 32737 << QList<int>{32768, 33};
        QTest::newRow("two full chunks and 5") << 65477 << QList<int>{32768, 32768, 37};
        QTest::newRow("empty file") << 0 << QList<int>{};
        QTest::newRow("missing file") << -1 << QList<int>{};
    }
    void chunkLayout()
    {
        QFETCH(int, size);
        QFETCH(QList<int>, xsizes);
        QTemporaryDir dir;
        const QString path = dir.filePath("tx.bin");
        const QByteArray data = pattern(qMax(size, 0), 7);
        if (size >= 0) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        }
        ScriptedUnit unit("127.0.0.31", kPort);
        QVERIFY(unit.listening());
        Tool tool;
        tool.source = {false, dir.filePath("rx.bin"), path, {}, ImageBytes::readFile(path)};
        QVERIFY(tool.connect(unit));

        QVERIFY(tool.ask(unit));
        unit.answerUpdate(1);
        QVERIFY(waitImage(unit, int(xsizes.size())));
        QTest::qWait(100);
        const QList<WireMessage> msgs = unit.received(juvc::JUVC_TYPE_FW_DATA);
        QCOMPARE(msgs.size(), xsizes.size() + 1);
        QCOMPARE(msgs[0].hdr.XactSize, 0u);
        QCOMPARE(msgs[0].hdr.TotalSize, uint32_t(qMax(size, 0)));
        uint32_t offset = 0;
        for (int i = 0; i < xsizes.size(); ++i) {
            const juvc::JUVCHdr &h = msgs[i + 1].hdr;
            QCOMPARE(int(h.XactSize), xsizes[i]);
            QCOMPARE(h.Offset, offset);
            QCOMPARE(h.TotalSize, uint32_t(size));
            QCOMPARE(h.XactSeq, uint16_t(msgs[0].hdr.XactSeq + i + 1));
            offset += h.XactSize - 32;
        }
        QCOMPARE(unit.image(), data);
        QCOMPARE(tool.status(unit), kStatusUpload);
    }

    void imageFollowsRole_data()
    {
        QTest::addColumn<bool>("builtIn");
        QTest::addColumn<int>("rol");
        QTest::addColumn<QString>("expect");  // "rx", "tx", "none"
        // A role the kit does not have gets nothing, whatever the package.
        QTest::newRow("resource, Rol 0") << true << 0 << "rx";
        QTest::newRow("resource, Rol 1") << true << 1 << "tx";
        QTest::newRow("resource, Rol 2") << true << 2 << "none";
        QTest::newRow("file, Rol 0") << false << 0 << "rx";
        QTest::newRow("file, Rol 1") << false << 1 << "tx";
        QTest::newRow("file, Rol 2") << false << 2 << "none";
    }
    void imageFollowsRole()
    {
        QFETCH(bool, builtIn);
        QFETCH(int, rol);
        QFETCH(QString, expect);
        QTemporaryDir dir;
        const QByteArray rxFile = pattern(40000, 1), txFile = pattern(50000, 2);
        for (auto [name, bytes] : {std::pair{"rx.bin", rxFile}, std::pair{"tx.bin", txFile}}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        QByteArray expected;
        if (expect != "none")
            expected = builtIn ? loadResource("BIN_FILE", expect == "rx" ? 196 : 197) : (expect == "rx" ? rxFile : txFile);

        ScriptedUnit unit("127.0.0.32", kPort);
        Tool tool;
        tool.source = {builtIn, dir.filePath("rx.bin"), dir.filePath("tx.bin"), ImageBytes::readFile(dir.filePath("rx.bin")),
                       ImageBytes::readFile(dir.filePath("tx.bin"))};
        QVERIFY(tool.connect(unit));
        QVERIFY(tool.ask(unit));
        unit.answerUpdate(quint16(rol));
        if (expect == "none") {
            QTest::qWait(1000);
            QVERIFY(unit.received(juvc::JUVC_TYPE_FW_DATA).isEmpty());
            return;
        }
        const int chunks = int((expected.size() + 32735) / 32736);
        QVERIFY(waitImage(unit, chunks));
        QTest::qWait(100);
        QCOMPARE(unit.received(juvc::JUVC_TYPE_FW_DATA).first().hdr.TotalSize, uint32_t(expected.size()));
        QCOMPARE(unit.image(), expected);
    }

    // One read and one check per upgrade: every unit gets the bytes that were checked,
    // even when the files on disk change after the check.
    void sentBytesAreTheCheckedBytes()
    {
        QTemporaryDir dir;
        const QString work = dir.filePath("QXR05/");
        QVERIFY(QDir().mkpath(work));
        setWorkFolder(work);
        const QString rxName = "QXR05R-2.1.0.250411.bin", txName = "QXR05T-2.1.0.250411.bin";
        QVERIFY(fixture::writeFile(work + kPackageIniName,
                                   QStringLiteral("[RX]\nFileName=%1\n[TX]\nFileName=%2\n").arg(rxName, txName).toLatin1()));
        const QByteArray rx = fixture::makeUImage("KZT407:RX:2.1.0.250411", fixture::payload(70000, 3));
        const QByteArray tx = fixture::makeUImage("KZT407:TX:2.1.0.250411", fixture::payload(90000, 4));
        QVERIFY(fixture::writeFile(work + rxName, rx));
        QVERIFY(fixture::writeFile(work + txName, tx));
        FirmwarePackage &package = FirmwarePackage::instance();
        QVERIFY(package.CheckFirmwareImages(nullptr));

        // Replaced after the check: a sound image of the same name, and a cut-off one.
        QVERIFY(fixture::writeFile(work + txName, fixture::makeUImage("KZT407:TX:2.1.0.250411", fixture::payload(5000, 9))));
        QVERIFY(fixture::writeFile(work + rxName, rx.left(1000)));

        ScriptedUnit a("127.0.0.36", kPort), b("127.0.0.37", kPort), c("127.0.0.38", kPort);
        Tool tool;
        tool.source = packageImageSource();
        QVERIFY(!tool.source.useBuiltInImages);
        QVERIFY(tool.connect(a, "Transmitter") && tool.connect(b, "Transmitter 2") && tool.connect(c, "Receiver"));
        QVERIFY(tool.ask(a) && tool.ask(b) && tool.ask(c));
        a.answerUpdate(1);
        b.answerUpdate(1);
        c.answerUpdate(0);
        QVERIFY(waitImage(a, 3) && waitImage(b, 3) && waitImage(c, 3));
        QTRY_COMPARE(a.image(), tx);
        QTRY_COMPARE(b.image(), tx);
        QTRY_COMPARE(c.image(), rx);

        // The upgrade over: the bytes are let go; nothing unchecked goes out instead.
        package.releaseImages();
        QVERIFY(packageImageSource().txImage.isNull());
        setWorkFolder(QString());
    }

    void statusAndProgress()
    {
        ScriptedUnit unit("127.0.0.33", kPort);
        Tool tool;
        tool.source = {false, {}, {}, {}, ImageBytes::fromData(pattern(100, 5))};
        tool.table.rows().FindOrAddDeviceRow("Transmitter", 0x01010101);  // row 0: another unit
        QVERIFY(tool.connect(unit));                                        // row 1
        tool.table.retryInfo().add(unit.id(), 0);
        QSignalSpy activity(&tool.links, &UnitLinks::rowActivity);
        QSignalSpy buttons(&tool.links, &UnitLinks::navigationButtonsEnabled);
        QSignalSpy changed(&tool.table.rows(), &QAbstractItemModel::dataChanged);

        // A verdict or progress before any image was sent on the connection means nothing.
        unit.send(juvc::JUVC_TYPE_FW_CHECK, 0);
        unit.sendProgress(juvc::JUVC_TYPE_BURN_PROGRESS, 100);
        QTest::qWait(300);
        QCOMPARE(tool.status(unit), kStatusConnect);
        QCOMPARE(int(tool.table.retryInfo().records()[0].State), 0);
        QCOMPARE(tool.links.threadCount(), 1);

        QVERIFY(tool.takeImage(unit, 1, 1));
        unit.send(juvc::JUVC_TYPE_FW_CHECK, 1);
        QTRY_COMPARE(tool.status(unit), kStatusFileIncorrect);
        QCOMPARE(int(tool.table.retryInfo().records()[0].State), 0);
        // Progress after a refusal is no burn either.
        unit.sendProgress(juvc::JUVC_TYPE_PROGRESS, 40);
        QTest::qWait(200);
        QCOMPARE(tool.status(unit), kStatusFileIncorrect);
        QVERIFY(tool.takeImage(unit, 1, 1));
        unit.send(juvc::JUVC_TYPE_FW_CHECK, 0);
        QTRY_COMPARE(tool.status(unit), kStatusFileCorrect);
        QCOMPARE(int(tool.table.retryInfo().records()[0].State), 2);

        // The same value twice: one write; the row's animation starts once.
        changed.clear();
        unit.sendProgress(juvc::JUVC_TYPE_PROGRESS, 40);
        unit.sendProgress(juvc::JUVC_TYPE_PROGRESS, 40);
        unit.send(juvc::JUVC_TYPE_MAC_BURN_FINSH);  // a marker: both progress messages are handled before it
        QTRY_COMPARE(tool.status(unit), QStringLiteral("  40 %"));
        QTest::qWait(100);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(activity.size(), 1);
        QCOMPARE(activity[0][0].toInt(), 1);
        QCOMPARE(activity[0][1].toBool(), true);
        QCOMPARE(int(tool.table.retryInfo().records()[0].Pending), 0);

        // PROGRESS 100: the animation stops, the buttons come back, the connection stays.
        unit.sendProgress(juvc::JUVC_TYPE_PROGRESS, 100);
        QTRY_COMPARE(buttons.size(), 1);
        QCOMPARE(tool.status(unit), kStatusDone);
        QCOMPARE(activity.last()[1].toBool(), false);
        QVERIFY(!tool.links.rowBusy(1));
        QTest::qWait(200);
        QCOMPARE(tool.table.tcpInfo().find(unit.id()), 0);
        QVERIFY(!unit.peerClosed());

        // BURN_PROGRESS 100: the same, then the connection waits for the unit to go.
        unit.sendProgress(juvc::JUVC_TYPE_BURN_PROGRESS, 50);
        unit.sendProgress(juvc::JUVC_TYPE_BURN_PROGRESS, 100);
        QTRY_COMPARE(buttons.size(), 2);
        QTest::qWait(300);
        QVERIFY(!unit.peerClosed());
        QCOMPARE(tool.links.threadCount(), 1);
        tool.unitGone(unit);
        QTRY_VERIFY(unit.peerClosed());
        QTRY_COMPARE(tool.links.threadCount(), 0);
        QCOMPARE(tool.table.tcpInfo().size(), 0);
        QCOMPARE(tool.table.connections().size(), 0);
    }

    void burnBeyond100FinishesWithoutAnimation()
    {
        ScriptedUnit unit("127.0.0.34", kPort);
        Tool tool;
        tool.source = {false, {}, {}, ImageBytes::fromData(pattern(100, 6)), {}};
        QVERIFY(tool.connect(unit, "Receiver"));  // row 0
        QVERIFY(tool.takeImage(unit, 0, 1));
        unit.send(juvc::JUVC_TYPE_FW_CHECK, 0);
        QTRY_COMPARE(tool.status(unit), kStatusFileCorrect);
        QSignalSpy activity(&tool.links, &UnitLinks::rowActivity);
        QSignalSpy buttons(&tool.links, &UnitLinks::navigationButtonsEnabled);
        unit.sendProgress(juvc::JUVC_TYPE_BURN_PROGRESS, 30);
        QTRY_COMPARE(activity.size(), 1);
        unit.sendProgress(juvc::JUVC_TYPE_BURN_PROGRESS, 150);
        QTRY_COMPARE(tool.status(unit), QStringLiteral("  150 %"));
        QTest::qWait(200);
        QCOMPARE(activity.size(), 1);  // still animating: only 100 stops it
        QCOMPARE(buttons.size(), 0);
        QVERIFY(tool.links.rowBusy(0));
        tool.unitGone(unit);
        QTRY_VERIFY(unit.peerClosed());
        QTRY_COMPARE(tool.links.threadCount(), 0);
    }

    void hostileUnit()
    {
        test::TraceCapture trace;
        ScriptedUnit unit("127.0.0.35", kPort);
        Tool tool;
        tool.source = {false, {}, {}, {}, ImageBytes::fromData(pattern(100, 7))};
        QVERIFY(tool.connect(unit));

        // An upgrade answer without a DeviceInfo: the role is unknown, nothing is sent,
        // and the row is left waiting for the retry step.
        QVERIFY(tool.ask(unit));
        unit.send(juvc::JUVC_TYPE_FW_UPDATE, 0, QByteArray(4, '\1'));
        QTRY_COMPARE(trace.count("without a DeviceInfo"), 1);
        QCOMPARE(tool.status(unit), kStatusConnect);
        // An upgrade answer nobody asked for starts nothing.
        unit.answerUpdate(1);
        QTRY_COMPARE(trace.count("nobody asked for"), 1);
        // A payload longer than the receive buffer is read past, in pieces.
        unit.send(juvc::JUVC_TYPE_PROGRESS, 0, QByteArray(200000, '\x63'));
        // A message split across many small writes still arrives whole: an answer to a
        // request, which starts the transfer.
        QVERIFY(tool.ask(unit));
        QByteArray answer(32, '\0');
        juvc::putLe32(reinterpret_cast<uint8_t *>(answer.data()), juvc::kMagic);
        juvc::putLe32(reinterpret_cast<uint8_t *>(answer.data()) + 4, juvc::JUVC_TYPE_FW_UPDATE);
        juvc::putLe32(reinterpret_cast<uint8_t *>(answer.data()) + 16, 32 + 64);
        answer += ScriptedUnit::deviceInfo(1);
        for (char c : answer) {
            unit.sendRaw(QByteArray(1, c));
            QTest::qWait(1);
        }
        QTRY_COMPARE(unit.image(), pattern(100, 7));
        QVERIFY(trace.count("without a DeviceInfo") == 1);
        QVERIFY(trace.count("200000-byte payload skipped") == 1);
        // A header without the protocol's magic: nothing after it can be trusted, and
        // the connection ends (discovery connects the unit again).
        unit.sendRaw(QByteArray(32, '\x5a'));
        QTRY_VERIFY(unit.peerClosed());
        QTRY_COMPARE(tool.links.threadCount(), 0);
        QCOMPARE(tool.table.tcpInfo().size(), 0);
    }

    void unitDropsMidTransfer()
    {
        ScriptedUnit unit("127.0.0.36", kPort);
        Tool tool;
        QVERIFY(tool.connect(unit));
        unit.dropAfterChunks(3);
        QVERIFY(tool.ask(unit));
        unit.answerUpdate(0);
        // The tool stops at the first missing acknowledgement, drops the connection and
        // its entry, and connects again when discovery hears from the unit.
        QTRY_COMPARE(tool.links.threadCount(), 0);
        QCOMPARE(tool.table.tcpInfo().size(), 0);
        QCOMPARE(unit.received(juvc::JUVC_TYPE_FW_DATA).size(), 4);  // start + 3 chunks
        unit.dropAfterChunks(-1);
        tool.links.connectUnit(unit.id());
        QVERIFY(unit.waitConnected());
        QTRY_COMPARE(tool.table.tcpInfo().size(), 1);
    }

    void repeatedConnectKeepsOneConnection()
    {
        ScriptedUnit unit("127.0.0.37", kPort);
        Tool tool;
        tool.table.rows().FindOrAddDeviceRow("Transmitter", unit.id());
        for (int i = 0; i < 5; ++i)
            tool.links.connectUnit(unit.id());
        QVERIFY(unit.waitConnected());
        QTRY_COMPARE(tool.table.tcpInfo().size(), 1);
        QTest::qWait(200);
        tool.links.connectUnit(unit.id());
        QCOMPARE(tool.links.threadCount(), 1);
        QCOMPARE(tool.table.tcpInfo().size(), 1);
    }

    void commands()
    {
        test::TraceCapture trace;
        ScriptedUnit a("127.0.0.38", kPort), b("127.0.0.39", kPort);
        Tool tool;
        QVERIFY(tool.connect(a));
        QVERIFY(tool.connect(b, "Receiver"));

        const uint32_t first = juvc::peekXactSeq();
        SendResetAll(tool.table.tcpInfo());
        SendResetAll(tool.table.tcpInfo());
        SendResetAll(tool.table.tcpInfo());
        QTRY_COMPARE(a.received(juvc::JUVC_TYPE_RESET).size(), 3);
        QTRY_COMPARE(b.received(juvc::JUVC_TYPE_RESET).size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(a.received(juvc::JUVC_TYPE_RESET)[i].hdr.XactSeq, uint16_t(first + i));
            QCOMPARE(b.received(juvc::JUVC_TYPE_RESET)[i].hdr.XactSeq, uint16_t(first + i));
            QCOMPARE(a.received(juvc::JUVC_TYPE_RESET)[i].hdr.TotalSize, 32u);
        }
        QCOMPARE(trace.count("--------JUVC_TYPE_RESET---------"), 3);

        QVERIFY(SendUpdateRequest(tool.table.tcpInfo(), a.id()) == 32);
        QTRY_COMPARE(a.received(juvc::JUVC_TYPE_FW_UPDATE).size(), 1);
        // Without a connection nothing goes out, and the sequence number is used up.
        const uint32_t before = juvc::peekXactSeq();
        QCOMPARE(SendUpdateRequest(tool.table.tcpInfo(), 0x09090909), -1);
        QCOMPARE(juvc::peekXactSeq(), before + 1);

        TcpInfoList none;
        trace.clear();
        SendResetAll(none);
        QCOMPARE(trace.count("--------JUVC_TYPE_RESET---------"), 1);
    }
};

QTEST_GUILESS_MAIN(TestUnitLink)
#include "test_unit_link.moc"
