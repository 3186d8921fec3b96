// The idle figure: the CPU time the tool's window takes while left alone on its device
// page with a simulated kit of two units listed and connected (discovery's passes, the
// connections, the timers), beside the bare window painting one picture left alone as
// long. Each a fresh process on a virtual X server, alternated (A B A B).
//   bench_idle [--seconds S] [--pairs N]   (in a private network namespace)
#include "common/paired.h"
#include "common/xvfb.h"
#include "support/sim_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

struct IdleRun {
    double cpuMs = -1;
    int units = -1;
    QString size;
};

IdleRun run(const QString &program, const QStringList &args, const QProcessEnvironment &env, int seconds)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished((seconds + 60) * 1000)) {
        p.kill();
        p.waitForFinished();
    }
    IdleRun r;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QString text = QString::fromLatin1(line).trimmed();
        if (text.startsWith(QLatin1String("IDLE ")))
            r.cpuMs = text.split(QLatin1Char(' ')).value(1).toDouble();
        else if (text.startsWith(QLatin1String("UNITS ")))
            r.units = text.mid(6).toInt();
        else if (text.startsWith(QLatin1String("SIZE ")))
            r.size = text.mid(5);
    }
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 60, pairs = 2;
    const QStringList args = app.arguments();
    if (const int i = args.indexOf("--seconds"); i >= 0 && i + 1 < args.size())
        seconds = std::max(1, args.at(i + 1).toInt());
    if (const int i = args.indexOf("--pairs"); i >= 0 && i + 1 < args.size())
        pairs = std::max(1, args.at(i + 1).toInt());

    QTemporaryDir home;
    QDir().mkpath(home.path() + QStringLiteral("/run"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    // Nothing may leave the machine: the update server stays on loopback.
    env.insert(QStringLiteral("QUORVANE_UPDATE_HOST"), QStringLiteral("127.0.0.1:9"));
    env.insert(QStringLiteral("QUORVANE_PROBE_URL"), QStringLiteral("http://127.0.0.1:9/"));
    const bench::Xvfb xvfb;
    xvfb.applyTo(env);

    qv::test::SimProcess kit({"--units", "2"});
    if (!kit.ready()) {
        std::fprintf(stderr, "the simulated kit did not start\n");
        return 1;
    }
    const QString idle = QString::number(seconds);
    QStringList bareArgs{"800", "600", "--idle", idle};
    int units = -1;
    const bench::Pairs p = bench::alternate(pairs, [&] {
        const IdleRun r = run(QStringLiteral(QV_STARTUP_TOOL), {"--idle", idle}, env, seconds);
        units = r.units;
        if (!r.size.isEmpty())
            bareArgs = r.size.split(QLatin1Char(' ')) + QStringList{"--idle", idle};
        return r.cpuMs;
    }, [&] { return run(QStringLiteral(QV_STARTUP_BARE), bareArgs, env, seconds).cpuMs; });
    std::printf("idle for %d s on %s; the tool's device page listed %d units\n", seconds, qPrintable(xvfb.where()), units);
    // The reference takes next to nothing: its figure stands beside the tool's, no ratio.
    bench::row(QStringLiteral("idle CPU over %1 s, device page with 2 units (ms)").arg(seconds).toStdString(),
               bench::fmt("%.1f", bench::median(p.tool)), bench::fmt("%.1f", bench::median(p.reference)), "-");
    return 0;
}
