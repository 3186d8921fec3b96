// Discovery figures, each paired in one run with a minimal reference (A B A B):
//  - units already up: discovery started -> both units listed, beside a bare UDP
//    search (one request, wait for both answers);
//  - idle discovery with the units answering every pass: CPU time over a stretch,
//    beside a bare loop that searches every period and reads the answers.
// Waiting is done by blocking event loops woken by the tool's own signals, never by
// polling, so the figures are the tool's and not the benchmark's.
//   bench_discovery [--idle-seconds N] [--pairs N]   (in a private network namespace)
#include "common/paired.h"
#include "core/protocol/discovery.h"
#include "core/protocol/juvc_wire.h"
#include "support/sim_process.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSet>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

using namespace qv;

namespace {

constexpr int kUnits = 2;

// Discovery started -> `kUnits` units listed (ms).
double toolListing()
{
    DeviceTable table;
    Discovery discovery(&table);
    QEventLoop loop;
    QSet<DeviceId> listed;
    double end = -1;
    QObject::connect(&discovery, &Discovery::unitListed, &loop, [&](DeviceId id) {
        listed.insert(id);
        if (listed.size() == kUnits && end < 0) {
            end = bench::nowSeconds();
            loop.quit();
        }
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    const double t0 = bench::nowSeconds();
    discovery.start();
    loop.exec();
    discovery.stop();
    if (end < 0)
        std::fprintf(stderr, "discovery: the units were not listed within 10 s\n");
    return end < 0 ? -1 : (end - t0) * 1000;
}

int searchSocket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    return fd;
}

void sendSearch(int fd, uint16_t pass)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(juvc::kUdpPort);
    to.sin_addr.s_addr = inet_addr("127.0.0.255");
    const juvc::HdrBytes request = juvc::buildSearchRequest(pass);
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

// Reads answers until `want` distinct units answered or `ms` passed; the count.
int readAnswers(int fd, int want, int ms)
{
    QSet<quint32> from;
    const double until = bench::nowSeconds() + ms / 1000.0;
    while (from.size() < want) {
        const int left = int((until - bench::nowSeconds()) * 1000);
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0)
            break;
        uint8_t buf[256];
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&a), &len);
        if (n >= ssize_t(juvc::kHdrSize + juvc::kDeviceInfoSize) && juvc::headerValid(buf, size_t(n))
            && juvc::getLe32(buf + 4) == juvc::JUVC_TYPE_SEARCH_ACK)
            from.insert(a.sin_addr.s_addr);
    }
    return int(from.size());
}

double bareListing()
{
    const int fd = searchSocket();
    const double t0 = bench::nowSeconds();
    sendSearch(fd, 0);
    const int got = readAnswers(fd, kUnits, 10000);
    const double ms = (bench::nowSeconds() - t0) * 1000;
    ::close(fd);
    if (got != kUnits)
        std::fprintf(stderr, "discovery: only %d of %d units answered the bare search within 10 s\n", got, kUnits);
    return got == kUnits ? ms : -1;
}

// CPU seconds of the process over `seconds` of idle discovery.
double toolIdleCpu(int seconds)
{
    DeviceTable table;
    Discovery discovery(&table);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    const double c0 = bench::cpuSeconds();
    discovery.start();
    loop.exec();
    discovery.stop();
    return bench::cpuSeconds() - c0;
}

double bareIdleCpu(int seconds)
{
    const int fd = searchSocket();
    const double c0 = bench::cpuSeconds();
    const double until = bench::nowSeconds() + seconds;
    for (uint16_t pass = 0; bench::nowSeconds() < until; ++pass) {
        sendSearch(fd, pass);
        const int left = int((until - bench::nowSeconds()) * 1000);
        // Answers are read for the rest of the period (more than two: every one counts).
        readAnswers(fd, 1 << 30, std::min(Discovery::kSearchPeriodMs, std::max(left, 0)));
    }
    const double used = bench::cpuSeconds() - c0;
    ::close(fd);
    return used;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int idleSeconds = 10, pairs = 7;
    const QStringList args = app.arguments();
    if (const int i = args.indexOf("--idle-seconds"); i >= 0 && i + 1 < args.size())
        idleSeconds = std::max(1, args.at(i + 1).toInt());
    if (const int i = args.indexOf("--pairs"); i >= 0 && i + 1 < args.size())
        pairs = std::max(1, args.at(i + 1).toInt());

    test::SimProcess kit({"--units", QString::number(kUnits)});
    if (!kit.ready()) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    const bench::Pairs listing = bench::alternate(pairs, toolListing, bareListing);
    bench::row("discovery: 2 units up -> listed (ms)", listing, "%.1f");

    const bench::Pairs idle =
        bench::alternate(std::max(2, pairs / 2), [&] { return toolIdleCpu(idleSeconds) * 1000; },
                         [&] { return bareIdleCpu(idleSeconds) * 1000; });
    bench::row(QStringLiteral("discovery: idle CPU over %1 s (ms)").arg(idleSeconds).toStdString(), idle, "%.2f");
    return 0;
}
