// Start-up and paint figures: the tool's window beside a bare Qt Widgets window of the
// same size that paints one picture, each started as a fresh process on a virtual X
// server (Xvfb), alternated (A B A B): exec -> first frame, the CPU time until that
// frame and until the window settled (its start-up work done), the peak resident
// memory until then and the resident memory of the idle window; the slowest first
// showing of a page, and the slowest paint of the tool's window once every page was
// shown, over the search animation and an upgrade's cell changes.
//   bench_startup [--pairs N]   (in a private network namespace)
#include "common/paired.h"
#include "common/xvfb.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

struct ChildRun {
    double frameMs = -1;
    double cpuMs = -1;   // CPU time until the first frame
    double rssMiB = -1;  // the idle window's resident memory
    double settledCpuMs = -1;  // CPU time until the window settled (its start-up work done)
    double peakMiB = -1;       // peak resident memory until then
    double settledAfterMs = -1; // when it settled, after the first frame
    QStringList lines;
};

QProcessEnvironment environmentIn(const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
    // Nothing may leave the machine: the update server stays on loopback.
    env.insert(QStringLiteral("QUORVANE_UPDATE_HOST"), QStringLiteral("127.0.0.1:9"));
    env.insert(QStringLiteral("QUORVANE_PROBE_URL"), QStringLiteral("http://127.0.0.1:9/"));
    // The window's update check runs in the command line, as installed beside it.
    env.insert(QStringLiteral("QUORVANE_CLI"), QStringLiteral(QV_CLI));
    return env;
}

ChildRun run(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    const double t0 = bench::nowSeconds();
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    ChildRun r;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QString text = QString::fromLatin1(line).trimmed();
        if (text.startsWith(QLatin1String("FRAME "))) {
            const QStringList w = text.split(QLatin1Char(' '));
            r.frameMs = (w.value(1).toDouble() - t0) * 1000;
            r.cpuMs = w.value(3).toDouble() * 1000;
        } else if (text.startsWith(QLatin1String("SETTLED "))) {
            const QStringList w = text.split(QLatin1Char(' '));
            r.settledCpuMs = w.value(1).toDouble() * 1000;
            r.peakMiB = w.value(2).toDouble() / 1024;
            r.settledAfterMs = w.value(3).toDouble();
        } else if (text.startsWith(QLatin1String("RSS "))) {
            r.rssMiB = text.mid(4).toDouble() / 1024;
        } else if (!text.isEmpty())
            r.lines << text;
    }
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int pairs = 9;
    const QStringList args = app.arguments();
    if (const int i = args.indexOf("--pairs"); i >= 0 && i + 1 < args.size())
        pairs = std::max(1, args.at(i + 1).toInt());
    QTemporaryDir home;
    QDir().mkpath(home.path() + QStringLiteral("/run"));
    QProcessEnvironment env = environmentIn(home);
    const bench::Xvfb xvfb;
    xvfb.applyTo(env);

    // A first run of each, not counted: the files are in the page cache for both, and
    // the tool tells its window's size for the bare window.
    const ChildRun first = run(QStringLiteral(QV_STARTUP_TOOL), {}, env);
    QStringList size{QStringLiteral("800"), QStringLiteral("600")};
    for (const QString &l : first.lines)
        if (l.startsWith(QLatin1String("SIZE ")))
            size = l.mid(5).split(QLatin1Char(' '));
    run(QStringLiteral(QV_STARTUP_BARE), size, env);
    if (first.frameMs < 0) {
        std::fprintf(stderr, "the tool's window never showed a frame\n");
        return 1;
    }

    std::vector<double> paint, frame, showing, settledAfter, bareSettledAfter;
    bench::Pairs cpu, rss, settledCpu, peak;
    const bench::Pairs p = bench::alternate(pairs, [&] {
        const ChildRun r = run(QStringLiteral(QV_STARTUP_TOOL), {}, env);
        cpu.tool.push_back(r.cpuMs);
        rss.tool.push_back(r.rssMiB);
        settledCpu.tool.push_back(r.settledCpuMs);
        peak.tool.push_back(r.peakMiB);
        settledAfter.push_back(r.settledAfterMs);
        for (const QString &l : r.lines) {
            // "SHOWING max X ms (Class)"
            if (l.startsWith(QLatin1String("SHOWING "))) {
                showing.push_back(l.split(QLatin1Char(' ')).value(2).toDouble());
                std::printf("  tool run: %s\n", qPrintable(l));
            }
            // "PAINTS n max X ms (Class), slowest frame Y ms"
            if (!l.startsWith(QLatin1String("PAINTS ")))
                continue;
            const QStringList w = l.split(QLatin1Char(' '));
            paint.push_back(w.value(3).toDouble());
            frame.push_back(w.value(w.size() - 2).toDouble());
            std::printf("  tool run: %s\n", qPrintable(l));
        }
        return r.frameMs;
    }, [&] {
        const ChildRun r = run(QStringLiteral(QV_STARTUP_BARE), size, env);
        cpu.reference.push_back(r.cpuMs);
        rss.reference.push_back(r.rssMiB);
        settledCpu.reference.push_back(r.settledCpuMs);
        peak.reference.push_back(r.peakMiB);
        bareSettledAfter.push_back(r.settledAfterMs);
        return r.frameMs;
    });
    const std::string where = xvfb.where().toStdString();
    bench::row("start-up: exec -> first frame, " + where + " (ms)", p, "%.1f");
    bench::row("  CPU until the first frame (ms)", cpu, "%.1f");
    bench::row("  CPU until settled (ms)", settledCpu, "%.1f");
    bench::row("  settled, after the first frame (ms)", bench::fmt("%.0f", bench::median(settledAfter)),
               bench::fmt("%.0f", bench::median(bareSettledAfter)), "-");
    bench::row("peak resident memory, until settled (MiB)", peak, "%.1f");
    bench::row("resident memory, idle window (MiB)", rss, "%.1f");
    bench::row("first showing of a page, slowest (ms)", bench::fmt("%.2f", bench::median(showing)), "goal 16", "-");
    bench::row("paint once every page was shown, slowest (ms)", bench::fmt("%.2f", bench::median(paint)), "goal 5", "-");
    bench::row("frame once every page was shown, slowest (ms)", bench::fmt("%.2f", bench::median(frame)), "goal 5", "-");
    return 0;
}
