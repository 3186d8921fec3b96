/*
 * Builds images with a 64-byte header in memory, breaks them in one chosen way, and moves bytes to
 * and from files. makeUImage fills the header, appends the data and seals the header last, since
 * its CRC covers the other fields; damaged then works on a copy. Content depends on the arguments
 * alone, so a test can build the same image again.
 */
#pragma once
// Small U-Boot legacy images for the package tests, plus ways to damage them.
#include <QByteArray>
#include <QFile>
#include <QMetaType>
#include <QString>

#include <zlib.h>

#include <cstring>

namespace fixture {

inline void putBe32(QByteArray &b, int at, quint32 v)
{
    b[at] = char(v >> 24);
    b[at + 1] = char(v >> 16);
    b[at + 2] = char(v >> 8);
    b[at + 3] = char(v);
}

inline quint32 crc(const QByteArray &b, int from, qsizetype n)
{
    return quint32(crc32(0L, reinterpret_cast<const Bytef *>(b.constData()) + from, uInt(n)));
}

inline void resealHeader(QByteArray &img)
{
    // The header CRC is taken over all 64 bytes with its own field at zero, so the old value must
    // go first.
    putBe32(img, 4, 0);
    putBe32(img, 4, crc(img, 0, 64));
}

inline QByteArray payload(int size, int seed = 1)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (char &c : data) {
        x = x * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after short
        // cycles.
        c = char(x >> 23);
    }
    return data;
}

// A sound image: name of up to 32 bytes (NUL-padded), the payload after the header.
inline QByteArray makeUImage(const QByteArray &name, const QByteArray &data)
{
    QByteArray img(64, '\0');
    putBe32(img, 0, 0x27051956);
    putBe32(img, 8, 1744329600);
    putBe32(img, 12, quint32(data.size()));
    putBe32(img, 24, crc(data, 0, data.size()));
    img[28] = 5;
    img[29] = 2;
    img[30] = 5;
    std::memcpy(img.data() + 32, name.constData(), size_t(qMin<qsizetype>(name.size(), 32)));
    img += data;
    resealHeader(img);
    return img;
}

enum class Damage { None, Truncated, Appended, DataByteFlipped, HeaderCrcWrong, MagicWrong, HeaderCut };

inline QByteArray damaged(QByteArray img, Damage d)
{
    switch (d) {
    case Damage::None: break;
    case Damage::Truncated: img.chop(1); break;
    case Damage::Appended: img.append('\0'); break;
    // Flips one bit in the middle of the data, byte 100064 of a 200064-byte image; sizes and
    // header stay right, so just the data CRC can catch it.
    case Damage::DataByteFlipped: img[64 + (img.size() - 64) / 2] = char(img[64 + (img.size() - 64) / 2] ^ 0x01); break;
    case Damage::HeaderCrcWrong: img[7] = char(img[7] ^ 0x80); break;
    case Damage::MagicWrong: img[0] = 0x28; resealHeader(img); break;  // only the magic is off
    case Damage::HeaderCut: img.truncate(30); break;  // name field gone too
    }
    return img;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace fixture

Q_DECLARE_METATYPE(fixture::Damage)
