// Upgrade figures against the simulated kit, every one paired in the same run (tool and
// reference alternated, A B A B):
//  - image check: the package check before an upgrade (both image files read once and
//    checked) beside a minimal read and CRC of the same files;
//  - image phase for N units: upgrade requests sent -> last acknowledgement, the tool
//    (discovery, the unit connections, the checked images) beside N minimal
//    stop-and-wait senders in parallel against the same simulated units, with a plain
//    TCP stream of the same bytes per unit as the physical limit; CPU time, memory
//    growth and threads of both sides (the scale run);
//  - the simulator's own limit: the minimal senders against the simulator beside the
//    same senders against a minimal peer that only acknowledges.
//   bench_upgrade [--units 1,5,20] [--mib 32] [--pairs N]   (in a private network namespace)
#include "common/paired.h"
#include "core/package/firmware_package.h"
#include "core/package/workfolder.h"
#include "core/protocol/commands.h"
#include "core/protocol/discovery.h"
#include "core/protocol/juvc_wire.h"
#include "core/protocol/unit_link.h"
#include "support/sim_process.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <memory>
#include <cstring>
#include <thread>

using namespace qv;

namespace {

constexpr uint16_t kUnitPort = 50080;
constexpr const char *kFirstUnit = "127.0.0.11";

in_addr_t unitAddress(int i)
{
    return htonl(ntohl(inet_addr(kFirstUnit)) + uint32_t(i));
}

// ---- the minimal side, plain POSIX ---------------------------------------------

int connectTo(in_addr_t addr, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = addr;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool recvAll(int fd, void *p, size_t n)
{
    auto *b = static_cast<uint8_t *>(p);
    while (n > 0) {
        const ssize_t r = ::recv(fd, b, n, 0);
        if (r <= 0)
            return false;
        b += r;
        n -= size_t(r);
    }
    return true;
}

bool sendAll(int fd, const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    while (n > 0) {
        const ssize_t r = ::send(fd, b, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        b += r;
        n -= size_t(r);
    }
    return true;
}

// One unit's image the minimal way: upgrade request, the unit's answer, the start
// message, then each chunk (header and data in one gather write, no copy) and its
// acknowledgement. Returns the time of the last acknowledgement, or -1.
double stopAndWait(int fd, const uint8_t *data, size_t size)
{
    const juvc::HdrBytes request = juvc::buildUpdateRequest();
    uint8_t hdr[juvc::kHdrSize], payload[256];
    if (!sendAll(fd, request.data(), request.size()) || !recvAll(fd, hdr, sizeof hdr))
        return -1;
    const juvc::JUVCHdr answer = juvc::decodeHdr(hdr);
    if (answer.TotalSize > juvc::kHdrSize && !recvAll(fd, payload, std::min<size_t>(answer.TotalSize - 32, 256)))
        return -1;
    const juvc::HdrBytes start = juvc::buildFirmwareStart(uint32_t(size));
    if (!sendAll(fd, start.data(), start.size()))
        return -1;
    juvc::JUVCHdr h;
    h.Magic = juvc::kMagic;
    h.XactType = juvc::JUVC_TYPE_FW_DATA;
    h.HdrSize = juvc::kHdrSize;
    h.TotalSize = uint32_t(size);
    for (size_t off = 0; off < size;) {
        const size_t n = std::min(size - off, juvc::kChunkData);
        h.XactSize = uint32_t(juvc::kHdrSize + n);
        h.Offset = uint32_t(off);
        juvc::HdrBytes hb = juvc::encodeHdr(h);
        iovec v[2] = {{hb.data(), hb.size()}, {const_cast<uint8_t *>(data + off), n}};
        size_t left = hb.size() + n;
        while (left > 0) {
            const ssize_t w = ::writev(fd, v, 2);
            if (w <= 0)
                return -1;
            left -= size_t(w);
            size_t skip = size_t(w);
            for (iovec &e : v) {
                const size_t s = std::min(skip, e.iov_len);
                e.iov_base = static_cast<uint8_t *>(e.iov_base) + s;
                e.iov_len -= s;
                skip -= s;
            }
        }
        if (!recvAll(fd, hdr, sizeof hdr))
            return -1;
        off += n;
    }
    return bench::nowSeconds();
}

// N senders in parallel, one connection each (made before the clock starts): time
// from the start to the last acknowledgement of all.
double parallelSenders(const std::vector<in_addr_t> &peers, uint16_t port, const QByteArray &image)
{
    std::vector<int> fds;
    for (in_addr_t a : peers)
        fds.push_back(connectTo(a, port));
    std::vector<double> ends(fds.size(), -1);
    std::vector<std::thread> threads;
    const double t0 = bench::nowSeconds();
    for (size_t i = 0; i < fds.size(); ++i)
        threads.emplace_back([&, i] {
            ends[i] = fds[i] < 0 ? -1
                                 : stopAndWait(fds[i], reinterpret_cast<const uint8_t *>(image.constData()),
                                               size_t(image.size()));
        });
    for (auto &t : threads)
        t.join();
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
    double last = t0;
    for (double e : ends) {
        if (e < 0)
            return -1;
        last = std::max(last, e);
    }
    return last - t0;
}

// A listening socket on loopback with a thread per connection running `serve`.
class Peer {
public:
    explicit Peer(std::function<void(int)> serve) : m_serve(std::move(serve))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_fd, 64);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_accept = std::thread([this] {
            for (;;) {
                const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                int one = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::thread([this, c] {
                    m_serve(c);
                    ::close(c);
                }).detach();
            }
        });
    }
    ~Peer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_accept.join();
    }
    uint16_t port() const { return m_port; }

private:
    std::function<void(int)> m_serve;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::thread m_accept;
};

