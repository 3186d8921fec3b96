// Discovery figures: how soon a unit is listed, and what idle discovery costs.
//   bench_discovery [--idle-seconds N]   (run inside a private network namespace)
#include "core/protocol/discovery.h"
#include "support/sim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <sys/resource.h>

#include <cstdio>

using namespace qv;

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long maxRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int idleSeconds = 60;
    const QStringList args = app.arguments();
    if (const int i = args.indexOf("--idle-seconds"); i >= 0 && i + 1 < args.size())
        idleSeconds = args.at(i + 1).toInt();

    // 1. Units already up: time from start to both rows listed (the first pass).
    {
        test::SimProcess kit({"--units", "2"});
        if (!kit.ready()) {
            std::fprintf(stderr, "simulator did not start\n");
            return 1;
        }
        DeviceTable table;
        Discovery discovery(&table);
        QElapsedTimer t;
        t.start();
        discovery.start();
        if (!QTest::qWaitFor([&] { return table.rows().count() == 2; }, 10000))
            std::printf("discovery: the 2 units were not listed within 10 s\n");
        std::printf("discovery: units up before start -> 2 rows listed in %lld ms\n", t.elapsed());
        discovery.stop();
    }

    // 2. Unit comes up while the tool searches: bounded by the 5 s search period.
    {
        DeviceTable table;
        Discovery discovery(&table);
        discovery.start();
        QTest::qWait(1000);
        QElapsedTimer t;
        t.start();
        test::SimProcess kit({"--units", "1"});
        if (!QTest::qWaitFor([&] { return table.rows().count() == 1; }, 10000))
            std::printf("discovery: the unit was not listed within 10 s\n");
        std::printf("discovery: unit up during search -> row listed in %lld ms (search period %d ms)\n",
                    t.elapsed(), Discovery::kSearchPeriodMs);

        // 3. Idle discovery with the unit answering every pass: the tool's CPU time.
        const double before = cpuSeconds();
        QTest::qWait(idleSeconds * 1000);
        const double used = cpuSeconds() - before;
        std::printf("discovery: CPU time over %d s of idle discovery: %.3f s (%.3f %% of one core)\n", idleSeconds,
                    used, 100.0 * used / idleSeconds);
        std::printf("discovery: peak resident memory %ld KiB\n", maxRssKb());
        discovery.stop();
    }
    return 0;
}
