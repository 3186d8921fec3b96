#pragma once
// The bytes of one firmware image as read and checked once per upgrade. Every unit's
// connection sends from the same read-only bytes, so what a unit receives is exactly
// what was checked, whatever happens to the file afterwards, and a further unit costs
// no further copy.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace qv {

class ImageBytes {
public:
    ImageBytes() = default;

    // The whole of a regular file, read in one pass; a null holder when the file cannot
    // be opened or read or is not a regular file.
    static ImageBytes readFile(const QString &path);
    // A resource of the program (":/<type>/<id>"), not copied when stored uncompressed;
    // null when missing.
    static ImageBytes resource(const char *type, int id);
    static ImageBytes fromData(const QByteArray &data);

    bool isNull() const { return m_data.isNull(); }
    const uint8_t *data() const { return reinterpret_cast<const uint8_t *>(m_data.constData()); }
    size_t size() const { return size_t(m_data.size()); }
    // The bytes themselves (shared, never copied by reading them).
    const QByteArray &bytes() const { return m_data; }

private:
    explicit ImageBytes(QByteArray data) : m_data(std::move(data)) {}
    QByteArray m_data;
};

} // namespace qv
