#include "gui/app/single_instance.h"

#include "platform/kit_lock.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace qv {

namespace {

const QByteArray kRaiseRequest = "raise\n";
const QByteArray kRaisedReply = "raised\n";
constexpr int kRequestWaitMs = 2000;
constexpr qsizetype kLongestRequest = 64;

// Beside the lock, in the user's own folder; empty when there is none.
QString pathNextToLock(const char *suffix)
{
    const QString folder = KitLock::userFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/KZT407") + QLatin1String(suffix);
}

// A non-blocking local stream socket, and the running copy's address in `address`;
// -1 when there is no socket or the path is too long for an address.
int socketFor(const QString &path, sockaddr_un *address)
{
    const QByteArray bytes = QFile::encodeName(path);
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    if (bytes.isEmpty() || size_t(bytes.size()) >= sizeof(address->sun_path))
        return -1;
    std::memcpy(address->sun_path, bytes.constData(), size_t(bytes.size()));
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// Only a process of this user may ask, and only a copy of this user's is believed;
// the folder and the file's mode say the same, the kernel's word on the peer makes
// sure of it.
bool peerIsThisUser(int fd)
{
    ucred cred{};
    socklen_t len = sizeof(cred);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

qint64 nowMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, qint64 deadline)
{
    for (;;) {
        const qint64 left = deadline - nowMs();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(left));
        if (n > 0)
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// One asking copy's connection: a line of at most a few bytes within the wait;
// anything else is dropped.
class Peer : public QObject {
public:
    Peer(int fd, SingleInstance *owner) : QObject(owner), m_fd(fd), m_notifier(fd, QSocketNotifier::Read, this)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this, owner] { read(owner); });
        QTimer::singleShot(kRequestWaitMs, this, &QObject::deleteLater);
    }
    ~Peer() override { ::close(m_fd); }

private:
    void read(SingleInstance *owner)
    {
        char buf[kLongestRequest];
        const ssize_t n = ::recv(m_fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            finish();
            return;
        }
        m_line.append(buf, n);
        const qsizetype end = m_line.indexOf('\n');
        if (end < 0) {
            if (m_line.size() > kLongestRequest)
                finish();
            return;
        }
        if (m_line.left(end + 1) == kRaiseRequest) {
            owner->raiseRequested();
            [[maybe_unused]] const ssize_t sent =
                ::send(m_fd, kRaisedReply.constData(), size_t(kRaisedReply.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        finish();
    }

    void finish()
    {
        m_notifier.setEnabled(false);
        deleteLater();
    }

    int m_fd;
    QSocketNotifier m_notifier;
    QByteArray m_line;
};

} // namespace

SingleInstance::~SingleInstance()
{
    if (m_listener >= 0) {
        // The socket file goes while the lock is still held.
        delete m_notifier;
        ::close(m_listener);
        ::unlink(QFile::encodeName(socketPath()).constData());
    }
}

QString SingleInstance::lockPath()
{
    return KitLock::path();
}

QString SingleInstance::socketPath()
{
    return pathNextToLock(".sock");
}

bool SingleInstance::acquire()
{
    return m_lock.acquire(QStringLiteral("quorvane"));
}

bool SingleInstance::listen()
{
    if (!m_lock.held())
        return false;
    if (m_listener >= 0)
        return true;
    sockaddr_un address;
    const int fd = socketFor(socketPath(), &address);
    if (fd < 0)
        return false;
    // Holding the lock means no other copy serves this socket: a file there is stale.
    ::unlink(address.sun_path);
    // For this user alone. Before the mode is set, no one else can be answered either:
    // every peer's credentials are checked.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
        || ::chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    m_listener = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SingleInstance::serve);
    return true;
}

void SingleInstance::serve()
{
    for (;;) {
        const int peer = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (peer < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        if (!peerIsThisUser(peer)) {
            ::close(peer);
            continue;
        }
        new Peer(peer, this);
    }
}

bool SingleInstance::askRunningCopyToRaise(int timeoutMs)
{
    sockaddr_un address;
    const int fd = socketFor(socketPath(), &address);
    if (fd < 0)
        return false;
    const qint64 deadline = nowMs() + timeoutMs;
    bool ok = false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0 || errno == EINPROGRESS
        || errno == EAGAIN) {
        int err = 0;
        socklen_t len = sizeof(err);
        ok = waitFor(fd, POLLOUT, deadline) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0
            && peerIsThisUser(fd)
            && ::send(fd, kRaiseRequest.constData(), size_t(kRaiseRequest.size()), MSG_NOSIGNAL)
                == ssize_t(kRaiseRequest.size());
    }
    QByteArray reply;
    while (ok && !reply.contains('\n') && reply.size() <= kLongestRequest) {
        char buf[kLongestRequest];
        if (!waitFor(fd, POLLIN, deadline)) {
            ok = false;
            break;
        }
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            ok = false;
        else
            reply.append(buf, n);
    }
    ::close(fd);
    return ok && reply.left(reply.indexOf('\n') + 1) == kRaisedReply;
}

} // namespace qv
