#include "core/package/uimage.h"

#include "platform/crc32.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace qv {

namespace {

// Header fields are stored high byte first; assembling them byte by byte works on any host and at
// any alignment.
uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t crcOf(uint32_t crc, const uint8_t *data, qint64 size)
{
    return size > 0 ? qv::crc32(crc, data, size_t(size)) : crc;
}

} // namespace

// Only splits the fields and tests nothing; the caller must supply a full header.
UImageHeader parseUImageHeader(const uint8_t *h)
{
    UImageHeader r;
    r.magic = be32(h + 0);
    r.headerCrc = be32(h + 4);
    r.timeStamp = be32(h + 8);
    r.dataSize = be32(h + 12);
    r.loadAddress = be32(h + 16);
    r.entryPoint = be32(h + 20);
    r.dataCrc = be32(h + 24);
    r.os = h[28];
    r.arch = h[29];
    r.type = h[30];
    r.comp = h[31];
    const auto *name = reinterpret_cast<const char *>(h + 32);
    // A name that fills its field has no terminating zero, hence the bounded length.
    r.name = QByteArray(name, qsizetype(strnlen(name, kUImageNameSize)));
    return r;
}

QString uImageName(const uint8_t *header64)
{
    return QString::fromLatin1(parseUImageHeader(header64).name);
}

bool checkUImageHeader(const uint8_t *header64)
{
    if (be32(header64) != kUImageMagic)
        return false;
    uint8_t copy[kUImageHeaderSize];
    std::memcpy(copy, header64, sizeof copy);
    // The header checksum is computed with its own field set to zero, on a copy because the input
    // is read-only.
    std::memset(copy + 4, 0, 4);
    return crcOf(0, copy, sizeof copy) == be32(header64 + 4);
}

bool checkUImage(const QByteArray &image, QString *name)
{
    if (image.size() < kUImageHeaderSize)
        return false;
    const auto *p = reinterpret_cast<const uint8_t *>(image.constData());
    if (!checkUImageHeader(p))
        return false;
    const UImageHeader h = parseUImageHeader(p);
    // Trailing bytes are refused like missing ones: a data size of 1000 needs exactly 1064 bytes.
    // This also keeps the checksum below inside the buffer.
    if (image.size() - kUImageHeaderSize != qint64(h.dataSize))
        return false;
    if (crcOf(0, p + kUImageHeaderSize, h.dataSize) != h.dataCrc)
        return false;
    // Written only on success; a failed check leaves the caller's text as it was.
    if (name)
        *name = QString::fromLatin1(h.name);
    return true;
}

bool checkUImageFile(const QString &path, QString *name)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return checkUImageFile(f, name);
}

bool checkUImageFile(QFile &f, QString *name)
{
    // The caller may have read from the file already, so the check starts over at the beginning.
    // The file stays open.
    if (!f.isOpen() || !f.seek(0))
        return false;
    uint8_t hdr[kUImageHeaderSize];
    if (f.read(reinterpret_cast<char *>(hdr), sizeof hdr) != qint64(sizeof hdr) || !checkUImageHeader(hdr))
        return false;
    const UImageHeader h = parseUImageHeader(hdr);
    if (f.size() != kUImageHeaderSize + qint64(h.dataSize))
        return false;
    uint32_t crc = 0;
    qint64 total = 0;
    char buf[64 * 1024];
    for (;;) {
        const qint64 n = f.read(buf, sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        crc = crcOf(crc, reinterpret_cast<const uint8_t *>(buf), n);
        total += n;
        if (total > qint64(h.dataSize))
            return false;  // grew while being read
    }
    // The size was compared before reading, so the count is tested again in case the file shrank
    // meanwhile.
    if (total != qint64(h.dataSize) || crc != h.dataCrc)
        return false;
    if (name)
        *name = QString::fromLatin1(h.name);
    return true;
}

// Pieces must come in order but may split anywhere: after 40 bytes, a piece of 100 gives 24 to the
// header and 76 to the data checksum, 140 received in all.
void UImageStreamCheck::add(const char *data, qint64 size)
{
    const auto *p = reinterpret_cast<const uint8_t *>(data);
    if (size > 0 && m_received < kUImageHeaderSize) {
        const qint64 h = std::min<qint64>(size, kUImageHeaderSize - m_received);
        std::memcpy(m_header + m_received, p, size_t(h));
        p += h;
        size -= h;
        m_received += h;
    }
    if (size > 0) {
        m_dataCrc = crcOf(m_dataCrc, p, size);
        m_received += size;
    }
}

// Can be asked at any time; it is true only while exactly the announced length has arrived, so one
// byte too many makes it false.
bool UImageStreamCheck::sound() const
{
    if (m_received < kUImageHeaderSize || !checkUImageHeader(m_header))
        return false;
    const UImageHeader h = parseUImageHeader(m_header);
    return m_received - kUImageHeaderSize == qint64(h.dataSize) && m_dataCrc == h.dataCrc;
}

ImageRole imageRoleOfName(const QString &name)
{
    const qsizetype first = name.indexOf(QLatin1Char(':'));
    if (first < 0)
        return ImageRole::Unknown;
    const qsizetype second = name.indexOf(QLatin1Char(':'), first + 1);
    // In "KZT407:RX:2.1.0.250411" the colons are at 6 and 9, which leaves "RX". Without a second
    // colon the rest of the name is the field.
    const QStringView field = QStringView(name).mid(first + 1, second < 0 ? -1 : second - first - 1);
    if (field.compare(QLatin1String("RX"), Qt::CaseInsensitive) == 0)
        return ImageRole::Receiver;
    if (field.compare(QLatin1String("TX"), Qt::CaseInsensitive) == 0)
        return ImageRole::Transmitter;
    return ImageRole::Unknown;
}

ImageRole imageRole(const uint8_t *image, size_t size)
{
    // Tested first because uImageName reads a full header without knowing the size.
    if (!image || size < size_t(kUImageHeaderSize))
        return ImageRole::Unknown;
    return imageRoleOfName(uImageName(image));
}

const char *imageRoleText(ImageRole role)
{
    switch (role) {
    case ImageRole::Receiver: return "Receiver";
    case ImageRole::Transmitter: return "Transmitter";
    case ImageRole::Unknown: break;
    }
    // Also covers a value outside the enumeration.
    return "unknown";
}

} // namespace qv
