#pragma once
// Runs scripts/sim-wifi.py, the simulated NetworkManager, for a test or a benchmark.
// Only on a private bus that stands in for the system bus (private-bus.sh).
#include <QProcess>
#include <QStringList>

namespace qv::test {

class WifiSim {
public:
    // Starts it with `args` and waits until it answers with its networks.
    explicit WifiSim(const QStringList &args = {});
    ~WifiSim();
    bool ready() const { return m_ready; }
    // True when DBUS_SYSTEM_BUS_ADDRESS is a private bus (the session bus of a
    // dbus-run-session), never the machine's own system bus.
    static bool onPrivateBus();
    // Runs the program again (argv) on a private bus that also stands in for the system
    // bus (dbus-run-session); returns only when that cannot be done, with 1.
    static int runOnPrivateBus(int argc, char **argv);

private:
    QProcess m_proc;
    bool m_ready = false;
};

} // namespace qv::test
