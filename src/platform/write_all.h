#pragma once
// Writes every byte to a file descriptor, going on after interrupted or short writes.
#include <cerrno>

#include <QtGlobal>

#include <unistd.h>

namespace qv {

inline bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace qv
