#pragma once
// The bytes of one firmware image as read and checked once per upgrade. Every unit's
// connection sends from the same read-only bytes, so what a unit receives is exactly
// what was checked, whatever happens to the file afterwards, and a further unit costs
// no further copy.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qv {

class ImageBytes {
public:
    ImageBytes() = default;

    // The whole of a regular file, read in one pass into memory of its own (not a
    // mapping of the file, which would change with it); a null holder when the file
    // cannot be opened or read or is not a regular file.
    static ImageBytes readFile(const QString &path);
    // A resource of the program (":/<type>/<id>"), not copied when stored uncompressed;
    // null when missing.
    static ImageBytes resource(const char *type, int id);
    static ImageBytes fromData(const QByteArray &data);

    bool isNull() const { return m_null; }
    const uint8_t *data() const { return m_data; }
    size_t size() const { return m_size; }
    // The bytes as a read-only view, valid while this holder (or a copy) lives.
    QByteArray bytes() const
    {
        return m_null ? QByteArray() : QByteArray::fromRawData(reinterpret_cast<const char *>(m_data), qsizetype(m_size));
    }

private:
    std::shared_ptr<const void> m_owner;  // keeps the memory alive; shared by copies
    const uint8_t *m_data = nullptr;
    size_t m_size = 0;
    bool m_null = true;
};

} // namespace qv
