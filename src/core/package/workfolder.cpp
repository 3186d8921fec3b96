#include "core/package/workfolder.h"

#include "platform/resources.h"
#include "platform/trace.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv {

namespace {

QMutex g_workFolderMutex;
QString g_workFolder;

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { if (fd >= 0) ::close(fd); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// Empties the directory open as `dirFd` (the descriptor is taken over). Entries are
// looked at without following links; sub-directories are opened relative to their
// parent with O_NOFOLLOW, so a link swapped in meanwhile is not entered either.
void clearDirectory(int dirFd)
{
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (dirent *e = ::readdir(dir)) {
        const char *name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        struct stat st;
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                clearDirectory(sub);
            ::unlinkat(dirFd, name, AT_REMOVEDIR);
        } else {
            ::unlinkat(dirFd, name, 0);
        }
    }
    ::closedir(dir);  // closes dirFd too
}

// Creates the folder and, as for any per-user data folder, missing folders above it
// (a fresh account may have no ~/.local/share yet), private to the user.
bool makeFolder(QByteArray dir)
{
    while (dir.size() > 1 && dir.endsWith('/'))
        dir.chop(1);
    struct stat st;
    if (::stat(dir.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const qsizetype slash = dir.lastIndexOf('/');
    if (slash > 0 && !makeFolder(dir.left(slash)))
        return false;
    return ::mkdir(dir.constData(), 0700) == 0 || errno == EEXIST;
}

} // namespace

QString GetWorkFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !base.startsWith(QLatin1Char('/'))) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            return {};
        base = home + QLatin1String("/.local/share");
    }
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1String("/QXR05/");
}

void setWorkFolder(const QString &path)
{
    QMutexLocker lock(&g_workFolderMutex);
    g_workFolder = path;
}

QString WorkFolder()
{
    QMutexLocker lock(&g_workFolderMutex);
    return g_workFolder;
}

QString packageIniPath()
{
    const QString folder = WorkFolder();
    return folder.isEmpty() ? QString() : folder + kPackageIniName;
}

void ClearFolder(const QString &path)
{
    if (path.isEmpty())
        return;
    QByteArray p = QFile::encodeName(path);
    // A trailing separator would make the kernel follow a link named by the path.
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const int fd = ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        trace("ClearFolder: cannot open %s (%d)\n", p.constData(), errno);
        return;
    }
    clearDirectory(fd);
}

bool ExtractPackageIni()
{
    const QString folder = WorkFolder();
    if (folder.isEmpty())
        return false;
    const QByteArray file = QFile::encodeName(folder + kPackageIniName);
    struct stat st;
    if (::lstat(file.constData(), &st) == 0)
        return true;

    const QByteArray ini = loadResource("BIN_FILE", kBuiltInPackageIniId);
    if (ini.isEmpty())
        return false;

    if (!makeFolder(QFile::encodeName(folder)))
        return false;

    Fd fd(::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.fd < 0)
        return false;
    qsizetype done = 0;
    while (done < ini.size()) {
        const ssize_t n = ::write(fd.fd, ini.constData() + done, size_t(ini.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const bool closed = ::close(fd.fd) == 0;
    fd.fd = -1;
    if (done != ini.size() || !closed) {
        // A cut-off description must not pass for the built-in one.
        ::unlink(file.constData());
        trace("ExtractPackageIni: writing %s failed\n", file.constData());
        return false;
    }
    return true;
}

StagingLock::StagingLock(const QString &stagingFolder)
{
    if (stagingFolder.isEmpty())
        return;
    const int fd = ::open(QFile::encodeName(stagingFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    // A start that took the folder for a stale one between its making and this lock
    // has removed it: it is no folder to stage in.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

StagingLock::~StagingLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int RemoveStaleStaging(const QString &folder)
{
    if (folder.isEmpty())
        return 0;
    QByteArray p = QFile::encodeName(folder);
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const int dirFd = ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    const QByteArray prefix = QFile::encodeName(kStagingPrefix);
    int removed = 0;
    while (dirent *e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, prefix.constData(), size_t(prefix.size())) != 0)
            continue;
        // Only folders are staging folders; a file or a link of that name stays.
        const int sub = ::openat(dirFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            continue;
        if (::flock(sub, LOCK_EX | LOCK_NB) != 0) {
            trace("RemoveStaleStaging: %s is in use\n", e->d_name);
            ::close(sub);
            continue;
        }
        // Emptied through a descriptor of its own; `sub` keeps the lock meanwhile.
        const int inner = ::dup(sub);
        if (inner >= 0)
            clearDirectory(inner);
        if (::unlinkat(dirFd, e->d_name, AT_REMOVEDIR) == 0) {
            ++removed;
            trace("RemoveStaleStaging: removed %s\n", e->d_name);
        }
        ::close(sub);
    }
    ::closedir(dir);
    return removed;
}

} // namespace qv
