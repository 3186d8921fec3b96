#pragma once
// quorvane-cli's command line: the commands, their options, the help text and the
// exit codes. One table describes every command; the parser and --help both read it.
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

namespace qv::cli {

enum ExitCode {
    ExitOk = 0,
    ExitFailed = 1,             // no unit found, not connected, time-out, no kit network, no connection
    ExitUsage = 2,              // unknown command or option, missing or bad value
    ExitUpToDate = 3,           // upgrade: the units already run the package's firmware
    ExitNotForThisDevice = 4,   // upgrade: the package is not meant for these units
    ExitCancelled = 5,          // upgrade: the question was answered no
    ExitNotVerified = 6,        // upgrade: a unit came back on its old build, or not at all
    ExitLowBattery = 7,         // upgrade: on battery below 30 %, without --allow-battery
    ExitInUse = 8,              // another copy of the tool (window or command line) holds the kit
    ExitSomeKitsFailed = 9,     // upgrade --all-kits: at least one kit failed (the others were done)
    ExitInterrupted = 130,      // upgrade: stopped by SIGINT (Ctrl-C) or SIGTERM
};

struct OptionDef {
    const char *name;       // long name, without dashes
    const char *valueName;  // nullptr for a flag
    const char *help;
};

class Args;

struct CommandDef {
    const char *name;
    const char *arguments;  // positional arguments for the synopsis, "" when none
    int positionalCount;    // exactly this many; -1: none or one
    const char *summary;
    QList<OptionDef> options;
    int (*run)(const Args &args);
    QList<int> exitCodes;   // the exit codes this command can return
};

// The parsed options of one command.
class Args {
public:
    Args(const CommandDef &command, const QCommandLineParser &parser) : m_command(command), m_parser(parser) {}

    const CommandDef &command() const { return m_command; }
    bool isSet(const char *name) const { return m_parser.isSet(QLatin1String(name)); }
    QString value(const char *name) const { return m_parser.value(QLatin1String(name)); }
    QStringList positional() const { return m_parser.positionalArguments(); }
    bool json() const { return isSet("json"); }
    bool quiet() const { return isSet("quiet"); }

    // The whole number given to option `name` (or `fallback` when it is absent); false
    // after printing a usage error when it is not a whole number within [min, max].
    bool integer(const char *name, int fallback, int min, int max, int *out) const;
    // Prints "quorvane-cli: message" and a hint naming the command's help; returns ExitUsage.
    int usageError(const QString &message) const;

private:
    const CommandDef &m_command;
    const QCommandLineParser &m_parser;
};

// Every command, in the order --help lists them.
const QList<CommandDef> &commands();

// The whole help text (every command, option and exit code, aligned), or the help of
// one command when `only` is given.
QString helpText(const CommandDef *only = nullptr);

// Parses and runs the command line (arguments without the program name).
int runCommandLine(const QStringList &arguments);

// The commands, one small function each over the core.
int runDiscover(const Args &args);
int runPackage(const Args &args);
int runUpgrade(const Args &args);
int runCheckUpdate(const Args &args);
int runDownload(const Args &args);
int runWifiScan(const Args &args);
int runWifiConnect(const Args &args);
int runHistory(const Args &args);
int runSupportBundle(const Args &args);

} // namespace qv::cli
