/*
 * Starts the Wi-Fi simulation with two log files in a temporary folder and answers later questions
 * by reading those files again, so each result holds what has been logged up to that call.
 */
#include "support/kit_wifi_sim.h"

#include "support/sim_process.h"

namespace qv::test {

// m_dir is declared before m_wifi, so the folder exists when these paths are built and outlives
// the simulation that writes into it.
KitWifiSim::KitWifiSim(const QStringList &unitArgs, const QStringList &wifiArgs)
    : m_wifi(QStringList{QStringLiteral("--kit"), QStringLiteral("JQZ-5A21"), QStringLiteral("--unit-sim"),
                         QStringLiteral(QV_UNIT_SIM), QStringLiteral("--unit-sim-args"), unitArgs.join(QLatin1Char(' ')),
                         QStringLiteral("--unit-log"), m_dir.filePath(QStringLiteral("units.jsonl")),
                         QStringLiteral("--events"), m_dir.filePath(QStringLiteral("network.jsonl"))}
             + wifiArgs)
{
}

QList<QJsonObject> KitWifiSim::unitEvents(const QString &name) const
{
    return SimProcess::events(m_dir.filePath(QStringLiteral("units.jsonl")), name);
}

QStringList KitWifiSim::network() const
{
    QStringList out;
    for (const QJsonObject &o : SimProcess::records(m_dir.filePath(QStringLiteral("network.jsonl"))))
        out << o.value(QLatin1String("event")).toString() + QLatin1Char(' ') + o.value(QLatin1String("ssid")).toString();
    return out;
}

} // namespace qv::test
