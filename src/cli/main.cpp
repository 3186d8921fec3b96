// quorvane-cli: a headless front end over the same core as the window.
#include "cli/commands.h"

#include <QCoreApplication>

#include <cstdio>

namespace qv::cli {

bool optionValue(const QStringList &args, const QString &name, QString *value)
{
    const int i = args.indexOf(name);
    if (i < 0)
        return true;
    if (i + 1 >= args.size())
        return false;
    *value = args.at(i + 1);
    return true;
}

} // namespace qv::cli

namespace {

using qv::cli::Command;

const Command kCommands[] = {
    {"discover", "discover [--seconds N]",
     "list the kit's units found on the local networks (default 12 s)", qv::cli::runDiscover},
    {"package", "package", "show the working folder, the firmware package and its check", qv::cli::runPackage},
    {"upgrade", "upgrade [--yes] [--timeout S] [--online] [--no-wait]",
     "upgrade the listed units (exit 0 done, 1 not connected or time-out, 3 up to date, "
     "4 not for this device, 5 cancelled)", qv::cli::runUpgrade},
    {"check-update", "check-update", "ask the update server for newer firmware", qv::cli::runCheckUpdate},
    {"wifi-scan", "wifi-scan", "list the kit's Wi-Fi networks in reach", qv::cli::runWifiScan},
    {"wifi-connect", "wifi-connect NAME", "join the kit network NAME", qv::cli::runWifiConnect},
};

void printHelp()
{
    std::printf("Usage: quorvane-cli COMMAND [OPTIONS]\n\n"
                "Camzorva Upgrade Tool, command line. Commands:\n");
    for (const Command &c : kCommands)
        std::printf("  %-42s %s\n", c.usage, c.summary);
    std::printf("\n  %-42s %s\n", "--help", "show this help");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")
        || args.first() == QLatin1String("help")) {
        printHelp();
        return args.isEmpty() ? 2 : 0;
    }
    if (args.first() == QLatin1String("--version")) {
        std::printf("quorvane-cli %s\n", QUORVANE_VERSION);
        return 0;
    }
    const QString name = args.takeFirst();
    for (const Command &c : kCommands) {
        if (name == QLatin1String(c.name)) {
            if (args.contains(QLatin1String("--help"))) {
                std::printf("Usage: quorvane-cli %s\n  %s\n", c.usage, c.summary);
                return 0;
            }
            return c.run(args);
        }
    }
    std::fprintf(stderr, "quorvane-cli: unknown command '%s' (see --help)\n", qPrintable(name));
    return 2;
}
