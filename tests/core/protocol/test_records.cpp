// JUVC records: the bytes the tool puts on the wire and how it reads a unit's bytes.
#include "core/protocol/juvc.h"
#include "core/protocol/juvc_wire.h"

#include <QTest>

#include <cstring>

using namespace juvc;

namespace {

// Copies the bytes, so the result outlives the temporary header arrays and the chunk vector it is
// made from.
QByteArray bytes(const uint8_t *p, size_t n) { return QByteArray(reinterpret_cast<const char *>(p), int(n)); }
QByteArray hdrBytes(const HdrBytes &h) { return bytes(h.data(), h.size()); }

// 32-byte header as hex, little-endian fields.
QByteArray hex(std::initializer_list<uint32_t> words)
{
    QByteArray out;
    // Eight words give one 32-byte header. 70000 is 0x00011170 and comes out as 70 11 01 00; a
    // word such as 3 | (32u << 16) packs two 16-bit fields and comes out as 03 00 20 00.
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.append(char((w >> (8 * i)) & 0xff));
    return out;
}

} // namespace

// Qt Test runs each _data slot first, then the slot of the same name once per row. The sequence
// counter outlives a single test, so a test that checks its values sets it first.
class TestRecords : public QObject {
    Q_OBJECT
private slots:
    void builders_data()
    {
        QTest::addColumn<QByteArray>("actual");
        QTest::addColumn<QByteArray>("expected");
        // The command rows below draw from this counter as they are built, here and not in
        // builders(): 0xfffe, 0xffff, 0x0000, 0x0001. Adding or moving a command row shifts the
        // expected numbers after it. The upper half 0x1234 must not show up in any message.
        resetXactSeq(0x1234fffe);
        // Search: pass number in XactSeq, HdrSize 32, XactSize 32, TotalSize 32.
        QTest::newRow("search pass 3") << hdrBytes(buildSearchRequest(3))
                                       << hex({kMagic, 5, 3 | (32u << 16), 32, 32, 0, 0, 0});
        // Commands take the low 16 bits of the tool-wide counter, then increment it.
        QTest::newRow("update request") << hdrBytes(buildUpdateRequest())
                                        << hex({kMagic, 6, 0xfffe | (32u << 16), 0, 32, 0, 0, 0});
        QTest::newRow("reset") << hdrBytes(buildReset()) << hex({kMagic, 8, 0xffff | (32u << 16), 0, 32, 0, 0, 0});
        // Here TotalSize is the image size without a header, unlike the 32 of the plain commands,
        // and XactSize is 0 because no data follows.
        QTest::newRow("firmware start") << hdrBytes(buildFirmwareStart(70000))
                                        << hex({kMagic, 2, 0x0000 | (32u << 16), 0, 70000, 0, 0, 0});
        const uint8_t data[3] = {0xaa, 0xbb, 0xcc};
        // XactSize counts header and data, 32 + 3 = 35, while the offset counts image bytes only.
        const std::vector<uint8_t> chunk = buildFirmwareChunk(70000, 65472, data, 3);
        QTest::newRow("last chunk") << bytes(chunk.data(), chunk.size())
                                    << hex({kMagic, 2, 0x0001 | (32u << 16), 35, 70000, 65472, 0, 0}) + QByteArray("\xaa\xbb\xcc", 3);
    }
    void builders()
    {
        QFETCH(QByteArray, actual);
        QFETCH(QByteArray, expected);
        QCOMPARE(actual.toHex(' '), expected.toHex(' '));
    }

    void counterWrapsAndCountsOncePerMessage()
    {
        resetXactSeq(0xffff);
        // XactSeq is the low half of the third header word, hence byte offset 8.
        QCOMPARE(getLe16(buildReset().data() + 8), uint16_t(0xffff));
        // The counter itself is wider than the field: it goes on to 0x10000, and the next message
        // carries the low 16 bits, 0.
        QCOMPARE(peekXactSeq(), 0x10000u);
        QCOMPARE(getLe16(buildReset().data() + 8), uint16_t(0));
        // Discovery passes do not touch the counter.
        buildSearchRequest(7);
        QCOMPARE(peekXactSeq(), 0x10001u);
    }

