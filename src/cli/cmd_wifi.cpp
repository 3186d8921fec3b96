// quorvane-cli wifi-scan and wifi-connect: the kit networks through NetworkManager.
#include "cli/command_line.h"
#include "cli/kit_networks.h"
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

// What went wrong when the Wi-Fi service could not be opened, and what to do.
QString serviceErrorText(uint32_t error)
{
    return error == kWlanServiceNotActive
        ? QStringLiteral("NetworkManager is not running or not reachable on the system bus")
        : QStringLiteral("NetworkManager refused the request");
}

QString serviceHint(uint32_t error)
{
    return error == kWlanServiceNotActive
        ? QStringLiteral("Is NetworkManager installed and running (systemctl status NetworkManager)?")
        : QStringLiteral("Is this user allowed to use NetworkManager (nmcli general permissions)?");
}

// An error of `command` and its hint, on standard error.
void printServiceError(const char *command, uint32_t error)
{
    std::fprintf(stderr, "quorvane-cli %s: %s\n", command, qUtf8Printable(serviceErrorText(error)));
    if (!quietOutput())
        std::fprintf(stderr, "%s\n", qUtf8Printable(serviceHint(error)));
}

} // namespace

// The kit networks as the network choice list shows them: the SSID text and the
// strength its icon stands for.
int runWifiScan(const Args &args)
{
    const bool json = args.json();
    // One handle for the command: it tells whether the service answers, then scans.
    std::unique_ptr<WlanClient> client;
    if (const uint32_t e = OpenWlanClient(systemWlanService(), &client)) {
        if (json)
            printJson({{QStringLiteral("networks"), QJsonArray()},
                       {QStringLiteral("error"), serviceErrorText(e)},
                       {QStringLiteral("hint"), serviceHint(e)}});
        printServiceError("wifi-scan", e);
        return ExitFailed;
    }
    KitNetworkListModel list;
    qint32 FoundCount = 0;
    bool found = false;
    {
        // Whatever the scan itself prints is an error: standard output is for the list.
        StdoutToStderr errorsOnly;
        found = CheckWifiAndScan(*client, list, FoundCount);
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
        std::fprintf(stderr, "quorvane-cli wifi-scan: no kit network in reach\n");
        return ExitFailed;
    }
    for (const KitNetworkRow &row : list.rows())
        std::printf("%-34s %-6s (signal %u %%)\n", qUtf8Printable(row.text), strengthWord(row.iconId), row.quality);
    if (!quietOutput())
        std::printf("%d kit network%s found.\n", int(FoundCount), FoundCount == 1 ? "" : "s");
    return ExitOk;
}

// Joins the kit network whose SSID is exactly NAME: stores the kit profile when none
// of that name exists, asks the service to connect, and waits until the network is
// joined or --wait-seconds have passed. Exit code 0 only when it is joined.
int runWifiConnect(const Args &args)
{
    const QString name = args.positional().first();
    if (name.isEmpty())
        return args.usageError(QStringLiteral("NAME must not be empty"));
    int waitSeconds = 0;
    if (!args.integer("wait-seconds", 30, 1, 3600, &waitSeconds))
        return ExitUsage;
    const bool json = args.json();
    QJsonObject doc{{QStringLiteral("ssid"), name}, {QStringLiteral("joined"), false}};
    auto fail = [&](const QString &error, const QString &hint = {}) {
        if (json) {
            doc.insert(QStringLiteral("error"), error);
            if (!hint.isEmpty())
                doc.insert(QStringLiteral("hint"), hint);
            printJson(doc);
        }
        std::fprintf(stderr, "quorvane-cli wifi-connect: %s\n", qUtf8Printable(error));
        if (!hint.isEmpty() && !quietOutput())
            std::fprintf(stderr, "%s\n", qUtf8Printable(hint));
        return ExitFailed;
    };

    std::unique_ptr<WlanClient> client;
    if (const uint32_t e = OpenWlanClient(systemWlanService(), &client))
        return fail(serviceErrorText(e), serviceHint(e));
    const QString interfaceId = firstInterface(*client);
    if (interfaceId.isEmpty())
        return fail(QStringLiteral("no wireless interface"));
    std::vector<WlanAvailableNetwork> networks;
    if (client->availableNetworks(interfaceId, &networks) != kWlanOk)
        return fail(QStringLiteral("the visible networks could not be read"));

    // The kit networks in reach (each once), and the one named exactly.
    QStringList kitNetworks;
    const WlanAvailableNetwork *chosen = nullptr;
    for (const WlanAvailableNetwork &n : networks) {
        if (n.flags != 0 || !IsKitNetwork(*client, interfaceId, n.ssid))
            continue;
        const QString text = SsidToText(n.ssid);
        if (!text.contains(QStringLiteral("JQZ"), Qt::CaseInsensitive))
            continue;
        kitNetworks << text;
        if (text == name && !chosen)
            chosen = &n;
    }
    doc.insert(QStringLiteral("kitNetworks"), QJsonArray::fromStringList(kitNetworks));
    if (!chosen) {
        return fail(QStringLiteral("no kit network named \"%1\" in reach").arg(name),
                    kitNetworks.isEmpty() ? QStringLiteral("No kit network is in reach.")
                                          : QStringLiteral("Kit networks in reach: %1").arg(kitNetworks.join(QStringLiteral(", "))));
    }

    const bool profileFound = FindWlanProfile(*client, interfaceId, name);
    const bool profileWritten = !profileFound && SetKitWlanProfile(*client, interfaceId, name, *chosen);
    const char *profile = profileFound ? "found" : profileWritten ? "stored" : "notStored";
    doc.insert(QStringLiteral("profile"), QLatin1String(profile));
    const QString profileText = profileFound     ? QStringLiteral("stored profile found")
                                : profileWritten ? QStringLiteral("profile stored")
                                                 : QStringLiteral("no profile could be stored");
    const bool requested = ConnectWlanProfile(*client, interfaceId, name);
    doc.insert(QStringLiteral("connectRequested"), requested);
    client.reset();
    if (!requested)
        return fail(QStringLiteral("%1: %2, connect request refused").arg(name, profileText));

    if (!waitUntilJoined(chosen->ssid, waitSeconds))
        return fail(QStringLiteral("%1: %2, connect requested, not joined within %3 s").arg(name, profileText).arg(waitSeconds));
    doc.insert(QStringLiteral("joined"), true);
    if (json)
        printJson(doc);
    else
        std::printf("%s: %s, joined\n", qUtf8Printable(name), qUtf8Printable(profileText));
    return ExitOk;
}

} // namespace qv::cli
