#include "cli/commands.h"
#include "core/wifi/kit_wifi.h"

#include <cstdio>

namespace qv::cli {

namespace {

const char *strengthWord(int iconId)
{
    switch (iconId) {
    case kIconSignalStrong: return "strong";
    case kIconSignalMedium: return "medium";
    default: return "weak";
    }
}

} // namespace

// The kit networks as the network choice list shows them: the SSID text and the
// strength its icon stands for.
int runWifiScan(const QStringList &args)
{
    if (!args.isEmpty()) {
        std::fprintf(stderr, "quorvane-cli wifi-scan: takes no arguments\n");
        return 2;
    }
    KitNetworkListModel list;
    qint32 FoundCount = 0;
    const bool found = CheckWifiAndScan(list, FoundCount);
    if (!found) {
        std::printf("No kit network in reach.\n");
        return 1;
    }
    for (const KitNetworkRow &row : list.rows())
        std::printf("%-34s %-6s (signal %u %%)\n", qUtf8Printable(row.text), strengthWord(row.iconId), row.quality);
    std::printf("%d kit network%s found.\n", int(FoundCount), FoundCount == 1 ? "" : "s");
    return 0;
}

// The connect pass for NAME: what it did for each visible kit network whose name
// contains NAME. Exit code 0 when at least one connect request was accepted.
int runWifiConnect(const QStringList &args)
{
    if (args.size() != 1 || args.first().isEmpty()) {
        std::fprintf(stderr, "Usage: quorvane-cli wifi-connect NAME\n");
        return 2;
    }
    const QString name = args.first();
    std::vector<KitConnectStep> steps;
    if (!ConnectKitNetwork(name, &steps)) {
        std::printf("The visible networks could not be read.\n");
        return 1;
    }
    if (steps.empty()) {
        std::printf("No visible kit network matches \"%s\".\n", qUtf8Printable(name));
        return 1;
    }
    bool accepted = false;
    for (const KitConnectStep &s : steps) {
        const char *profile = s.profileFound     ? "stored profile found"
                              : s.profileWritten ? "profile stored"
                                                 : "no profile could be stored";
        std::printf("%s: %s, %s\n", qUtf8Printable(s.ssidText), profile,
                    s.connectAccepted ? "connect requested" : "connect request refused");
        accepted = accepted || s.connectAccepted;
    }
    return accepted ? 0 : 1;
}

} // namespace qv::cli
