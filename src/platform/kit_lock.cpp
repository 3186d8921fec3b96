#include "platform/kit_lock.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

namespace qv {

KitLock::~KitLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString KitLock::path()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/KZT407.lock");
    return QDir::tempPath() + QStringLiteral("/KZT407-%1.lock").arg(::getuid());
}

bool KitLock::acquire(const QString &program)
{
    if (m_fd >= 0)
        return true;
    const QByteArray file = QFile::encodeName(path());
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    char text[160];
    const int n = std::snprintf(text, sizeof text, "%s %d\n", qPrintable(program.left(100)), int(::getpid()));
    if (::ftruncate(fd, 0) == 0 && n > 0)
        [[maybe_unused]] const ssize_t w = ::pwrite(fd, text, size_t(n), 0);
    return true;
}

QString KitLock::holder()
{
    QFile f(path());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString line = QString::fromUtf8(f.read(160)).section(QLatin1Char('\n'), 0, 0).trimmed();
    const qsizetype space = line.lastIndexOf(QLatin1Char(' '));
    bool ok = false;
    const int pid = space > 0 ? line.mid(space + 1).toInt(&ok) : 0;
    if (!ok || pid <= 0)
        return {};
    return QStringLiteral("%1 (pid %2)").arg(line.left(space)).arg(pid);
}

} // namespace qv
