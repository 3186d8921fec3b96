// The units' reboot after an upgrade: the time from the resets to both units verified
// (`quorvane-cli upgrade --yes --json`, from its "resetsSent" line to its second
// "verified" line, as they arrive), paired A B A B:
//  - tool: the kit behind its own network (sim-wifi.py --kit --join), which drops while
//    the units reboot; the computer falls back to Home Office and the tool joins the
//    kit's network again;
//  - reference: the units on loopback, always reachable, whatever network is joined.
// Both with ./run's periods (reboot 3000 ms, burn 6000 ms).
//   bench_reboot [--pairs N]   (in a private network namespace; it starts its own bus)
#include "common/paired.h"
#include "support/kit_wifi_sim.h"
#include "support/sim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

#include <unistd.h>

namespace {

const QStringList kUnitArgs{"--units", "2", "--reboot-ms", "3000", "--burn-ms", "6000"};

QProcessEnvironment freshHome(const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *d : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        env.insert(QLatin1String(d), home.path() + QLatin1Char('/') + QLatin1String(d));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    return env;
}

int cli(const QTemporaryDir &home, const QStringList &args)
{
    QProcess p;
    p.setProcessEnvironment(freshHome(home));
    p.start(QStringLiteral(QV_CLI), args);
    p.waitForFinished(60000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Milliseconds from the resets to the second unit verified; -1 when the upgrade failed.
double resetsToVerified(const QTemporaryDir &home)
{
    QProcess p;
    p.setProcessEnvironment(freshHome(home));
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(QV_CLI), {"upgrade", "--yes", "--json"});
    QElapsedTimer t;
    t.start();
    qint64 resets = -1, verified = -1;
    int count = 0;
    while (t.elapsed() < 300000 && (p.state() != QProcess::NotRunning || p.canReadLine())) {
        if (!p.canReadLine())
            p.waitForReadyRead(100);
        while (p.canReadLine()) {
            const QString event = QJsonDocument::fromJson(p.readLine()).object().value("event").toString();
            if (event == QLatin1String("resetsSent"))
                resets = t.elapsed();
            else if (event == QLatin1String("verified") && ++count == 2)
                verified = t.elapsed();
        }
    }
    p.waitForFinished(5000);
    if (resets < 0 || verified < 0 || p.exitCode() != 0)
        return -1;
    return double(verified - resets);
}

double kitBehindItsNetwork()
{
    qv::test::KitWifiSim kit(kUnitArgs, {"--join", "JQZ-5A21"});
    QTemporaryDir home;
    if (!kit.ready())
        return -1;
    return resetsToVerified(home);
}

double unitsAlwaysReachable()
{
    qv::test::WifiSim wifi;
    qv::test::SimProcess units(kUnitArgs);
    QTemporaryDir home;
    if (!wifi.ready() || !units.ready() || cli(home, {"wifi-connect", "JQZ-5A21"}) != 0)
        return -1;
    return resetsToVerified(home);
}

} // namespace

int main(int argc, char **argv)
{
    if (!qv::test::WifiSim::onPrivateBus())
        return qv::test::WifiSim::runOnPrivateBus(argc, argv);
    QCoreApplication app(argc, argv);
    int pairs = 3;
    const QStringList a = app.arguments();
    if (const int i = a.indexOf("--pairs"); i >= 0 && i + 1 < a.size())
        pairs = std::max(1, a.at(i + 1).toInt());

    std::printf("resets to both units verified (ms): the kit's network dropping and regained vs. units always "
                "reachable (reference), reboot 3000 ms, %d pairs, A B A B\n",
                pairs);
    const bench::Pairs p = bench::alternate(pairs, kitBehindItsNetwork, unitsAlwaysReachable);
    for (size_t i = 0; i < p.tool.size(); ++i)
        std::printf("  pair %zu: %.0f ms   %.0f ms\n", i + 1, p.tool[i], p.reference[i]);
    if (std::count(p.tool.begin(), p.tool.end(), -1.0) || std::count(p.reference.begin(), p.reference.end(), -1.0)) {
        std::fprintf(stderr, "an upgrade failed\n");
        return 1;
    }
    bench::row("resets to both units verified, ms", p, "%.0f");
    return 0;
}
