#include "core/package/image_bytes.h"

#include "platform/resources.h"

#include <QFile>
#include <QResource>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv {

namespace {

// Reads until `n` bytes or the end of the file: the bytes read, or -1.
ssize_t readUpTo(int fd, uint8_t *into, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, into + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += size_t(r);
    }
    return ssize_t(got);
}

} // namespace

ImageBytes ImageBytes::readFile(const QString &path)
{
    if (path.isEmpty())
        return {};
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return {};
    }
    const size_t size = size_t(st.st_size);
    ImageBytes out;
    // Memory with its pages in place from the start (one request to the system, not
    // one fault per page while reading), sized by the file as it is now.
    void *mem = size > 0 ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                                  -1, 0)
                         : MAP_FAILED;
    if (mem != MAP_FAILED) {
        std::shared_ptr<const void> owner(mem, [size](const void *p) { ::munmap(const_cast<void *>(p), size); });
        const ssize_t got = readUpTo(fd, static_cast<uint8_t *>(mem), size);
        uint8_t probe[1];
        const ssize_t more = got == ssize_t(size) ? readUpTo(fd, probe, 1) : 0;
        if (got < 0 || more < 0) {
            ::close(fd);
            return {};
        }
        if (more == 0) {
            ::close(fd);
            out.m_owner = std::move(owner);
            out.m_data = static_cast<const uint8_t *>(mem);
            out.m_size = size_t(got);
            out.m_null = false;
            return out;
        }
        // The file grew while being read: read it whole again below.
        ::lseek(fd, 0, SEEK_SET);
    }
    QByteArray data;
    uint8_t buf[64 * 1024];
    for (;;) {
        const ssize_t n = readUpTo(fd, buf, sizeof buf);
        if (n < 0) {
            ::close(fd);
            return {};
        }
        data.append(reinterpret_cast<const char *>(buf), qsizetype(n));
        if (size_t(n) < sizeof buf)
            break;
    }
    ::close(fd);
    return fromData(data);
}

ImageBytes ImageBytes::resource(const char *type, int id)
{
    const QResource r(resourcePath(type, id));
    if (!r.isValid())
        return {};
    if (r.compressionAlgorithm() == QResource::NoCompression) {
        // Part of the program: lives as long as the process.
        ImageBytes out;
        out.m_data = r.data();
        out.m_size = size_t(r.size());
        out.m_null = false;
        return out;
    }
    return fromData(r.uncompressedData());
}

ImageBytes ImageBytes::fromData(const QByteArray &data)
{
    auto owner = std::make_shared<const QByteArray>(data);
    ImageBytes out;
    out.m_data = reinterpret_cast<const uint8_t *>(owner->constData());
    out.m_size = size_t(owner->size());
    out.m_null = false;
    out.m_owner = std::move(owner);
    return out;
}

} // namespace qv
