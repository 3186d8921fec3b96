#include "platform/kit_lock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qv {

namespace {

const char kUserLockName[] = "/KZT407.lock";
// The kit is reached through one network namespace (its Wi-Fi device and the
// discovery port belong to one): copies in other namespaces never meet it.
QString machineLockName()
{
    struct stat st;
    if (::stat("/proc/self/ns/net", &st) == 0)
        return QStringLiteral("/quorvane-KZT407-net%1.lock").arg(qulonglong(st.st_ino));
    return QStringLiteral("/quorvane-KZT407.lock");
}

// A folder every user may create files in and no one may delete another's from.
bool isSharedStickyFolder(const QByteArray &dir)
{
    struct stat st;
    return ::stat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)
        && (st.st_mode & 0777) == 0777;
}

// Opens the machine's lock file, made if it is not there yet. A file made by another
// user is opened for reading only (enough to lock it); it must be a plain file.
int openMachineLock(const QByteArray &file)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(file.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0 && errno == EEXIST)
                continue;  // another copy made it meanwhile
            if (fd >= 0)
                ::fchmod(fd, 0644);  // whatever the umask: every user must be able to open it
        }
        if (fd < 0)
            return -1;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        return fd;
    }
    return -1;
}

// "quorvane-cli (pid 1234)" for the process holding a flock on `file`, from the
// kernel's list of locks; empty when none is found.
QString lockHolderFromKernel(const QString &file)
{
    struct stat st;
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return {};
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return {};
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": major and minor in hex.
    const QByteArray device = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' + QByteArray::number(qulonglong(st.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 6 || f.at(1) != "FLOCK" || f.at(3) != "WRITE" || f.at(5) != device)
            continue;
        bool ok = false;
        const int pid = f.at(4).toInt(&ok);
        if (!ok || pid <= 0)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        QString name = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
        if (name.isEmpty())
            name = QStringLiteral("another copy of the tool");
        return QStringLiteral("%1 (pid %2)").arg(name.left(100)).arg(pid);
    }
    return {};
}

} // namespace

KitLock::~KitLock()
{
    if (m_machineFd >= 0)
        ::close(m_machineFd);
    if (m_fd >= 0)
        ::close(m_fd);
}

QString KitLock::userFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QString::fromLocal8Bit(runtime);
    // The temp folder is shared by every user: the folder must be this user's alone,
    // or someone else could have made the lock or the socket first.
    const QString folder = QDir::tempPath() + QStringLiteral("/quorvane-%1").arg(::getuid());
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st;
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 0077) != 0)
        return {};
    return folder;
}

QString KitLock::path()
{
    const QString folder = userFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1String(kUserLockName);
}

QString KitLock::machinePath()
{
    const QByteArray own = qgetenv("QUORVANE_LOCK_DIR");
    if (!own.isEmpty())
        return QString::fromLocal8Bit(own) + machineLockName();
    // The same folder for every user: /run/lock where every user may lock in it.
    for (const char *dir : {"/run/lock", "/var/lock"})
        if (isSharedStickyFolder(dir))
            return QLatin1String(dir) + machineLockName();
    return QDir::tempPath() + machineLockName();
}

bool KitLock::acquire(const QString &program)
{
    if (m_fd >= 0)
        return true;
    m_problem.clear();
    const QString own = path();
    if (own.isEmpty()) {
        m_problem = QStringLiteral("no folder of this user's own for the kit lock (XDG_RUNTIME_DIR is not set, and "
                                   "%1 is not a folder of this user's alone)")
                        .arg(QDir::tempPath() + QStringLiteral("/quorvane-%1").arg(::getuid()));
        return false;
    }
    const int fd = ::open(QFile::encodeName(own).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_problem = QStringLiteral("cannot open %1: %2").arg(own, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    const QString machine = machinePath();
    const int machineFd = openMachineLock(QFile::encodeName(machine));
    if (machineFd < 0) {
        m_problem = QStringLiteral("cannot open %1: %2").arg(machine, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return false;
    }
    if (::flock(machineFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(machineFd);
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_machineFd = machineFd;
    char text[160];
    const int n = std::snprintf(text, sizeof text, "%s %d\n", qPrintable(program.left(100)), int(::getpid()));
    if (::ftruncate(fd, 0) == 0 && n > 0)
        [[maybe_unused]] const ssize_t w = ::pwrite(fd, text, size_t(n), 0);
    return true;
}

QString KitLock::holder()
{
    // The user's own file says it best; a copy of another session or user is known
    // only to the kernel.
    QFile f(path());
    if (!path().isEmpty() && f.open(QIODevice::ReadOnly)) {
        const QString line = QString::fromUtf8(f.read(160)).section(QLatin1Char('\n'), 0, 0).trimmed();
        const qsizetype space = line.lastIndexOf(QLatin1Char(' '));
        bool ok = false;
        const int pid = space > 0 ? line.mid(space + 1).toInt(&ok) : 0;
        if (ok && pid > 0 && !lockHolderFromKernel(f.fileName()).isEmpty())
            return QStringLiteral("%1 (pid %2)").arg(line.left(space)).arg(pid);
    }
    return lockHolderFromKernel(machinePath());
}

} // namespace qv
