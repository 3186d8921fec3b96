// Upgrade figures against the simulated kit, every one paired in the same run (tool and
// reference alternated, A B A B):
//  - image check: the package check before an upgrade (both image files read once and
//    checked) beside a minimal read and CRC of the same files;
//  - image phase for N units (1, 5, 20, 64): the first upgrade request to the last
//    image taken, as the simulator sees them, for the shipped program
//    (`quorvane-cli upgrade --yes --no-wait`) beside a minimal stop-and-wait sender
//    (qv_min_sender, one thread per unit), each a fresh process against a fresh
//    simulated kit;
//  - memory per extra unit: the slope of the peak resident memory of those processes
//    from the fewest to the most units;
//  - the simulator's own limit: the minimal senders against the simulator beside the
//    same senders against a minimal peer that only acknowledges.
//   bench_upgrade [--units 1,5,20,64] [--mib 32] [--pairs N]   (in a private network namespace)
//   QUORVANE_BENCH_CLI=PATH runs another build of quorvane-cli as the tool.
#include "common/paired.h"
#include "core/package/firmware_package.h"
#include "core/package/workfolder.h"
#include "core/protocol/juvc_wire.h"
#include "support/sim_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <memory>
#include <cstring>
#include <map>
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

// ---- the two programs, each a fresh process --------------------------------------

struct ProcessRun {
    int code = -1;
    double peakKiB = 0;  // the process's peak resident memory
    double cpu = 0;      // its CPU time, user and system
};

// Runs the programs from a process forked before the benchmark holds anything large:
// a process's peak resident memory as wait4 tells it counts what its parent held when
// it was forked, so the launcher holds little, and each program's own peak shows.
class Launcher {
public:
    Launcher()
    {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(sv[0]);
            serve(sv[1]);
            ::_exit(0);
        }
        ::close(sv[1]);
        m_fd = sv[0];
    }
    ~Launcher()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }

    // Runs `args` to its end (its output dropped) and tells what wait4 saw of it.
    ProcessRun run(const QStringList &args, const QProcessEnvironment &env)
    {
        std::string msg;
        const QStringList vars = env.toStringList();
        const uint32_t counts[2] = {uint32_t(args.size()), uint32_t(vars.size())};
        msg.append(reinterpret_cast<const char *>(counts), sizeof counts);
        for (const QStringList *list : {&args, &vars})
            for (const QString &a : *list) {
                msg += a.toLocal8Bit().toStdString();
                msg += '\0';
            }
        const uint32_t length = uint32_t(msg.size());
        ProcessRun r;
        if (m_fd < 0 || !sendAll(m_fd, &length, sizeof length) || !sendAll(m_fd, msg.data(), msg.size())
            || !recvAll(m_fd, &r, sizeof r))
            return {};
        return r;
    }

private:
    static void serve(int fd)
    {
        for (;;) {
            uint32_t length = 0;
            if (!recvAll(fd, &length, sizeof length))
                return;
            std::string msg(length, '\0');
            if (!recvAll(fd, msg.data(), length) || length < 8)
                return;
            uint32_t counts[2];
            std::memcpy(counts, msg.data(), sizeof counts);
            std::vector<char *> argv, envp;
            size_t at = sizeof counts;
            for (uint32_t i = 0; i < counts[0] + counts[1] && at < msg.size(); ++i) {
                (i < counts[0] ? argv : envp).push_back(&msg[at]);
                at += std::strlen(&msg[at]) + 1;
            }
            argv.push_back(nullptr);
            envp.push_back(nullptr);
            ProcessRun r;
            const pid_t pid = ::fork();
            if (pid == 0) {
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::dup2(null, 2);
                ::execve(argv[0], argv.data(), envp.data());
                ::_exit(127);
            }
            int status = 0;
            rusage u{};
            if (pid > 0 && ::wait4(pid, &status, 0, &u) == pid) {
                r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                r.peakKiB = double(u.ru_maxrss);
                r.cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
                        + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
            }
            if (!sendAll(fd, &r, sizeof r))
                return;
        }
    }

    int m_fd = -1;
    pid_t m_pid = -1;
};

Launcher *g_launcher = nullptr;

struct Measure {
    double seconds = -1, cpu = 0, peakKiB = 0;
};

double microsecondsOf(const QJsonObject &o)
{
    return o.contains(QLatin1String("us")) ? o.value(QLatin1String("us")).toDouble()
                                           : o.value(QLatin1String("t")).toDouble() * 1000;
}

// The image phase as the simulator saw it: its first upgrade request to the last
// image taken (accepted or not); -1 unless every unit took one.
double imagePhase(const test::SimProcess &kit, int units)
{
    const QList<QJsonObject> requests = kit.received(juvc::JUVC_TYPE_FW_UPDATE);
    const QList<QJsonObject> ends = kit.events(QStringLiteral("image accepted")) + kit.events(QStringLiteral("image rejected"));
    if (requests.isEmpty() || ends.size() != units)
        return -1;
    double first = microsecondsOf(requests.first()), last = 0;
    for (const QJsonObject &r : requests)
        first = std::min(first, microsecondsOf(r));
    for (const QJsonObject &e : ends)
        last = std::max(last, microsecondsOf(e));
    return (last - first) / 1e6;
}

