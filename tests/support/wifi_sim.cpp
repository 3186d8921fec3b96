/*
 * Starts the Python simulator and waits for a line reading "ready" on its standard output; the
 * destructor ends it. It starts only where the system bus address equals the session bus address,
 * a state a program can reach by running itself again through dbus-run-session.
 */
#include "support/wifi_sim.h"

#include <QElapsedTimer>

#include <unistd.h>

#include <cstdio>
#include <vector>

namespace qv::test {

WifiSim::WifiSim(const QStringList &args)
{
    if (!onPrivateBus())
        return;
    m_proc.setProgram(QStringLiteral("/usr/bin/python3"));
    m_proc.setArguments(QStringList{QStringLiteral(QV_SIM_WIFI)} + args);
    m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_proc.start();
    if (!m_proc.waitForStarted())
        return;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && m_proc.state() == QProcess::Running) {
        // Buffered lines are checked first, because waitForReadyRead waits for new data and would
        // not report them.
        if (m_proc.canReadLine() || m_proc.waitForReadyRead(200)) {
            while (m_proc.canReadLine())
                if (m_proc.readLine().trimmed() == "ready")
                    m_ready = true;
            if (m_ready)
                return;
        }
    }
}

WifiSim::~WifiSim()
{
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.terminate();
        // Ten seconds to end by itself after the polite request, then it is killed.
        if (!m_proc.waitForFinished(10000))
            m_proc.kill();
    }
}

int WifiSim::runOnPrivateBus(int argc, char **argv)
{
    // The shell expands the session address only after dbus-run-session has set it. The last "sh"
    // becomes $0, so the program and its arguments arrive unchanged as "$@".
    std::vector<char *> args{const_cast<char *>("dbus-run-session"), const_cast<char *>("--"),
                             const_cast<char *>("sh"), const_cast<char *>("-c"),
                             const_cast<char *>("DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS exec \"$@\""),
                             const_cast<char *>("sh")};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("dbus-run-session", args.data());
    std::perror("dbus-run-session");
    return 1;
}

bool WifiSim::onPrivateBus()
{
    const QByteArray system = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The check for empty is needed because two unset variables would compare equal.
    return !system.isEmpty() && system == qgetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace qv::test
