// Kit network scan figures against the simulated NetworkManager: the time of one scan
// (CheckWifiAndScan, as START SEARCHING runs it) for 10, 60 and 150 access points,
// beside the reference, the least any scan must do: one GetManagedObjects call, its
// answer read whole (every object's properties, as a client must to find the access
// points), nothing else. Scan and reference alternate (A B A B); the median ratio and
// its spread are printed as table rows.
//   bench_wifi [--rounds N]
// Runs itself on a private bus (dbus-run-session) when it is not on one already.
#include "core/wifi/kit_wifi.h"
#include "platform/wlan_nm.h"
#include "common/paired.h"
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

// The reference: every object NetworkManager manages, with its properties, in one call
// and read whole. The number of access points read.
int readManagedObjectsOnce()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    const QDBusMessage m = QDBusMessage::createMethodCall(kNm, QStringLiteral("/org/freedesktop"),
                                                          QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                          QStringLiteral("GetManagedObjects"));
    const QDBusMessage r = bus.call(m);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return 0;
    int read = 0;
    for (const auto &interfaces : nm::readManagedObjects(r.arguments().first().value<QDBusArgument>()))
        read += interfaces.contains(QStringLiteral("org.freedesktop.NetworkManager.AccessPoint")) ? 1 : 0;
    return read;
}

} // namespace

int main(int argc, char **argv)
{
    if (!test::WifiSim::onPrivateBus())
        return test::WifiSim::runOnPrivateBus(argc, argv);
    QCoreApplication app(argc, argv);
    int rounds = 7;
    const QStringList a = app.arguments();
    if (const int i = a.indexOf("--rounds"); i >= 0 && i + 1 < a.size())
        rounds = std::max(1, a.at(i + 1).toInt());

    std::printf("wifi scan: one scan vs. one GetManagedObjects read whole (reference), %d rounds, A B A B\n", rounds);
    for (int count : {10, 60, 150}) {
        test::WifiSim wifi({"--access-points", QString::number(count)});
        if (!wifi.ready()) {
            std::fprintf(stderr, "the simulated NetworkManager did not start\n");
            return 1;
        }
        int found = 0, read = 0;
        // A warm-up of each, not counted.
        {
            KitNetworkListModel list;
            qint32 foundCount = 0;
            CheckWifiAndScan(list, foundCount);
            readManagedObjectsOnce();
        }
        const bench::Pairs p = bench::alternate(rounds, [&] {
            KitNetworkListModel list;
            qint32 foundCount = 0;
            QElapsedTimer t;
            t.start();
            CheckWifiAndScan(list, foundCount);
            found = foundCount;
            return double(t.nsecsElapsed()) / 1e6;
        }, [&] {
            QElapsedTimer t;
            t.start();
            read = readManagedObjectsOnce();
            return double(t.nsecsElapsed()) / 1e6;
        });
        std::printf("  %3d access points (%d read by the reference, %d kit networks listed)\n", count, read, found);
        bench::row(QStringLiteral("Wi-Fi scan, %1 access points (ms)").arg(count).toStdString(), p, "%.1f");
    }
    return 0;
}
