// Kit network scan figures against the simulated NetworkManager: the time of one scan
// (CheckWifiAndScan, as START SEARCHING runs it) for 10, 60 and 150 access points,
// beside the reference, the least any scan must do: list the device's access points
// and read each one's properties once (raw D-Bus calls, nothing else). Scan and
// reference alternate; the median ratio and its spread are printed.
//   bench_wifi [--rounds N]
// Runs itself on a private bus (dbus-run-session) when it is not on one already.
#include "core/wifi/kit_wifi.h"
#include "support/wifi_sim.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace qv;

namespace {

const QString kNm = QStringLiteral("org.freedesktop.NetworkManager");
const QString kDevice = QStringLiteral("/org/freedesktop/NetworkManager/Devices/wlan0");

// The reference: every access point's properties read once.
int readAccessPointsOnce()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    QDBusMessage m = QDBusMessage::createMethodCall(kNm, kDevice, QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless"),
                                                    QStringLiteral("GetAccessPoints"));
    const QDBusMessage r = bus.call(m);
    const auto aps = qdbus_cast<QList<QDBusObjectPath>>(r.arguments().value(0));
    int read = 0;
    for (const QDBusObjectPath &p : aps) {
        QDBusMessage g = QDBusMessage::createMethodCall(kNm, p.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("GetAll"));
        g.setArguments({QStringLiteral("org.freedesktop.NetworkManager.AccessPoint")});
        read += bus.call(g).type() == QDBusMessage::ReplyMessage ? 1 : 0;
    }
    return read;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (!test::WifiSim::onPrivateBus()) {
        // Again, on a private bus that also stands in for the system bus.
        std::vector<char *> args{const_cast<char *>("dbus-run-session"), const_cast<char *>("--"),
                                 const_cast<char *>("sh"), const_cast<char *>("-c"),
                                 const_cast<char *>("DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS exec \"$@\""),
                                 const_cast<char *>("sh")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("dbus-run-session", args.data());
        std::perror("dbus-run-session");
        return 1;
    }
    QCoreApplication app(argc, argv);
    int rounds = 7;
    const QStringList a = app.arguments();
    if (const int i = a.indexOf("--rounds"); i >= 0 && i + 1 < a.size())
        rounds = std::max(1, a.at(i + 1).toInt());

    std::printf("wifi scan: one scan vs. reading every access point once (reference), %d rounds, A B A B\n", rounds);
    for (int count : {10, 60, 150}) {
        test::WifiSim wifi({"--access-points", QString::number(count)});
        if (!wifi.ready()) {
            std::fprintf(stderr, "the simulated NetworkManager did not start\n");
            return 1;
        }
        std::vector<double> scanMs, refMs, ratios;
        int found = 0, read = 0;
        for (int r = 0; r < rounds + 1; ++r) {
            KitNetworkListModel list;
            qint32 foundCount = 0;
            QElapsedTimer t;
            t.start();
            CheckWifiAndScan(list, foundCount);
            const double scan = double(t.nsecsElapsed()) / 1e6;
            t.restart();
            read = readAccessPointsOnce();
            const double ref = double(t.nsecsElapsed()) / 1e6;
            found = foundCount;
            if (r == 0)
                continue;  // warm-up
            scanMs.push_back(scan);
            refMs.push_back(ref);
            ratios.push_back(scan / ref);
        }
        std::printf("  %3d access points (%d read, %d kit networks listed): scan %.1f ms, reference %.1f ms, "
                    "ratio %.2f (min %.2f, max %.2f)\n",
                    count, read, found, median(scanMs), median(refMs), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
        std::fflush(stdout);
    }
    return 0;
}
