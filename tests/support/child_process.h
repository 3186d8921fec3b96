#pragma once
// A helper program run by a test (the simulated kit, the stand-in update server),
// started with posix_spawn: unlike a fork from a process that already runs threads,
// it is safe under the thread sanitizer. Its stderr stays the test's; its stdout can
// be read line by line.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace qv::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // ends it (SIGTERM, then SIGKILL) if still running
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts program with args; captureStdout: its stdout goes to a pipe for
    // readLine(), otherwise it is the test's. False when it could not be started.
    bool start(const QString &program, const QStringList &args, bool captureStdout = false);
    // The next line of its stdout (without the line end); empty on timeout or end.
    QByteArray readLine(int timeoutMs);
    bool running();
    // SIGTERM and a wait of up to timeoutMs, then SIGKILL. True when it exited by
    // itself with status 0.
    bool stop(int timeoutMs = 5000);
    // SIGKILL and wait.
    void kill();

private:
    bool reap(int timeoutMs);

    pid_t m_pid = -1;
    int m_out = -1;
    QByteArray m_buffer;
    bool m_exited = false;
    int m_status = 0;
};

} // namespace qv::test
