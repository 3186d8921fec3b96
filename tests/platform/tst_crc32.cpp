// The image check's CRC-32 against zlib's: every length around the folding's block
// sizes, at odd addresses, from a running CRC, and a file in uneven pieces.
#include "platform/crc32.h"

#include <QtTest>

#include <zlib.h>

#include <random>

namespace {

QByteArray noise(qsizetype size)
{
    QByteArray b(size, Qt::Uninitialized);
    std::mt19937 r(7);
    for (char &c : b)
        c = char(r());
    return b;
}

quint32 zlibCrc(quint32 crc, const char *p, qsizetype n)
{
    return quint32(::crc32_z(crc, reinterpret_cast<const Bytef *>(p), z_size_t(n)));
}

}  // namespace

class TstCrc32 : public QObject {
    Q_OBJECT
private slots:
    void matchesZlib_data();
    void matchesZlib();
    void piecesMatchWhole();
};

void TstCrc32::matchesZlib_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("size");
    QTest::addColumn<quint32>("start");
    const int sizes[] = {0, 1, 15, 16, 63, 64, 65, 255, 256, 257, 271, 320, 1000, 4096, 16383, 16384, 65536 + 7};
    for (int offset : {0, 1, 7, 13}) {
        for (int size : sizes) {
            for (quint32 start : {0u, 0xdeadbeefu})
                QTest::addRow("offset %d size %d from %08x", offset, size, start) << offset << size << start;
        }
    }
    QTest::newRow("zeros after a one") << 0 << 4096 << 0xffffffffu;
}

void TstCrc32::matchesZlib()
{
    QFETCH(int, offset);
    QFETCH(int, size);
    QFETCH(quint32, start);
    QByteArray data = noise(offset + size);
    if (QByteArray(QTest::currentDataTag()) == "zeros after a one") {
        data.fill('\0');
        data[0] = 1;
    }
    QCOMPARE(qv::crc32(start, data.constData() + offset, size_t(size)),
             zlibCrc(start, data.constData() + offset, size));
}

void TstCrc32::piecesMatchWhole()
{
    // As a download hands an image over: pieces of any size, most of them large.
    const QByteArray data = noise(3 * 1024 * 1024 + 11);
    std::mt19937 r(3);
    quint32 crc = 0;
    for (qsizetype at = 0; at < data.size();) {
        const qsizetype n = qMin<qsizetype>(data.size() - at, qsizetype(r() % 70000));
        crc = qv::crc32(crc, data.constData() + at, size_t(n));
        at += n;
    }
    QCOMPARE(crc, zlibCrc(0, data.constData(), data.size()));
}

QTEST_APPLESS_MAIN(TstCrc32)
#include "tst_crc32.moc"
