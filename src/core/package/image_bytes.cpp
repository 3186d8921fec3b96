#include "core/package/image_bytes.h"

#include "platform/resources.h"

#include <QFile>
#include <QResource>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv {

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
    // Read straight into its final place, sized by the file as it is now; a file that
    // grows meanwhile is read to its end all the same (the check decides whether the
    // result is sound).
    QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        if (got == data.size())
            data.resize(got + 64 * 1024);
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return {};
        }
        if (n == 0)
            break;
        got += qsizetype(n);
    }
    data.resize(got);
    ::close(fd);
    if (data.isNull())
        data = QByteArray("");  // an empty file is an empty image, not a missing one
    return ImageBytes(std::move(data));
}

ImageBytes ImageBytes::resource(const char *type, int id)
{
    const QResource r(resourcePath(type, id));
    if (!r.isValid())
        return {};
    if (r.compressionAlgorithm() == QResource::NoCompression)
        return ImageBytes(QByteArray::fromRawData(reinterpret_cast<const char *>(r.data()), qsizetype(r.size())));
    return ImageBytes(r.uncompressedData());
}

ImageBytes ImageBytes::fromData(const QByteArray &data)
{
    return ImageBytes(data);
}

} // namespace qv