// A unit that does nothing but answer the request and acknowledge every chunk.
void ackingPeer(int fd)
{
    std::vector<uint8_t> buf(juvc::kChunkSize);
    uint8_t hdr[juvc::kHdrSize];
    while (recvAll(fd, hdr, sizeof hdr)) {
        const juvc::JUVCHdr h = juvc::decodeHdr(hdr);
        if (h.XactType == juvc::JUVC_TYPE_FW_DATA && h.XactSize > juvc::kHdrSize) {
            if (!recvAll(fd, buf.data(), h.XactSize - juvc::kHdrSize) || !sendAll(fd, hdr, sizeof hdr))
                return;
        } else if (h.XactType == juvc::JUVC_TYPE_FW_UPDATE) {
            juvc::JUVCHdr a;
            a.Magic = juvc::kMagic;
            a.XactType = juvc::JUVC_TYPE_FW_UPDATE;
            a.HdrSize = juvc::kHdrSize;
            a.XactSize = a.TotalSize = uint32_t(juvc::kHdrSize + juvc::kDeviceInfoSize);
            uint8_t msg[juvc::kHdrSize + juvc::kDeviceInfoSize] = {};
            const juvc::HdrBytes ab = juvc::encodeHdr(a);
            std::memcpy(msg, ab.data(), ab.size());
            if (!sendAll(fd, msg, sizeof msg))
                return;
        }
    }
}

// The physical limit: the bytes as one plain stream, one connection per unit; the
// sink answers one byte once it has read them all.
void sinkPeer(int fd)
{
    uint64_t want = 0;
    if (!recvAll(fd, &want, sizeof want))
        return;
    std::vector<uint8_t> buf(256 * 1024);
    while (want > 0) {
        const ssize_t r = ::recv(fd, buf.data(), std::min<uint64_t>(want, buf.size()), 0);
        if (r <= 0)
            return;
        want -= uint64_t(r);
    }
    const char done = 1;
    sendAll(fd, &done, 1);
}

double plainStreams(int units, uint16_t port, const QByteArray &image)
{
    std::vector<int> fds;
    for (int i = 0; i < units; ++i)
        fds.push_back(connectTo(htonl(INADDR_LOOPBACK), port));
    std::vector<std::thread> threads;
    std::atomic<bool> ok{true};
    const double t0 = bench::nowSeconds();
    for (int fd : fds)
        threads.emplace_back([&, fd] {
            const uint64_t n = uint64_t(image.size());
            char done = 0;
            if (fd < 0 || !sendAll(fd, &n, sizeof n) || !sendAll(fd, image.constData(), size_t(n))
                || !recvAll(fd, &done, 1))
                ok = false;
        });
    for (auto &t : threads)
        t.join();
    const double s = bench::nowSeconds() - t0;
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
    return ok ? s : -1;
}

