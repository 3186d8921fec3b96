// The whole online update on loopback, from starting `quorvane-cli upgrade --online`
// to the new package in place in the working folder, beside the curl program fetching
// the same five addresses (probe, update description, two images, package description)
// from the same server; download throughput of DownloadFile (temporary file, progress,
// rename) beside a bare libcurl transfer into a file; and how long the update check
// waits on a server that never answers. Run inside a private network namespace:
//   unshare -n sh -c 'ip link set lo up && build/bench/update/bench_download [MiB] [package MiB]'
#include "common/paired.h"
#include "core/update/download.h"
#include "core/update/update_info.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <curl/curl.h>
#include <zlib.h>

#include <poll.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cstring>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// curl ends the transfer when this returns anything but size * count. fwrite returns the number of
// whole items written, so the result is multiplied back into bytes, and a full disk shows up as a
// short count.
size_t toFile(char *data, size_t size, size_t count, void *f)
{
    return std::fwrite(data, size, count, static_cast<FILE *>(f)) * size;
}

// The reference for DownloadFile: milliseconds for the transfer into `path`, with the creation of
// the handle and its cleanup left out of the time.
double bareCurl(const QByteArray &url, const QString &path)
{
    FILE *f = std::fopen(QFile::encodeName(path).constData(), "wb");
    CURL *c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, toFile);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    QElapsedTimer t;
    t.start();
    curl_easy_perform(c);
    // Closed before the clock is read, so that writing out what stdio still buffers counts as part
    // of the transfer.
    std::fclose(f);
    const double ms = t.nsecsElapsed() / 1e6;
    curl_easy_cleanup(c);
    return ms;
}

// Stores `v` most significant byte first, the byte order of the image header: 0x27051956 at 0
// becomes 27 05 19 56. The four bytes must already exist in `b`.
void putBe32(QByteArray &b, int at, quint32 v)
{
    b[at] = char(v >> 24);
    b[at + 1] = char(v >> 16);
    b[at + 2] = char(v >> 8);
    b[at + 3] = char(v);
}

// A sound U-Boot legacy image of about `size` bytes named `name`.
QByteArray makeImage(const QByteArray &name, qsizetype size, int seed)
{
    // Left uninitialized because the loop below sets each byte.
    QByteArray data(size, Qt::Uninitialized);
    // The seed gives each image its own data, and the same seed gives the same bytes in every run.
    // The arithmetic is meant to wrap at 32 bits.
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (char &c : data) {
        x = x * 1103515245u + 12345u;
        // Bits 23 to 30 are taken because the low bits of such a generator repeat after a short
        // period.
        c = char(x >> 23);
    }
    // The 64-byte header comes on top of `size`, which is why the caller passes the wanted file
    // size less 64. Fields not set below stay zero.
    QByteArray img(64, '\0');
    putBe32(img, 0, 0x27051956);
    putBe32(img, 12, quint32(data.size()));
    putBe32(img, 24, quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()))));
    img[28] = 5;
    img[29] = 2;
    img[30] = 5;
    // The name field is 32 bytes: a longer name is cut and then has no closing zero, a shorter one
    // is padded with zeros. "KZT407:RX:2.1.0.250512" takes 22 bytes and leaves 10.
    std::memcpy(img.data() + 32, name.constData(), size_t(std::min<qsizetype>(name.size(), 32)));
    // Must come last: the header's checksum covers all 64 bytes with its own field (bytes 4 to 7)
    // still zero, so a header field changed after this would no longer match.
    putBe32(img, 4, quint32(crc32(0, reinterpret_cast<const Bytef *>(img.constData()), 64)));
    return img + data;
}

