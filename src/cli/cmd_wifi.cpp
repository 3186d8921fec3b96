// quorvane-cli wifi-scan and wifi-connect: the kit networks through NetworkManager.
#include "cli/command_line.h"
#include "cli/output.h"
#include "core/wifi/kit_wifi.h"

#include <QJsonArray>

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

const char *const kServiceUnreachable =
    "The NetworkManager service could not be reached: is it installed and running "
    "(systemctl status NetworkManager)?";

const char *unreachableText(uint32_t error)
{
    return error == kWlanServiceNotActive ? kServiceUnreachable : "The NetworkManager service refused the request.";
}

// Opens the Wi-Fi service once before the real work, to tell a user whose
// NetworkManager is not there why nothing can be listed. 0 when it answers.
uint32_t serviceError()
{
    std::unique_ptr<WlanClient> client;
    return OpenWlanClient(systemWlanService(), &client);
}

} // namespace

// The kit networks as the network choice list shows them: the SSID text and the
// strength its icon stands for.
int runWifiScan(const Args &args)
{
    const bool json = args.json();
    if (const uint32_t e = serviceError()) {
        if (json) {
            printJson({{QStringLiteral("networks"), QJsonArray()},
                       {QStringLiteral("error"), QStringLiteral("WlanOpenHandle failed with error: %1").arg(e)},
                       {QStringLiteral("hint"), QLatin1String(unreachableText(e))}});
        } else {
            PrintWlanError("WlanOpenHandle failed with error: %u\n", e);
            std::printf("%s\n", unreachableText(e));
        }
        return ExitFailed;
    }
    KitNetworkListModel list;
    qint32 FoundCount = 0;
    bool found = false;
    {
        StdoutToStderr quiet(json);
        found = CheckWifiAndScan(list, FoundCount);
    }
    if (json) {
        QJsonArray networks;
        for (const KitNetworkRow &row : list.rows())
            networks.append(QJsonObject{{QStringLiteral("ssid"), row.text},
                                        {QStringLiteral("strength"), QLatin1String(strengthWord(row.iconId))},
                                        {QStringLiteral("signal"), int(row.quality)}});
        printJson({{QStringLiteral("networks"), found ? networks : QJsonArray()}});
        return found ? ExitOk : ExitFailed;
    }
    if (!found) {
        std::printf("No kit network in reach.\n");
        return ExitFailed;
    }
    for (const KitNetworkRow &row : list.rows())
        std::printf("%-34s %-6s (signal %u %%)\n", qUtf8Printable(row.text), strengthWord(row.iconId), row.quality);
    std::printf("%d kit network%s found.\n", int(FoundCount), FoundCount == 1 ? "" : "s");
    return ExitOk;
}

// The connect pass for NAME: what it did for each visible kit network whose name
// contains NAME. Exit code 0 when at least one connect request was accepted.
int runWifiConnect(const Args &args)
{
    const QString name = args.positional().first();
    if (name.isEmpty())
        return args.usageError(QStringLiteral("NAME must not be empty"));
    if (const uint32_t e = serviceError()) {
        PrintWlanError("WlanOpenHandle failed with error: %u\n", e);
        std::printf("%s\n", unreachableText(e));
        return ExitFailed;
    }
    std::vector<KitConnectStep> steps;
    if (!ConnectKitNetwork(name, &steps)) {
        std::printf("The visible networks could not be read.\n");
        return ExitFailed;
    }
    if (steps.empty()) {
        std::printf("No visible kit network matches \"%s\".\n", qUtf8Printable(name));
        return ExitFailed;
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
    return accepted ? ExitOk : ExitFailed;
}

} // namespace qv::cli
