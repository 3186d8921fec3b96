#include "platform/support_log.h"

#include "platform/settings.h"
#include "platform/trace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <atomic>
#include <deque>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::supportlog {

namespace {

constexpr const char *kTraceCategory = "quorvane.trace";
const QString kMask = QStringLiteral("********");

struct State {
    std::mutex mutex;
    QString path;
    QByteArray pathBytes;
    Options options;
    int fd = -1;
    dev_t fdDevice = 0;  // the file fd writes to, to tell whether the name still names it
    ino_t fdInode = 0;
    qint64 nameCheckedMs = -1;  // when the name was last compared with the file (monotonic)
    int lockFd = -1;  // flock()ed around a rotation, so that two copies rotate in turn
    QStringList secrets;
    std::deque<QByteArray> recentPasses;  // repeating lines, each with its time stamp
    QtMessageHandler previousHandler = nullptr;
    QLoggingCategory::CategoryFilter previousFilter = nullptr;
    bool active = false;
};

State &state()
{
    static State s;
    return s;
}

// Whether the logging rules ask for the trace on the console; the category itself
// is always on while the log runs, so that the file gets every line.
std::atomic<bool> g_consoleByRules{false};
std::atomic<bool> g_consoleByOption{false};

void categoryFilter(QLoggingCategory *category)
{
    if (State &s = state(); s.previousFilter)
        s.previousFilter(category);
    if (std::strcmp(category->categoryName(), kTraceCategory) == 0) {
        g_consoleByRules = category->isDebugEnabled();
        category->setEnabled(QtDebugMsg, true);
    }
}

QByteArray numbered(const QByteArray &path, int n)
{
    return n == 0 ? path : path + '.' + QByteArray::number(n);
}

// Called with the mutex held (and the file lock, when it rotates).
void openFile(State &s)
{
    if (s.fd >= 0)
        ::close(s.fd);
    s.fd = ::open(s.pathBytes.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    struct stat mine {};
    if (s.fd >= 0 && ::fstat(s.fd, &mine) == 0) {
        s.fdDevice = mine.st_dev;
        s.fdInode = mine.st_ino;
    }
}

qint64 coarseNowMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Another copy may have rotated the file under this one: write to the file that now
// has the name. Looked at once a second at most (a rotation by this copy reopens at
// once): a line that meets another copy's rotation lands whole in the file just
// rotated, and the lines after it, within a second, in the new one.
void reopenIfMoved(State &s, bool now = false)
{
    const qint64 ms = coarseNowMs();
    if (!now && s.fd >= 0 && s.nameCheckedMs >= 0 && ms - s.nameCheckedMs < 1000)
        return;
    s.nameCheckedMs = ms;
    struct stat named {};
    if (s.fd < 0 || ::stat(s.pathBytes.constData(), &named) != 0 || named.st_ino != s.fdInode
        || named.st_dev != s.fdDevice)
        openFile(s);
}

void rotate(State &s)
{
    if (s.options.keptFiles <= 0) {
        if (s.fd >= 0 && ::ftruncate(s.fd, 0) != 0)
            openFile(s);
        return;
    }
    ::unlink(numbered(s.pathBytes, s.options.keptFiles).constData());
    for (int n = s.options.keptFiles - 1; n >= 0; --n)
        ::rename(numbered(s.pathBytes, n).constData(), numbered(s.pathBytes, n + 1).constData());
    openFile(s);
}

// The local time now as "yyyy-MM-ddTHH:mm:ss.zzz" (ISO 8601 with milliseconds, no
// offset), read without looking the time zone up again for every line.
QByteArray localTimestamp()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                now.tv_nsec / 1000000);
    return QByteArray(text, n);
}

QByteArray stampedLine(const QString &text)
{
    QByteArray line = localTimestamp();
    line += ' ';
    line += text.toUtf8();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    line += '\n';
    return line;
}

void appendLine(State &s, const QByteArray &line);

void writeToFile(const QString &text)
{
    State &s = state();
    const QByteArray line = stampedLine(text);
    std::lock_guard<std::mutex> guard(s.mutex);
    if (!s.active)
        return;
    appendLine(s, line);
}

// A repeating line waits in memory.
void keepRecent(const QString &text)
{
    State &s = state();
    const QByteArray line = stampedLine(text);
    std::lock_guard<std::mutex> guard(s.mutex);
    if (!s.active)
        return;
    s.recentPasses.push_back(line);
    while (s.recentPasses.size() > size_t(kRecentPassLines))
        s.recentPasses.pop_front();
}

