// Download throughput on loopback: DownloadFile (temporary file, progress, rename)
// beside a bare libcurl transfer into a file, and how long the update check waits on
// a server that never answers. Run inside a private network namespace:
//   unshare -n sh -c 'ip link set lo up && build/bench/update/bench_download [MiB]'
#include "common/paired.h"
#include "core/update/download.h"
#include "core/update/update_info.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

size_t toFile(char *data, size_t size, size_t count, void *f)
{
    return std::fwrite(data, size, count, static_cast<FILE *>(f)) * size;
}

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
    std::fclose(f);
    const double ms = t.nsecsElapsed() / 1e6;
    curl_easy_cleanup(c);
    return ms;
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
            block[i] = char(i);
            f.write(block);
        }
    }
    QProcess server;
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

    // Tool and bare transfer alternate, each first in every other round.
    int progressCalls = 0, failures = 0;
    const int rounds = 7;
    const bench::Pairs p = bench::alternate(rounds, [&] {
        QElapsedTimer t;
        t.start();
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
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    const QString silent = QStringLiteral("127.0.0.1:%1").arg(ntohs(a.sin_port));
    QElapsedTimer t;
    t.start();
    qv::CheckNetConnection(QLatin1String("http://") + silent + QLatin1Char('/'));
    std::printf("probe of a silent server gives up after   %6.0f ms\n", t.nsecsElapsed() / 1e6);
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
