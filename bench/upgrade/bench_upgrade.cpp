// Upgrade figures against the simulated kit (instant burn): time from the
// confirmation to the finished message, and the image throughput per unit beside a
// minimal stop-and-wait sender of the same chunks (the protocol's own limit).
//   bench_upgrade [--units 1,2,5]   (run inside a private network namespace)
#include "core/package/firmware_package.h"
#include "core/package/workfolder.h"
#include "platform/resources.h"
#include "core/protocol/discovery.h"
#include "core/protocol/juvc_wire.h"
#include "core/protocol/unit_link.h"
#include "core/protocol/upgrade_flow.h"
#include "support/sim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>
#include <QProcess>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

using namespace qv;

namespace {

class YesNotice : public UserNotice {
public:
    bool finished = false;
    void standardMessage(const QString &, const QString &, MessageIcon) override {}
    int askQuestion(const TextItem &) override { return 1; }
    void showNotice(const TextItem &item) override { finished |= item.text == UpgradeFlow::kFinishedText; }
};

// The image sent by hand: start message, then chunk, acknowledgement, chunk, ...
double stopAndWaitMiBps(const char *address, const QByteArray &image)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(50080);
    inet_pton(AF_INET, address, &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
        return 0;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    QElapsedTimer t;
    t.start();
    const auto *data = reinterpret_cast<const uint8_t *>(image.constData());
    const size_t size = size_t(image.size());
    const juvc::HdrBytes start = juvc::buildFirmwareStart(uint32_t(size));
    net::sendAll(fd, start.data(), start.size());
    uint8_t ack[32];
    for (size_t off = 0; off < size;) {
        const size_t n = std::min(size - off, juvc::kChunkData);
        const std::vector<uint8_t> chunk = juvc::buildFirmwareChunk(uint32_t(size), uint32_t(off), data + off, n);
        net::sendAll(fd, chunk.data(), chunk.size());
        if (net::recvFull(fd, ack, sizeof ack) <= 0)
            break;
        off += n;
    }
    const double s = double(t.nsecsElapsed()) / 1e9;
    ::close(fd);
    return double(size) / (1024.0 * 1024.0) / s;
}

struct KitRun {
    double total = 0, perUnit = 0, allSent = 0;
};

KitRun runKitOnce(int units)
{
    test::SimProcess kit({"--units", QString::number(units), "--reboot-ms", "60000"});
    if (!kit.ready()) {
        std::printf("simulator did not start\n");
        return {};
    }
    YesNotice notice;
    DeviceTable table;
    Discovery discovery(&table);
    UnitLinks links(&table, [&] { return discovery.unitTcpPort(); }, packageImageSource);
    discovery.setConnectionHook([&](DeviceId id) { links.connectUnit(id); });
    UpgradeFlow flow(&table, &notice);
    struct Span {
        qint64 startNs = -1, endNs = -1, bytes = 0;
    };
    QHash<DeviceId, Span> spans;
    std::mutex spansMutex;
    QElapsedTimer clock;
    clock.start();
    // Timed on the connection threads themselves.
    QObject::connect(&links, &UnitLinks::transferProgress, &links, [&](DeviceId id, qint64 sent, qint64 total) {
        std::lock_guard<std::mutex> lock(spansMutex);
        Span &s = spans[id];
        if (sent == 0)
            s.startNs = clock.nsecsElapsed();
        if (sent == total) {
            s.endNs = clock.nsecsElapsed();
            s.bytes = total;
        }
    }, Qt::DirectConnection);
    discovery.start();
    if (!QTest::qWaitFor([&] { return table.rows().count() == units && table.tcpInfo().size() == units; }, 15000))
        std::printf("upgrade: the units were not listed and connected within 15 s\n");

    QElapsedTimer t;
    t.start();
    flow.OnUpdateFirmware();
    if (!QTest::qWaitFor([&] { return notice.finished; }, 120000))
        std::printf("upgrade: not finished within 120 s\n");
    const double total = double(t.elapsed()) / 1000.0;
    double sum = 0;
    qint64 first = -1, last = -1;
    for (const Span &s : spans) {
        if (s.endNs < 0)
            continue;
        sum += double(s.bytes) / (1024.0 * 1024.0) / (double(s.endNs - s.startNs) / 1e9);
        first = first < 0 ? s.startNs : std::min(first, s.startNs);
        last = std::max(last, s.endNs);
    }
    const double perUnit = spans.isEmpty() ? 0 : sum / double(spans.size());
    discovery.stop();
    links.stop();
    return {total, perUnit, double(last - first) / 1e9};
}

// Best of three runs: the machine is shared, the best run is the least disturbed.
void runKit(int units, double baseline)
{
    KitRun best;
    for (int i = 0; i < 3; ++i) {
        const KitRun r = runKitOnce(units);
        if (r.perUnit > best.perUnit)
            best = r;
    }
    std::printf("upgrade: %d unit(s): confirmation -> finished message %.2f s (3 s start delay and 3 s check period "
                "included); all images sent in %.3f s\n",
                units, best.total, best.allSent);
    std::printf("upgrade: %d unit(s): throughput per unit %.1f MiB/s (all units %.1f MiB/s), stop-and-wait sender "
                "alone %.1f MiB/s, ratio per unit %.2f\n",
                units, best.perUnit, best.perUnit * units, baseline, baseline > 0 ? best.perUnit / baseline : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<int> counts{1, 2, 5};
    const QStringList args = app.arguments();
    if (const int i = args.indexOf("--units"); i >= 0 && i + 1 < args.size()) {
        counts.clear();
        for (const QString &n : args.at(i + 1).split(','))
            counts << n.toInt();
    }
    // A package in the working folder with 32 MiB images, so that transfers last long
    // enough to be timed.
    QTemporaryDir home;
    const QString folder = home.filePath("QXR05/");
    setWorkFolder(folder);
    ExtractPackageIni();
    for (const char *role : {"RX", "TX"}) {
        const QString file = folder + QStringLiteral("QXR05%1-2.1.0.250411.bin").arg(QChar(role[0]));
        QProcess writer;
        writer.start(QStringLiteral(QV_UIMAGE_WRITER), {"--name", QStringLiteral("KZT407:%1:2.1.0.250411").arg(role),
                                                       "--size", QString::number(32 << 20), file});
        writer.waitForFinished(60000);
    }
    if (!FirmwarePackage::instance().CheckFirmwareImages(nullptr)) {
        std::printf("the benchmark's package did not pass the check\n");
        return 1;
    }
    QFile tx(FirmwarePackage::instance().values().TxImagePath);
    tx.open(QIODevice::ReadOnly);
    const QByteArray image = tx.readAll();
    double baseline = 0;
    {
        test::SimProcess kit({"--units", "1", "--reboot-ms", "60000"});
        for (int i = 0; i < 3; ++i)
            baseline = std::max(baseline, stopAndWaitMiBps("127.0.0.11", image));
        std::printf("upgrade: stop-and-wait sender, %lld-byte image: best of 3 %.1f MiB/s\n",
                    static_cast<long long>(image.size()), baseline);
    }
    for (int n : counts)
        runKit(n, baseline);
    return 0;
}