// Called with the mutex held.
void appendLine(State &s, const QByteArray &line)
{
    reopenIfMoved(s);
    struct stat st {};
    if (s.fd >= 0 && ::fstat(s.fd, &st) == 0 && st.st_size > 0 && st.st_size + line.size() > s.options.maxBytes) {
        // Only a rotation takes the file lock, so that two copies rotate in turn: the
        // one that gets it second finds the file rotated already.
        if (s.lockFd >= 0)
            ::flock(s.lockFd, LOCK_EX);
        reopenIfMoved(s, true);
        if (s.fd >= 0 && ::fstat(s.fd, &st) == 0 && st.st_size > 0 && st.st_size + line.size() > s.options.maxBytes)
            rotate(s);
        if (s.lockFd >= 0)
            ::flock(s.lockFd, LOCK_UN);
    }
    // The file is opened for appending: each line lands whole at its end, another
    // copy's lines before or after it, without a lock (a line that meets another
    // copy's rotation lands whole in the file just rotated).
    if (s.fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(s.fd, line.constData(), size_t(line.size()));
    }
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "?";
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const bool isTrace = context.category && std::strcmp(context.category, kTraceCategory) == 0;
    const QString text = masked(message);
    if (isTrace && traceLineRepeats())
        keepRecent(text);
    else if (isTrace)
        writeToFile(text);
    else if (type != QtDebugMsg && type != QtInfoMsg)
        writeToFile(QStringLiteral("%1 %2: %3")
                        .arg(QLatin1String(levelName(type)),
                             QLatin1String(context.category ? context.category : "default"), text));

    if (isTrace && !g_consoleByRules && !g_consoleByOption)
        return;
    if (const QtMessageHandler previous = state().previousHandler)
        previous(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(text));
}

} // namespace

QString directory()
{
    QString base = QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME"));
    // Only an absolute path counts (as the base directory rules say).
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/quorvane"));
}

QString filePath(const QString &program)
{
    return directory() + QLatin1Char('/') + program + QStringLiteral(".log");
}

QString start(const QString &program, const Options &options)
{
    State &s = state();
    addSecret(settings::kitPassPhrase());
    const QString dir = directory();
    const QByteArray dirBytes = QFile::encodeName(dir);
    if (!QDir().mkpath(dir))
        return {};
    ::chmod(dirBytes.constData(), 0700);
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        s.options = options;
        s.path = filePath(program);
        s.pathBytes = QFile::encodeName(s.path);
        const QByteArray lockPath = dirBytes + "/." + QFile::encodeName(program) + ".log.lock";
        if (s.lockFd < 0)
            s.lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        openFile(s);
        if (s.fd < 0)
            return {};
        if (!s.active) {
            s.previousHandler = qInstallMessageHandler(handler);
            s.active = true;
        }
    }
    g_consoleByOption = options.consoleTrace;
    s.previousFilter = QLoggingCategory::installFilter(categoryFilter);
    writeToFile(QStringLiteral("%1 %2 started (process %3)")
                    .arg(program, QCoreApplication::applicationVersion())
                    .arg(QCoreApplication::applicationPid()));
    return s.path;
}

void stop()
{
    State &s = state();
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        if (!s.active)
            return;
        s.active = false;
        qInstallMessageHandler(s.previousHandler);
        if (s.fd >= 0)
            ::close(s.fd);
        if (s.lockFd >= 0)
            ::close(s.lockFd);
        s.fd = s.lockFd = -1;
    }
    QLoggingCategory::installFilter(s.previousFilter);
    s.previousFilter = nullptr;
    g_consoleByOption = false;
}

void writeRecentPasses(const QString &why)
{
    const QString reason = masked(why);
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (!s.active || s.recentPasses.empty())
        return;
    const std::deque<QByteArray> lines = std::move(s.recentPasses);
    s.recentPasses.clear();
    appendLine(s, stampedLine(QStringLiteral("---- the last %1 lines of the discovery passes, written out because: %2")
                                  .arg(lines.size())
                                  .arg(reason)));
    for (const QByteArray &line : lines)
        appendLine(s, line);
    appendLine(s, stampedLine(QStringLiteral("---- end of the discovery passes' lines")));
}

void addSecret(const QString &secret)
{
    if (secret.isEmpty())
        return;
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (!s.secrets.contains(secret))
        s.secrets << secret;
}

QString masked(const QString &line)
{
    static const QRegularExpression keyMaterial(QStringLiteral("(<keyMaterial>)(.*?)(</keyMaterial>)"),
                                                QRegularExpression::CaseInsensitiveOption
                                                    | QRegularExpression::DotMatchesEverythingOption);
    QString out = line;
    if (out.contains(QLatin1String("keyMaterial"), Qt::CaseInsensitive))
        out.replace(keyMaterial, QStringLiteral("\\1") + kMask + QStringLiteral("\\3"));
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    for (const QString &secret : std::as_const(s.secrets))
        out.replace(secret, kMask);
    return out;
}

} // namespace qv::supportlog