    void headerCheck_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("valid");
        // Eight bytes are enough to pass, so the check does not ask for a whole 32-byte header.
        QTest::newRow("43 56 55 4A") << QByteArray::fromHex("4356554a01000000") << true;
        QTest::newRow("4A 55 56 43") << QByteArray::fromHex("4a55564301000000") << false;
        QTest::newRow("too short") << QByteArray::fromHex("435655") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void headerCheck()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, valid);
        QCOMPARE(headerValid(reinterpret_cast<const uint8_t *>(head.constData()), size_t(head.size())), valid);
    }

    void payloadLength_data()
    {
        QTest::addColumn<quint32>("totalSize");
        QTest::addColumn<int>("length");
        QTest::newRow("header only") << 32u << 0;
        // The result is TotalSize minus 32 read as a signed number, so a caller must check the
        // sign before using it as a size.
        QTest::newRow("below 33") << 20u << -12;
        QTest::newRow("zero") << 0u << -32;
        QTest::newRow("DeviceInfo") << 96u << 64;
        QTest::newRow("progress") << 36u << 4;
        // 0xfffffff0 - 32 is 0xffffffd0, which is -48 as a signed 32-bit value.
        QTest::newRow("huge wraps negative") << 0xfffffff0u << -48;
        // One more, 0x80000020, would give 0x80000000 and turn negative.
        QTest::newRow("largest positive") << 0x8000001fu << 0x7fffffff;
    }
    void payloadLength()
    {
        QFETCH(quint32, totalSize);
        QFETCH(int, length);
        JUVCHdr h;
        h.TotalSize = totalSize;
        // The qualifier is needed because the test slot of the same name hides the function.
        QCOMPARE(int(juvc::payloadLength(h)), length);
    }

    void deviceInfoFields_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("role");

        auto make = [](const QByteArray &mac, quint16 port, const QByteArray &version, const QByteArray &name,
                       quint16 rol) {
            QByteArray p(64, '\0');
            // The address must be exactly 6 bytes: replace() with another length would shift every
            // field after it.
            p.replace(4, 6, mac);
            p[10] = char(port & 0xff);
            p[11] = char(port >> 8);
            // The length replaced equals the length inserted, so the payload stays at 64 bytes and
            // shorter texts keep their NUL padding.
            p.replace(28, qMin<int>(16, version.size()), version.left(16));
            p.replace(44, qMin<int>(16, name.size()), name.left(16));
            p[60] = char(rol & 0xff);
            p[61] = char(rol >> 8);
            return p;
        };
        // The address is stored last byte first, so 01 02 03 04 05 06 reads as 06:05:04:03:02:01.
        QTest::newRow("receiver") << make(QByteArray::fromHex("010203040506"), 50080, "2.1.0.250301", "KZT407-RX", 0)
                                  << "06:05:04:03:02:01" << 50080 << "2.1.0.250301" << "KZT407-RX" << "Receiver";
        QTest::newRow("rol 2 is transmitter")
            << make(QByteArray::fromHex("0a1b2c3d4e5f"), 1, "v", "TX", 2) << "5F:4E:3D:2C:1B:0A" << 1 << "v" << "TX"
            << "Transmitter";
        QTest::newRow("rol 1 is transmitter") << make(QByteArray(6, '\0'), 0, "", "", 1) << "00:00:00:00:00:00" << 0
                                              << "" << "" << "Transmitter";
        // A text without NUL ends at its field; it never runs into the next field.
        QTest::newRow("no NUL") << make(QByteArray(6, '\0'), 0, "0123456789abcdefXYZ", "NNNNNNNNNNNNNNNN", 0)
                                << "00:00:00:00:00:00" << 0 << "0123456789abcdef" << "NNNNNNNNNNNNNNNN" << "Receiver";
        QTest::newRow("UTF-8 name") << make(QByteArray(6, '\0'), 0, "1", "Kamera-\xc3\xa9", 0) << "00:00:00:00:00:00"
                                    << 0 << "1" << QString::fromUtf8("Kamera-\xc3\xa9") << "Receiver";
        // Invalid UTF-8 and control characters cannot reach a terminal or a cell as such.
        QTest::newRow("invalid UTF-8 and escapes")
            << make(QByteArray(6, '\0'), 0, "a\xff" "b", "x\x1b[2Jy\n", 0) << "00:00:00:00:00:00" << 0
            << QString::fromUtf8("a\xef\xbf\xbd" "b") << QString::fromUtf8("x\xef\xbf\xbd[2Jy\xef\xbf\xbd") << "Receiver";
    }
    void deviceInfoFields()
    {
        QFETCH(QByteArray, payload);
        // The decoder gets no length, so the payload must hold all 64 bytes.
        const DeviceInfo d = decodeDeviceInfo(reinterpret_cast<const uint8_t *>(payload.constData()));
        QTEST(qv::deviceMacText(d), "mac");
        QTEST(int(d.TcpPort), "port");
        QTEST(qv::deviceVersion(d), "version");
        QTEST(qv::deviceName(d), "name");
        QTEST(qv::deviceRoleText(d), "role");
        // Round trip: encoding what was decoded gives the same 64 bytes.
        const DeviceInfoBytes again = encodeDeviceInfo(d);
        // This holds for the invalid UTF-8 row too: decoding keeps the raw bytes, and only the
        // text functions substitute characters.
        QCOMPARE(bytes(again.data(), again.size()), payload);
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
