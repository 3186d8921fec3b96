#pragma once
// Signals that ask the program to end (SIGINT, SIGTERM, SIGHUP…) turned into calls on
// the event loop: the handler writes the signal's number down a pipe, and a socket
// notifier reads it on the thread of `context`, so that the program ends in order.
// One object at a time; the signals' earlier handlers come back when it goes.
#include <QObject>

#include <csignal>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace qv {

class StopSignals {
public:
    using Handler = std::function<void(int signal)>;
    StopSignals(QObject *context, std::initializer_list<int> stopSignals, Handler handler);
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // False when the pipe could not be made (the signals keep their handlers).
    bool installed() const { return !m_old.empty(); }

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<std::pair<int, struct sigaction>> m_old;
    int m_pipe[2] = {-1, -1};
};

} // namespace qv
