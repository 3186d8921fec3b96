/*
 * Carries stop signals out of signal context through a pipe: onStopSignal() writes the number as
 * one byte, and a socket notifier reads it on the event loop and calls the handler, where ordinary
 * code may run. The write end sits in a global because a signal handler is given no object.
 */
#include "platform/stop_signals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace qv {

namespace {

std::atomic<int> g_writeEnd{-1};

extern "C" void onStopSignal(int signal)
{
    // write() may change errno under the code that was interrupted, so it is put back.
    const int saved = errno;
    const char byte = char(signal);
    const int fd = g_writeEnd.load();
    if (fd >= 0)
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    errno = saved;
}

} // namespace

StopSignals::StopSignals(QObject *context, std::initializer_list<int> stopSignals, Handler handler)
{
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // The pipe and its notifier are ready before any sigaction(), so the first signal already has
    // somewhere to go.
    g_writeEnd = m_pipe[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    const int readEnd = m_pipe[0];
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, context, [readEnd, handler] {
        char byte = 0;
        // The read end is non-blocking, so the loop takes all waiting signals and stops when the
        // pipe is empty.
        while (::read(readEnd, &byte, 1) == 1)
            handler(int(byte));
    });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : stopSignals) {
        struct sigaction old {};
        if (::sigaction(signal, &action, &old) == 0)
            m_old.emplace_back(signal, old);
    }
}

StopSignals::~StopSignals()
{
    // The earlier handlers come back before the pipe is withdrawn and closed.
    for (const auto &[signal, old] : m_old)
        ::sigaction(signal, &old, nullptr);
    g_writeEnd = -1;
    m_notifier.reset();
    for (int &fd : m_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace qv