// Creates the missing parent folders first; false when the file cannot be opened or takes fewer
// bytes than given.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// One online update by the command line into a fresh working folder: milliseconds from
// starting the program to the package description moved into place (the last of the
// three files a download puts there), or -1 when that did not happen.
double toolOnlineUpdate(const QString &host)
{
    // Removed on return, so that each round starts without a package left by the one before.
    QTemporaryDir home;
    const QString work = home.path() + QLatin1String("/QXR05");
    // The folder has to exist before inotify can watch it, and the watch has to stand before the
    // program starts, or the move could be missed.
    QDir().mkpath(work);
    const int in = inotify_init1(IN_CLOEXEC);
    // Only renames into the folder are reported, so a file still being written under a temporary
    // name elsewhere does not stop the clock.
    inotify_add_watch(in, QFile::encodeName(work).constData(), IN_MOVED_TO);
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Puts the program's working folder at the watched place, home/QXR05, and keeps the user's own
    // data and settings out of the run.
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QLatin1String("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.insert(QStringLiteral("QUORVANE_UPDATE_HOST"), host);
    env.insert(QStringLiteral("QUORVANE_PROBE_URL"), QLatin1String("http://") + host + QLatin1Char('/'));
    cli.setProcessEnvironment(env);
    cli.setStandardOutputFile(QProcess::nullDevice());
    cli.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer t;
    // Started before the process is, so launching the program is part of the time.
    t.start();
    cli.start(QStringLiteral(QV_CLI), {QStringLiteral("upgrade"), QStringLiteral("--online"), QStringLiteral("--yes"),
                                       QStringLiteral("--discover-seconds"), QStringLiteral("1")});
    double ms = -1;
    // Aligned because the bytes are read in place as inotify_event structures.
    alignas(inotify_event) char buf[4096];
    // poll wakes at least once a second, so the 60-second limit is noticed even when no event
    // comes.
    while (ms < 0 && t.elapsed() < 60000) {
        pollfd p{in, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            continue;
        const ssize_t n = ::read(in, buf, sizeof buf);
        // One read can return several events of different lengths, and a failed read (-1) skips
        // the loop.
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
            if (e->len > 0 && qstrcmp(e->name, "UpdateInfoQXR05.ini") == 0)
                ms = t.nsecsElapsed() / 1e6;
            // `len` counts the name with its padding zeros. The 19 letters of UpdateInfoQXR05.ini
            // are padded to 32 bytes, so that event takes 16 + 32 = 48.
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    ::close(in);
    // What the program does after the package is in place is not measured. It is waited for so
    // that it no longer writes into the folder when that is removed.
    cli.kill();
    cli.waitForFinished();
    // The time counts only if the description names the build this benchmark serves; a file from
    // any other source, or none, gives -1.
    QFile ini(work + QLatin1String("/UpdateInfoQXR05.ini"));
    if (!ini.open(QIODevice::ReadOnly) || !ini.readAll().contains("250512"))
        return -1;
    return ms;
}

// The curl program fetching the same five addresses into a folder of its own.
double curlOnlineUpdate(const QString &host, const QStringList &paths)
{
    QTemporaryDir out;
    // With -f an HTTP error makes curl fail instead of saving the error page, and --noproxy keeps
    // the transfer on loopback.
    QStringList args{QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--noproxy"), QStringLiteral("*")};
    int i = 0;
    // Each -o belongs to the address after it; the files are named 0, 1, 2 and so on.
    for (const QString &path : paths)
        args << QStringLiteral("-o") << out.filePath(QString::number(i++)) << QLatin1String("http://") + host + path;
    QProcess curl;
    QElapsedTimer t;
    t.start();
    curl.start(QStringLiteral("curl"), args);
    if (!curl.waitForFinished(60000) || curl.exitCode() != 0)
        return -1;
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int mib = argc > 1 ? std::max(1, atoi(argv[1])) : 64;
    QTemporaryDir root, work;
    {
        QFile f(root.filePath(QStringLiteral("big.bin")));
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, 'x');
        for (int i = 0; i < mib; ++i) {
            // Marks one more byte in each block, so that successive blocks differ: the third is
            // written with bytes 0, 1 and 2 marked.
            block[i] = char(i);
            f.write(block);
        }
    }
    QProcess server;
    // Only the server's error output is passed on; its standard output stays readable here, since
    // its first line tells the port.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QV_SOURCE_DIR "/tests/core/update/update_server.py"), root.path(),
                  root.filePath(QStringLiteral("requests.log"))});
    if (!server.waitForStarted() || !server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    const QString host = QStringLiteral("127.0.0.1:") + QString::fromLatin1(server.readLine().trimmed());
    const QString url = QLatin1String("http://") + host + QLatin1String("/big.bin");
    const QString folder = work.path() + QLatin1Char('/');

    // The online update, exec to package in place, against curl fetching the same.
    {
        const int packageMib = argc > 2 ? std::max(2, atoi(argv[2])) : 32;
        // MiB times 2^19 is half the package in bytes: 32 gives 16777216 for each image, header
        // included.
        const qsizetype imageSize = qsizetype(packageMib) << 19;  // half of it each
        const QString rx = QStringLiteral("/QXR05/QXR05R-2.1.0.250512.bin");
        const QString tx = QStringLiteral("/QXR05/QXR05T-2.1.0.250512.bin");
        const QString base = QLatin1String("http://") + host;
        bool ok = writeFile(root.path() + rx, makeImage("KZT407:RX:2.1.0.250512", imageSize - 64, 1))
                  && writeFile(root.path() + tx, makeImage("KZT407:TX:2.1.0.250512", imageSize - 64, 2))
                  && writeFile(root.path() + QLatin1String("/QXR05/UpdateInfoQXR05.ini"),
                               "[RX]\nFileName=QXR05R-2.1.0.250512.bin\n[TX]\nFileName=QXR05T-2.1.0.250512.bin\n")
                  && writeFile(root.path() + QLatin1String("/QXR05/updateinfoQXR05.txt"),
                               ("Date = 2025-05-12\nVersion = 2.1.0.250512\nRX_PathName = " + base + rx
                                + QStringLiteral("\nRX_Size = %1\nTX_PathName = ").arg(imageSize) + base + tx
                                + QStringLiteral("\nTX_Size = %1\n").arg(imageSize))
                                   .toUtf8());
        const QStringList paths{QStringLiteral("/"), QStringLiteral("/QXR05/updateinfoQXR05.txt"), rx, tx,
                                QStringLiteral("/QXR05/UpdateInfoQXR05.ini")};
        // Files that could not be written count as one failure, reported with those of both sides
        // after the rounds.
        int failed = ok ? 0 : 1;
        const int rounds = 9;
        const bench::Pairs e2e = bench::alternate(rounds, [&] {
            const double ms = toolOnlineUpdate(host);
            failed += ms < 0 ? 1 : 0;
            return ms;
        }, [&] {
            const double ms = curlOnlineUpdate(host, paths);
            failed += ms < 0 ? 1 : 0;
            return ms;
        });
        // A failed round returns -1, which would distort the medians, so one failure drops the
        // whole comparison.
        if (failed > 0) {
            std::fprintf(stderr, "online update failed %d times\n", failed);
            return 1;
        }
        std::printf("online update of a %d MiB package over loopback, exec to package in place, median of %d:\n",
                    packageMib, rounds);
        std::printf("  quorvane-cli upgrade --online  %8.1f ms\n", bench::median(e2e.tool));
        std::printf("  curl, the same five addresses  %8.1f ms\n", bench::median(e2e.reference));
        std::printf("  ratio (median, min-max)        %s\n", e2e.ratioText().c_str());
        bench::row(QStringLiteral("online update, %1 MiB package, exec to package in place (ms)").arg(packageMib).toStdString(),
                   e2e, "%.1f");
    }

    // Tool and bare transfer alternate, each first in every other round.
    int progressCalls = 0, failures = 0;
    const int rounds = 7;
    const bench::Pairs p = bench::alternate(rounds, [&] {
        QElapsedTimer t;
        t.start();
        // The callback does next to nothing, but the calls themselves are part of the measured
        // time.
        const bool ok = qv::DownloadFile(url, folder, nullptr, [&](int, qint64, qint64) { ++progressCalls; });
        failures += ok ? 0 : 1;
        return t.nsecsElapsed() / 1e6;
    }, [&] { return bareCurl(url.toUtf8(), folder + QLatin1String("bare.bin")); });
    if (failures > 0) {
        std::fprintf(stderr, "download failed\n");
        return 1;
    }
    const double o = bench::median(p.tool), b = bench::median(p.reference);
    std::printf("download of %d MiB over loopback, median of %d:\n", mib, rounds);
    std::printf("  DownloadFile      %8.1f ms  %7.1f MiB/s  (%d progress calls per download)\n", o, mib / (o / 1000),
                progressCalls / rounds);
    std::printf("  bare libcurl      %8.1f ms  %7.1f MiB/s\n", b, mib / (b / 1000));
    bench::row(QStringLiteral("download, %1 MiB over loopback (ms)").arg(mib).toStdString(), p, "%.1f");

    // A server that takes the connection and never answers.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(fd, 16);
    // bind was given port 0, so the kernel chose a free one; getsockname reads it back into `a`.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    const QString silent = QStringLiteral("127.0.0.1:%1").arg(ntohs(a.sin_port));
    QElapsedTimer t;
    t.start();
    // The result is not used; only the time until it gives up matters.
    qv::CheckNetConnection(QLatin1String("http://") + silent + QLatin1Char('/'));
    std::printf("probe of a silent server gives up after   %6.0f ms\n", t.nsecsElapsed() / 1e6);
    // Only the host is set, so the limits in force are the context's defaults.
    qv::UpdateContext c;
    c.updateHost = silent;
    qv::UpdateValues v;
    t.restart();
    qv::GetUpdateInfo(c, &v);
    std::printf("description from a silent server gives up after %6.0f ms (default limits)\n", t.nsecsElapsed() / 1e6);
    ::close(fd);
    server.kill();
    server.waitForFinished();
    return 0;
}