// Peak resident memory and threads while something runs, sampled every 2 ms.
class Sampler {
public:
    void start()
    {
        m_base = bench::residentKiB();
        m_peak = m_base;
        m_threads = 0;
        m_run = true;
        m_thread = std::thread([this] {
            while (m_run) {
                m_peak = std::max(m_peak.load(), bench::residentKiB());
                m_threads = std::max(m_threads.load(), bench::threadCount() - 1);  // not the sampler
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        m_cpu = bench::cpuSeconds();
    }
    void stop()
    {
        m_cpuUsed = bench::cpuSeconds() - m_cpu;
        m_run = false;
        m_thread.join();
    }
    double growthKiB() const { return double(m_peak - m_base); }
    double cpu() const { return m_cpuUsed; }
    double threads() const { return m_threads; }

private:
    std::thread m_thread;
    std::atomic<bool> m_run{false};
    std::atomic<long> m_peak{0};
    std::atomic<int> m_threads{0};
    long m_base = 0;
    double m_cpu = 0, m_cpuUsed = 0;
};

struct Measure {
    double seconds = -1, cpu = 0, growthKiB = 0, threads = 0;
};

// ---- the tool's side ------------------------------------------------------------

// Discovery lists the units and the connections are made (not timed); then the clock
// runs from the upgrade requests to the last unit's last acknowledgement, as the
// user waits for it.
Measure toolRun(int units)
{
    DeviceTable table;
    Discovery discovery(&table);
    UnitLinks links(&table, [&] { return discovery.unitTcpPort(); }, packageImageSource);
    discovery.setConnectionHook([&](DeviceId id) { links.connectUnit(id); });
    discovery.start();
    QEventLoop wait;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
        if (table.rows().count() == units && table.tcpInfo().size() == units)
            wait.quit();
    });
    poll.start(5);
    QTimer::singleShot(20000, &wait, &QEventLoop::quit);
    wait.exec();
    poll.stop();
    if (table.tcpInfo().size() != units) {
        std::fprintf(stderr, "only %d of %d units connected\n", int(table.tcpInfo().size()), units);
        return {};
    }

    std::atomic<int> finished{0};
    std::atomic<double> end{0};
    QEventLoop loop;
    QObject::connect(&links, &UnitLinks::transferProgress, &links, [&](DeviceId, qint64 sent, qint64 total) {
        if (sent == total && total > 0 && finished.fetch_add(1) + 1 == units) {
            end = bench::nowSeconds();
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        }
    }, Qt::DirectConnection);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    Sampler s;
    s.start();
    const double t0 = bench::nowSeconds();
    const std::vector<TcpInfo> entries = table.tcpInfo().entries();
    for (const TcpInfo &t : entries)
        SendUpdateRequest(table.tcpInfo(), t.ID);
    loop.exec();
    s.stop();
    discovery.stop();
    links.stop();
    if (finished < units)
        return {};
    return {end - t0, s.cpu(), s.growthKiB(), s.threads()};
}

Measure referenceRun(int units, const QByteArray &image)
{
    std::vector<in_addr_t> peers;
    for (int i = 0; i < units; ++i)
        peers.push_back(unitAddress(i));
    Sampler s;
    s.start();
    const double t = parallelSenders(peers, kUnitPort, image);
    s.stop();
    return {t, s.cpu(), s.growthKiB(), s.threads()};
}

QByteArray readWhole(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The least a check can do: read each file once and CRC what it read.
double minimalReadAndCrc(const QStringList &paths)
{
    const double t0 = bench::nowSeconds();
    for (const QString &p : paths) {
        const int fd = ::open(QFile::encodeName(p).constData(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        ::fstat(fd, &st);
        // Fresh memory for each file (bytes that are to be sent must be kept), its
        // pages put in place in one request.
        const size_t size = size_t(st.st_size);
        auto *buf = static_cast<uint8_t *>(
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0));
        size_t got = 0;
        while (got < size) {
            const ssize_t r = ::read(fd, buf + got, size - got);
            if (r <= 0)
                break;
            got += size_t(r);
        }
        ::close(fd);
        volatile uLong crc = crc32(0L, buf + 64, uInt(got - 64));
        (void)crc;
        ::munmap(buf, size);
    }
    return bench::nowSeconds() - t0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<int> counts{1, 5, 20};
    int mib = 32, pairsArg = 0;
    const QStringList args = app.arguments();
    if (const int i = args.indexOf("--units"); i >= 0 && i + 1 < args.size()) {
        counts.clear();
        for (const QString &n : args.at(i + 1).split(','))
            counts << n.toInt();
    }
    if (const int i = args.indexOf("--mib"); i >= 0 && i + 1 < args.size())
        mib = std::max(1, args.at(i + 1).toInt());
    if (const int i = args.indexOf("--pairs"); i >= 0 && i + 1 < args.size())
        pairsArg = std::max(1, args.at(i + 1).toInt());

    // A package in the working folder with images large enough to time.
    QTemporaryDir home;
    const QString folder = home.filePath("QXR05/");
    setWorkFolder(folder);
    ExtractPackageIni();
    QStringList files;
    for (const char *role : {"RX", "TX"}) {
        const QString file = folder + QStringLiteral("QXR05%1-2.1.0.250411.bin").arg(QChar(role[0]));
        QProcess writer;
        writer.start(QStringLiteral(QV_UIMAGE_WRITER), {"--name", QStringLiteral("KZT407:%1:2.1.0.250411").arg(role),
                                                       "--size", QString::number(qint64(mib) << 20), file});
        writer.waitForFinished(60000);
        files << file;
    }
    FirmwarePackage &package = FirmwarePackage::instance();

    // The check before an upgrade: once per upgrade, both images.
    {
        const bench::Pairs p = bench::alternate(pairsArg ? pairsArg : 7, [&] {
            const double t0 = bench::nowSeconds();
            const bool ok = package.CheckFirmwareImages(nullptr);
            const double s = bench::nowSeconds() - t0;
            package.releaseImages();
            return ok ? s * 1000 : -1;
        }, [&] { return minimalReadAndCrc(files) * 1000; });
        bench::row(QStringLiteral("image check, 2 x %1 MiB (ms)").arg(mib).toStdString(), p, "%.1f");
    }
    if (!package.CheckFirmwareImages(nullptr)) {
        std::printf("the benchmark's package did not pass the check\n");
        return 1;
    }
    const QByteArray image = readWhole(files[1]);

    Peer acker(ackingPeer), sink(sinkPeer);
    for (int n : counts) {
        const int pairs = pairsArg ? pairsArg : (n >= 20 ? 3 : 5);
        test::SimProcess kit({"--units", QString::number(n), "--reboot-ms", "60000"});
        if (!kit.ready()) {
            std::printf("simulator did not start\n");
            return 1;
        }
        // Each round: tool, N senders and the plain streams, in turn first.
        std::vector<Measure> tool, ref;
        std::vector<double> stream;
        for (int i = 0; i < pairs; ++i) {
            auto runTool = [&] { tool.push_back(toolRun(n)); };
            auto runRef = [&] { ref.push_back(referenceRun(n, image)); };
            auto runStream = [&] { stream.push_back(plainStreams(n, sink.port(), image)); };
            if (i % 2 == 0) {
                runTool();
                runRef();
            } else {
                runRef();
                runTool();
            }
            runStream();
        }
        auto pairsOf = [&](double Measure::*field, double scale) {
            bench::Pairs p;
            for (size_t i = 0; i < tool.size(); ++i) {
                p.tool.push_back(tool[i].*field * scale);
                p.reference.push_back(ref[i].*field * scale);
            }
            return p;
        };
        const QString units = QStringLiteral("%1 unit%2").arg(n).arg(n == 1 ? "" : "s");
        bench::row(QStringLiteral("image phase, %1 x %2 MiB (s)").arg(units).arg(mib).toStdString(),
                   pairsOf(&Measure::seconds, 1), "%.3f");
        {
            bench::Pairs p;
            for (size_t i = 0; i < tool.size(); ++i) {
                p.tool.push_back(tool[i].seconds);
                p.reference.push_back(stream[i]);
            }
            bench::row(QStringLiteral("  beside plain TCP streams, %1 (s)").arg(units).toStdString(), p, "%.3f");
        }
        bench::row(QStringLiteral("  CPU, %1 (s)").arg(units).toStdString(), pairsOf(&Measure::cpu, 1), "%.3f");
        bench::Pairs mem = pairsOf(&Measure::growthKiB, 1.0 / 1024 / n);
        bench::row(QStringLiteral("  memory growth per unit, %1 (MiB)").arg(units).toStdString(),
                   bench::fmt("%.2f", bench::median(mem.tool)), bench::fmt("%.2f", bench::median(mem.reference)),
                   "-");
        bench::row(QStringLiteral("  threads, %1 (peak)").arg(units).toStdString(),
                   bench::fmt("%.0f", bench::median(pairsOf(&Measure::threads, 1).tool)),
                   bench::fmt("%.0f", bench::median(pairsOf(&Measure::threads, 1).reference)), "-");

        // The simulator is not the bottleneck: the same senders against it and against
        // a peer that only acknowledges.
        std::vector<in_addr_t> sims, ackers;
        for (int i = 0; i < n; ++i) {
            sims.push_back(unitAddress(i));
            ackers.push_back(htonl(INADDR_LOOPBACK));
        }
        const bench::Pairs simLimit = bench::alternate(pairs, [&] { return parallelSenders(sims, kUnitPort, image); },
                                                       [&] { return parallelSenders(ackers, acker.port(), image); });
        bench::row(QStringLiteral("  simulator beside a bare acking peer, %1 (s)").arg(units).toStdString(), simLimit,
                   "%.3f");
        for (size_t i = 0; i < simLimit.tool.size(); ++i)
            std::printf("  simulator %.4f s, acking peer %.4f s; tool %.4f s, senders %.4f s, streams %.4f s\n",
                        simLimit.tool[i], simLimit.reference[i], i < tool.size() ? tool[i].seconds : 0.0,
                        i < ref.size() ? ref[i].seconds : 0.0, i < stream.size() ? stream[i] : 0.0);
    }
    return 0;
}