// One program's run against a fresh kit of `units` units (silent for a minute once
// reset, so that the kit never answers twice).
Measure programRun(int units, const QStringList &args, const QProcessEnvironment &env)
{
    test::SimProcess kit({"--units", QString::number(units), "--reboot-ms", "60000"});
    if (!kit.ready())
        return {};
    const ProcessRun p = g_launcher->run(args, env);
    Measure m{imagePhase(kit, units), p.cpu, p.peakKiB};
    if (m.seconds < 0)
        std::fprintf(stderr, "%s: not every one of %d units took an image (exit %d)\n", qPrintable(args.first()), units,
                     p.code);
    return m;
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
    Launcher launcher;  // first, while the benchmark holds little
    g_launcher = &launcher;
    QCoreApplication app(argc, argv);
    QList<int> counts{1, 5, 20, 64};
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

    // A package in the working folder with images large enough to time; the shipped
    // program finds it there (its data folder is the same).
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath("config"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath("state"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath("run"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    QDir().mkpath(home.filePath("run"));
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
    // QUORVANE_BENCH_CLI names another build of the program (e.g. an earlier one, to compare).
    const QString cli = qEnvironmentVariableIsEmpty("QUORVANE_BENCH_CLI") ? QStringLiteral(QV_CLI)
                                                                          : qEnvironmentVariable("QUORVANE_BENCH_CLI");
    const QStringList tool{cli, "upgrade", "--yes", "--no-wait", "--discover-seconds", "30",
                           "--timeout", "300"};
    const QStringList minimal{QStringLiteral(QV_MIN_SENDER), QString::fromLatin1(kFirstUnit), "", QString::number(kUnitPort),
                              files[0], files[1]};

    Peer acker(ackingPeer);
    std::map<int, std::vector<Measure>> toolAt, refAt;
    for (int n : counts) {
        const int pairs = pairsArg ? pairsArg : (n >= 20 ? 3 : 5);
        QStringList reference = minimal;
        reference[2] = QString::number(n);
        std::vector<Measure> &t = toolAt[n], &r = refAt[n];
        for (int i = 0; i < pairs; ++i) {
            auto runTool = [&] { t.push_back(programRun(n, tool, env)); };
            auto runRef = [&] { r.push_back(programRun(n, reference, env)); };
            if (i % 2 == 0) {
                runTool();
                runRef();
            } else {
                runRef();
                runTool();
            }
        }
        bench::Pairs phase, cpu;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i].seconds < 0 || r[i].seconds < 0)
                continue;
            phase.tool.push_back(t[i].seconds * 1000);
            phase.reference.push_back(r[i].seconds * 1000);
            cpu.tool.push_back(t[i].cpu * 1000);
            cpu.reference.push_back(r[i].cpu * 1000);
        }
        const QString units = QStringLiteral("%1 unit%2").arg(n).arg(n == 1 ? "" : "s");
        bench::row(QStringLiteral("image phase, %1 x %2 MiB, quorvane-cli (ms)").arg(units).arg(mib).toStdString(), phase,
                   "%.1f");
        bench::row(QStringLiteral("  CPU of the whole run, %1 (ms)").arg(units).toStdString(), cpu, "%.0f");
        for (size_t i = 0; i < t.size(); ++i)
            std::printf("  %d units: tool %.4f s peak %.0f KiB; minimal %.4f s peak %.0f KiB\n", n, t[i].seconds,
                        t[i].peakKiB, r[i].seconds, r[i].peakKiB);

        // The simulator is not the bottleneck: the same senders against it and against
        // a peer that only acknowledges.
        test::SimProcess kit({"--units", QString::number(n), "--reboot-ms", "60000"});
        std::vector<in_addr_t> sims, ackers;
        for (int i = 0; i < n; ++i) {
            sims.push_back(unitAddress(i));
            ackers.push_back(htonl(INADDR_LOOPBACK));
        }
        const bench::Pairs simLimit = bench::alternate(pairs, [&] { return parallelSenders(sims, kUnitPort, image) * 1000; },
                                                       [&] { return parallelSenders(ackers, acker.port(), image) * 1000; });
        bench::row(QStringLiteral("  simulator beside a bare acking peer, %1 (ms)").arg(units).toStdString(), simLimit,
                   "%.1f");
    }
    // Memory per extra unit: the peak's slope from the fewest units to the most, pair by pair.
    if (counts.size() >= 2) {
        const int lo = *std::min_element(counts.begin(), counts.end());
        const int hi = *std::max_element(counts.begin(), counts.end());
        bench::Pairs slope;
        for (size_t i = 0; i < toolAt[lo].size() && i < toolAt[hi].size(); ++i) {
            slope.tool.push_back((toolAt[hi][i].peakKiB - toolAt[lo][i].peakKiB) / (hi - lo));
            slope.reference.push_back((refAt[hi][i].peakKiB - refAt[lo][i].peakKiB) / (hi - lo));
        }
        bench::row(QStringLiteral("memory per extra unit, peak RSS slope %1->%2 units (KiB)").arg(lo).arg(hi).toStdString(),
                   slope, "%.1f");
        bench::Pairs peak;
        for (size_t i = 0; i < toolAt[lo].size(); ++i) {
            peak.tool.push_back(toolAt[lo][i].peakKiB / 1024);
            peak.reference.push_back(refAt[lo][i].peakKiB / 1024);
        }
        bench::row(QStringLiteral("  peak RSS at %1 unit%2 (MiB)").arg(lo).arg(lo == 1 ? "" : "s").toStdString(), peak,
                   "%.1f");
    }
    return 0;
}
