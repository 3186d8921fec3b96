#pragma once
// U-Boot legacy firmware images: a 64-byte big-endian header (magic 0x27051956,
// header CRC32, time stamp, data size, load address, entry point, data CRC32, OS,
// architecture, type, compression, 32-byte name) followed by the data.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace qv {

inline constexpr int kUImageHeaderSize = 64;
inline constexpr int kUImageNameSize = 32;
inline constexpr uint32_t kUImageMagic = 0x27051956;

struct UImageHeader {
    uint32_t magic = 0;
    uint32_t headerCrc = 0;
    uint32_t timeStamp = 0;
    uint32_t dataSize = 0;
    uint32_t loadAddress = 0;
    uint32_t entryPoint = 0;
    uint32_t dataCrc = 0;
    uint8_t os = 0, arch = 0, type = 0, comp = 0;
    QByteArray name;  // up to 32 bytes, ending at the first NUL
};

// Decodes the fields of a 64-byte header; nothing is checked.
UImageHeader parseUImageHeader(const uint8_t *header64);
// The image name of a 64-byte header: at most 32 bytes from offset 32, up to the
// first NUL, as Latin-1 text.
QString uImageName(const uint8_t *header64);

// Whether the header is sound: magic and header CRC.
bool checkUImageHeader(const uint8_t *header64);

// A whole image passes when its magic, header CRC and data CRC are right and it holds
// exactly the header plus the data size the header states. On success *name gets the
// image name.
bool checkUImage(const QByteArray &image, QString *name = nullptr);
// The same check on a file, read in pieces (the file is closed on every path).
bool checkUImageFile(const QString &path, QString *name = nullptr);
// The same on a file already open for reading; reads it from the start.
bool checkUImageFile(QFile &file, QString *name = nullptr);

// The same check made on the bytes of an image as they arrive, in order and in pieces
// of any size: the header is kept, the data only runs through the CRC. Its verdict on
// the whole image equals checkUImage's on the same bytes.
class UImageStreamCheck {
public:
    void add(const char *data, qint64 size);
    qint64 received() const { return m_received; }
    // The header received so far, zero-filled where bytes are missing.
    const uint8_t *header() const { return m_header; }
    QString name() const { return uImageName(m_header); }
    // Whether the bytes received so far form a whole, intact image.
    bool sound() const;

private:
    uint8_t m_header[kUImageHeaderSize] = {};
    uint32_t m_dataCrc = 0;
    qint64 m_received = 0;
};

// The unit an image is for, as its name tells: the field after the name's first
// colon, "RX" (Receiver) or "TX" (Transmitter) in any case, as in
// "KZT407:RX:2.1.0.250411". Unknown for any other name.
enum class ImageRole { Unknown, Receiver, Transmitter };
ImageRole imageRoleOfName(const QString &name);
// The same from an image's bytes (its header's name); Unknown when fewer than the
// 64 header bytes are given.
ImageRole imageRole(const uint8_t *image, size_t size);
// "Receiver", "Transmitter" or "unknown".
const char *imageRoleText(ImageRole role);

} // namespace qv
