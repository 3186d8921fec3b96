/*
 * Spawns a child process, reads its output through a pipe and collects its exit status. A positive
 * m_pid means a child not yet reaped: start() sets it and reap() clears it, and running(), stop()
 * and kill() all go through reap(), so the status is collected once and kept for later. Output
 * gathers in m_buffer, from which readLine() cuts lines.
 */
#include "child_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;

namespace qv::test {

ChildProcess::~ChildProcess()
{
    if (m_pid > 0)
        stop(2000);
    if (m_out >= 0)
        ::close(m_out);
}

bool ChildProcess::start(const QString &program, const QStringList &args, bool captureStdout)
{
    std::vector<QByteArray> argBytes;
    argBytes.push_back(QFile::encodeName(program));
    for (const QString &a : args)
        argBytes.push_back(a.toLocal8Bit());
    // These pointers lead into argBytes, which has to stay alive and unchanged until the spawn
    // call returns; the null pointer marks the end of the list.
    std::vector<char *> argv;
    for (QByteArray &a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureStdout) {
        // Close-on-exec keeps the original pipe ends out of the child; the copy made by dup2 lacks
        // the flag and stays open as its stdout.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return false;
        }
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    }
    const int rc = ::posix_spawn(&m_pid, argBytes.front().constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go, or read() would never report the end of output once the
    // child exits.
    if (captureStdout) {
        ::close(pipeFds[1]);
        m_out = pipeFds[0];
    }
    if (rc != 0) {
        m_pid = -1;
        return false;
    }
    m_exited = false;
    return true;
}

QByteArray ChildProcess::readLine(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The buffer is searched before the clock or pipe is consulted: if one read brings
        // "a\nb\n", the second call returns "b" without polling.
        const qsizetype nl = m_buffer.indexOf('\n');
        if (nl >= 0) {
            const QByteArray line = m_buffer.left(nl);
            m_buffer.remove(0, nl + 1);
            return line;
        }
        const qint64 left = timeoutMs - clock.elapsed();
        if (m_out < 0 || left <= 0)
            return {};
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return {};
        }
        m_buffer.append(buf, n);
    }
}

bool ChildProcess::reap(int timeoutMs)
{
    if (m_pid <= 0)
        return true;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        // An error such as ECHILD also ends the tracking, but leaves m_exited false, so stop()
        // cannot mistake it for a clean exit.
        if (r == m_pid || (r < 0 && errno != EINTR)) {
            m_status = status;
            m_exited = r == m_pid;
            m_pid = -1;
            return true;
        }
        if (clock.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(10);
    }
}

bool ChildProcess::running()
{
    // A single non-blocking check, which also reaps a finished child and saves its status for a
    // later stop().
    return m_pid > 0 && !reap(0);
}

bool ChildProcess::stop(int timeoutMs)
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        if (!reap(timeoutMs)) {
            kill();
            return false;
        }
    }
    // A child that dies of the SIGTERM itself has not exited in the WIFEXITED sense, so this gives
    // false; it must handle the signal and return 0.
    return m_exited && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0;
}

void ChildProcess::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    reap(5000);
    // reap() has just set this for the killed child; clearing it makes a later stop() return
    // false.
    m_exited = false;
}

} // namespace qv::test
