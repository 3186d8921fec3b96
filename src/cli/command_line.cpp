/*
 * Turns the words typed after the program name into one command run and its exit code. The table
 * in commands() drives the work: word lookup, option parsing, argument counts, help text and the
 * function to call all come from its entries. runCommandLine() finds the command word, parses the
 * remaining words against that entry and answers help and usage errors before any log is opened.
 * Only then does it set quiet mode, start the support log, take the kit lock and clear stale
 * staging folders where the command needs that, run the command and close the log. Args gives the
 * command its checked values.
 */
#include "cli/command_line.h"

#include "cli/output.h"
#include "core/package/workfolder.h"
#include "platform/kit_lock.h"
#include "platform/support_log.h"
#include "platform/trace.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>

namespace qv::cli {

namespace {

// Besides the messages, this name stands in for the program path that QCommandLineParser expects
// as first argument, and it names the support log and the kit lock's owner.
constexpr const char *kProgram = "quorvane-cli";

// Shared by the table entries that print a single document; upgrade has its own "json" entry
// because it prints one line per event.
const OptionDef kJson{"json", nullptr, "print one JSON document (see the README for its schema)"};

// Options every command takes.
const QList<OptionDef> kCommonOptions = {
    {"verbose", nullptr, "show the trace on the console too (the support log always gets it)"},
    {"quiet", nullptr, "print only results and errors, no progress"},
    {"help", nullptr, "show this help (-h)"},
};

struct ExitCodeText {
    int code;
    const char *text;
};
// The order here is the order in the help. A command's own help filters this list by its
// exitCodes, so a code without a row here would be missing from the help without any error.
const ExitCodeText kExitCodes[] = {
    {ExitOk, "done"},
    {ExitFailed, "failed: no unit found, not connected, time-out, no kit network, no network connection"},
    {ExitUsage, "usage: unknown command or option, missing or bad value"},
    {ExitUpToDate, "upgrade: the units' firmware is up to date"},
    {ExitNotForThisDevice, "upgrade: the package is not for this device"},
    {ExitCancelled, "upgrade: cancelled at the question"},
    {ExitNotVerified, "upgrade: a unit did not come back with its new firmware"},
    {ExitLowBattery, "upgrade: the computer runs on a battery below 30 % (see --allow-battery)"},
    {ExitInUse, "in use: another copy of the tool (the window or a command) holds the kit"},
    {ExitSomeKitsFailed, "upgrade --all-kits: some kits failed (see the summary; the others were done)"},
    {ExitInterrupted, "upgrade, download: interrupted by Ctrl-C (SIGINT), SIGTERM or SIGHUP (a closed terminal)"},
};

// Gives "--seconds N" for an option with a value name and plain "--json" for one whose value name
// is null.
QString optionLabel(const OptionDef &o)
{
    QString s = QStringLiteral("--") + QLatin1String(o.name);
    if (o.valueName)
        s += QLatin1Char(' ') + QLatin1String(o.valueName);
    return s;
}

// The arguments text is dereferenced without a null test, so a command that takes none must have
// "" in the table, not nullptr.
QString synopsis(const CommandDef &c)
{
    QString s = QLatin1String(c.name);
    if (*c.arguments)
        s += QLatin1Char(' ') + QLatin1String(c.arguments);
    return s;
}

// Rows of two columns, the second aligned at one column for the whole text.
struct HelpRow {
    QString left;
    QString right;
};

// Headings and sections are matched by index, so there must be a heading for each section.
QString render(const QList<QList<HelpRow>> &sections, const QStringList &headings, const QString &intro,
               const QString &outro)
{
    // The width is taken over all sections before any row is written, which keeps the right column
    // aligned across them. In the help of wifi-connect the longest left cell is "
    // --wait-seconds N" with 20 characters, so with the indent of 2 and the gap of 2 each right
    // cell starts after 24 characters.
    int width = 0;
    for (const auto &rows : sections)
        for (const HelpRow &r : rows)
            width = qMax(width, int(r.left.size()));
    QString out = intro;
    for (int i = 0; i < sections.size(); ++i) {
        out += QLatin1Char('\n') + headings.at(i) + QLatin1Char('\n');
        for (const HelpRow &r : sections.at(i))
        {
            QString line = QStringLiteral("  ") + r.left.leftJustified(width + 2) + r.right;
            // A row with an empty right cell would otherwise end in the padding.
            while (line.endsWith(QLatin1Char(' ')))
                line.chop(1);
            out += line + QLatin1Char('\n');
        }
    }
    return out + outro;
}

// The command's own row comes first, then its options, indented by four more spaces so that they
// read as belonging to it.
QList<HelpRow> commandRows(const CommandDef &c)
{
    QList<HelpRow> rows{{synopsis(c), QLatin1String(c.summary)}};
    for (const OptionDef &o : c.options)
        rows.append({QStringLiteral("    ") + optionLabel(o), QLatin1String(o.help)});
    return rows;
}

// The path is asked for with the same program name that supportlog::start() gets, so the help can
// show it although no log is open at that point.
QString outroText()
{
    return QStringLiteral("\nSupport log (the trace of every run, a few files kept):\n  %1\n")
        .arg(supportlog::filePath(QLatin1String(kProgram)));
}

QList<HelpRow> commonRows(bool withVersion)
{
    // The texts are picked from kCommonOptions by position, so reordering that list would put the
    // wrong help beside a flag.
    QList<HelpRow> rows = {{QStringLiteral("-v, --verbose"), QLatin1String(kCommonOptions[0].help)},
                           {QStringLiteral("-q, --quiet"), QLatin1String(kCommonOptions[1].help)},
                           {QStringLiteral("-h, --help"), QStringLiteral("show this help")}};
    // Only the general help lists --version, since it is accepted only when no command word is
    // given; "discover --version" ends as an unknown option.
    if (withVersion)
        rows.append({QStringLiteral("--version"), QStringLiteral("show the version and end")});
    return rows;
}

// Every exit code, or only those `only` can return.
QList<HelpRow> exitRows(const CommandDef *only = nullptr)
{
    // The rows follow the order of kExitCodes, whatever the order in the command's own list.
    QList<HelpRow> rows;
    for (const ExitCodeText &e : kExitCodes) {
        if (!only || only->exitCodes.contains(e.code))
            rows.append({QString::number(e.code), QLatin1String(e.text)});
    }
    return rows;
}

// A value name makes the parser demand a value; without one the option is a plain switch. An
// option of another command is not registered and so is reported as unknown.
void addOptions(QCommandLineParser &parser, const CommandDef &c)
{
    for (const OptionDef &o : c.options) {
        if (o.valueName)
            parser.addOption(QCommandLineOption(QLatin1String(o.name), QLatin1String(o.help), QLatin1String(o.valueName)));
        else
            parser.addOption(QCommandLineOption(QLatin1String(o.name), QLatin1String(o.help)));
    }
    // The descriptions stay empty because the help is built by helpText() and not by the parser.
    // The parser used when there is no command word registers the same three options itself, so a
    // new common option has to be added there too.
    parser.addOption(QCommandLineOption({QStringLiteral("v"), QStringLiteral("verbose")}, QString()));
    parser.addOption(QCommandLineOption({QStringLiteral("q"), QStringLiteral("quiet")}, QString()));
    parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QString()));
}

// Every usage error reads "quorvane-cli: message", lower case and without a full stop,
// then names the help to read.
int usage(const QString &message, const QString &hintCommand = {})
{
    // The text built for the hint is a temporary that lives until the end of this call, which is
    // why its pointer is used only as a direct argument.
    std::fprintf(stderr, "%s: %s\nTry '%s%s --help' for more information.\n", kProgram, qUtf8Printable(message),
                 kProgram, hintCommand.isEmpty() ? "" : qUtf8Printable(QLatin1Char(' ') + hintCommand));
    return ExitUsage;
}

// The parser's complaint in the same words as ours: "unknown option '--jsn'",
// "option '--seconds' needs a value".
QString parserError(const QCommandLineParser &parser, const QStringList &arguments)
{
    auto dashed = [](const QString &name) {
        return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    };
    // Unknown options are checked first and only the first one is named, even when there are
    // several.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty())
        return QStringLiteral("unknown option '%1'").arg(dashed(unknown.first()));
    // The parser quotes the argument it stopped at, so the search looks for the quoted argument
    // and does not depend on the wording around it. Arguments with "=" already carry a value and
    // are skipped.
    for (const QString &a : arguments) {
        if (!a.startsWith(QLatin1Char('-')) || a.contains(QLatin1Char('=')))
            continue;
        // The dashes come off here and dashed() puts them back by length: "--seconds" becomes
        // "seconds", then "--seconds" again, while a single letter gets one dash.
        const QString name = a.mid(a.startsWith(QStringLiteral("--")) ? 2 : 1);
        if (parser.errorText().contains(QLatin1Char('\'') + a + QLatin1Char('\'')))
            return QStringLiteral("option '%1' needs a value").arg(dashed(name));
    }
    // Any other complaint keeps the parser's wording, changed only to fit the style of usage(): no
    // final full stop and a lower-case first letter. The empty test protects the access to the
    // first character.
    QString text = parser.errorText();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

// The match is exact and case-sensitive. The pointer leads into the static table of commands(), so
// it stays valid after the call; no match gives nullptr.
const CommandDef *findCommand(const QString &name)
{
    for (const CommandDef &c : commands()) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

} // namespace

// On false the message has already been printed and *out is unchanged, so the caller only has to
// return ExitUsage. The fallback is not checked against the range. With wifi-connect's fallback 30
// and range 1 to 3600, a missing option gives 30, "45" gives 45, and "0" or "4000" is refused.
bool Args::integer(const char *name, int fallback, int min, int max, int *out) const
{
    if (!isSet(name)) {
        *out = fallback;
        return true;
    }
    // Empty text, trailing letters and numbers too large for an int all leave ok false, so they
    // get the same message as a value out of range.
    bool ok = false;
    const int v = value(name).trimmed().toInt(&ok);
    if (!ok || v < min || v > max) {
        // The user's text is filled in last: a "%1" typed by the user would otherwise be taken as
        // a place marker by a later arg() call.
        usageError(QStringLiteral("--%1 needs a whole number from %2 to %3, not '%4'")
                       .arg(QLatin1String(name)).arg(min).arg(max).arg(value(name)));
        return false;
    }
    *out = v;
    return true;
}

int Args::usageError(const QString &message) const
{
    return usage(message, QLatin1String(m_command.name));
}

// The number after the arguments text is the count of positional arguments: 0 for none, 1 for
// exactly one, -1 for at most one. An option name must take a value in all commands or in none,
// because takesNextArgument() looks it up before the command is known. The exit codes at the end
// of an entry only feed the help. takesKitLock() and usesWorkFolder() go by command name, so a new
// or renamed command has to be considered there as well.
const QList<CommandDef> &commands()
{
    static const QList<CommandDef> table = {
        {"discover", "", 0, "list the kit's units found on the local networks (exit 1 when none, or fewer than --count)",
         {{"seconds", "N", "search for N seconds (default 12)"},
          {"count", "N", "end as soon as N units are listed; exit 1 when fewer are found"},
          kJson},
         runDiscover,
         {ExitOk, ExitFailed, ExitUsage, ExitInUse}},
        {"package", "", 0, "show the working folder, the firmware package and its check", {kJson}, runPackage,
         {ExitOk, ExitUsage}},
        {"upgrade", "", 0, "upgrade the units in reach and wait for them to come back",
         {{"yes", nullptr, "answer yes to the question before the upgrade"},
          {"online", nullptr, "first fetch newer firmware from the update server"},
          {"no-wait", nullptr, "end once the resets are sent, without waiting for the units"},
          {"wait-seconds", "N", "wait up to N seconds for the units to come back with their new build (default 90)"},
          {"discover-seconds", "N", "give up when no unit is found within N seconds (default 20)"},
          {"timeout", "S", "give up after S seconds in all (default 300)"},
          {"allow-battery", nullptr, "upgrade even when the computer runs on a battery below 30 %"},
          {"notify", nullptr, "show a desktop notification with the result at the end"},
          {"all-kits", nullptr, "upgrade every kit network in reach, one after another, strongest first"},
          {"kits", "SSID,...", "with --all-kits: only the kit networks named"},
          {"max-failures", "N", "with --all-kits: stop after N failed kits"},
          {"wait-for-kits", "S", "with --all-kits: wait up to S seconds for further kits to appear (default 0)"},
          {"json", nullptr, "print one JSON line per event, then a summary line"}},
         runUpgrade,
         {ExitOk, ExitFailed, ExitUsage, ExitUpToDate, ExitNotForThisDevice, ExitCancelled, ExitNotVerified,
          ExitLowBattery, ExitInUse, ExitSomeKitsFailed, ExitInterrupted}},
        {"check-update", "", 0, "ask the update server for newer firmware", {kJson}, runCheckUpdate,
         {ExitOk, ExitFailed, ExitUsage}},
        {"download", "", 0,
         "fetch newer firmware from the update server into the working folder, for a site without internet",
         {kJson}, runDownload,
         {ExitOk, ExitFailed, ExitUsage, ExitInUse, ExitInterrupted}},
        {"wifi-scan", "", 0, "list the kit's Wi-Fi networks in reach", {kJson}, runWifiScan,
         {ExitOk, ExitFailed, ExitUsage}},
        {"wifi-connect", "NAME", 1, "join the kit network whose name is exactly NAME and wait until it is joined",
         {{"wait-seconds", "N", "wait up to N seconds for the network to be joined (default 30)"}, kJson},
         runWifiConnect,
         {ExitOk, ExitFailed, ExitUsage, ExitInUse}},
        {"history", "", 0, "list the recorded upgrade runs, newest first",
         {{"csv", nullptr, "print one row per unit as CSV (RFC 4180) for a spreadsheet"},
          {"unit", "MAC", "only the runs of the unit with this MAC address"},
          kJson},
         runHistory,
         {ExitOk, ExitUsage}},
        {"support-bundle", "[FILE]", -1, "write the support logs, the history and the versions into one .tar.gz",
         {kJson}, runSupportBundle,
         {ExitOk, ExitFailed, ExitUsage}},
    };
    return table;
}

// A null pointer gives the general help with every command; otherwise the text covers that one
// command and the exit codes it lists.
QString helpText(const CommandDef *only)
{
    if (only) {
        return render({commandRows(*only), commonRows(false), exitRows(only)},
                      {QStringLiteral("Command and options:"), QStringLiteral("Options for every command:"),
                       QStringLiteral("Exit codes:")},
                      QStringLiteral("Usage: %1 %2 [OPTIONS]\n").arg(QLatin1String(kProgram), synopsis(*only)),
                      outroText());
    }
    QList<HelpRow> rows;
    for (const CommandDef &c : commands())
        rows += commandRows(c);
    return render({rows, commonRows(true), exitRows()},
                  {QStringLiteral("Commands and their options:"), QStringLiteral("Options for every command:"),
                   QStringLiteral("Exit codes:")},
                  QStringLiteral("Usage: %1 [OPTIONS] COMMAND [OPTIONS]\n"
                                 "       %1 help [COMMAND]\n\n"
                                 "Camzorva Upgrade Tool, command line: finds the kit's units, upgrades their\n"
                                 "firmware and fetches newer firmware, over the same core as the window.\n")
                      .arg(QLatin1String(kProgram)),
                  outroText());
}

namespace {

// The commands that touch the units, the discovery port or the working folder; the
// others only read, and run beside a copy that holds the kit.
bool takesKitLock(const CommandDef &command)
{
    // These are the same four commands that list ExitInUse in the table; a change to one has to be
    // made in the other for the help to stay true.
    for (const char *name : {"discover", "upgrade", "download", "wifi-connect"})
        if (qstrcmp(command.name, name) == 0)
            return true;
    return false;
}

// Names the commands before which stale staging folders are cleared. The set differs from that of
// takesKitLock(): package and check-update clear without holding the lock, discover and
// wifi-connect hold it without clearing, and upgrade and download do both.
bool usesWorkFolder(const CommandDef &command)
{
    for (const char *name : {"package", "upgrade", "check-update", "download"})
        if (qstrcmp(command.name, name) == 0)
            return true;
    return false;
}

} // namespace

namespace {

// True when some command's option `argument` (as typed, "--name" without "=value")
// takes its value from the next argument.
bool takesNextArgument(const QString &argument)
{
    // The short options take no value, and "--seconds=5" carries its own, so neither uses up the
    // next argument.
    if (!argument.startsWith(QStringLiteral("--")) || argument.contains(QLatin1Char('=')))
        return false;
    const QStringView name = QStringView(argument).mid(2);
    // The command word has not been found yet, so the options of every command are searched.
    for (const CommandDef &c : commands()) {
        for (const OptionDef &o : c.options) {
            if (o.valueName && name == QLatin1String(o.name))
                return true;
        }
    }
    return false;
}

} // namespace

int runCommandLine(const QStringList &arguments)
{
    // The command is the first word that is neither an option nor an option's value;
    // every option, before or after it, belongs to that command.
    qsizetype at = -1;
    // For "--wait-seconds 60 wifi-connect KIT" the first word takes a value, so "60" is skipped
    // and at becomes 2. Without the skip "60" would be looked up as the command.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        // After "--" the next word is the command even if it starts with a dash. The "--" itself
        // stays in the list, so the parser later treats all that follows as positional arguments.
        if (a == QStringLiteral("--")) {
            at = i + 1 < arguments.size() ? i + 1 : -1;
            break;
        }
        // A single "-" counts as a word, not as an option, and so ends as an unknown command.
        if (!a.startsWith(QLatin1Char('-')) || a == QStringLiteral("-")) {
            at = i;
            break;
        }
        if (takesNextArgument(a))
            ++i;
    }
    // Only the common options and --version are known here, so "--json" alone is reported as an
    // unknown option, and "-v" alone gets as far as "no command given". When both --version and
    // --help are present, the version wins.
    if (at < 0) {
        QCommandLineParser parser;
        parser.addOption(QCommandLineOption({QStringLiteral("v"), QStringLiteral("verbose")}, QString()));
        parser.addOption(QCommandLineOption({QStringLiteral("q"), QStringLiteral("quiet")}, QString()));
        parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QString()));
        parser.addOption(QCommandLineOption(QStringLiteral("version"), QString()));
        if (!parser.parse(QStringList{QLatin1String(kProgram)} + arguments))
            return usage(parserError(parser, arguments));
        if (parser.isSet(QStringLiteral("version"))) {
            std::printf("%s %s\n", kProgram, qPrintable(QCoreApplication::applicationVersion()));
            return ExitOk;
        }
        if (parser.isSet(QStringLiteral("help"))) {
            std::fputs(qUtf8Printable(helpText()), stdout);
            return ExitOk;
        }
        return usage(QStringLiteral("no command given"));
    }

    const QString name = arguments.at(at);
    // "help" is not in the table, so it has to be handled before the lookup. The filter drops
    // options and empty words, so "help -v upgrade" shows the help for upgrade, while "help help"
    // is an unknown command.
    if (name == QLatin1String("help")) {
        // "help" alone, or "help COMMAND" for that command's help.
        const QStringList topics = arguments.mid(at + 1).filter(QRegularExpression(QStringLiteral("^[^-]")));
        if (topics.size() > 1)
            return usage(QStringLiteral("extra argument '%1'").arg(topics.at(1)), QStringLiteral("help"));
        if (topics.isEmpty()) {
            std::fputs(qUtf8Printable(helpText()), stdout);
            return ExitOk;
        }
        const CommandDef *topic = findCommand(topics.first());
        if (!topic)
            return usage(QStringLiteral("unknown command '%1'").arg(topics.first()));
        std::fputs(qUtf8Printable(helpText(topic)), stdout);
        return ExitOk;
    }
    const CommandDef *command = findCommand(name);
    if (!command)
        return usage(QStringLiteral("unknown command '%1'").arg(name));
    // With the command word removed, the parser's positional arguments are the command's own and
    // can be counted directly.
    QStringList rest = arguments;
    rest.removeAt(at);
    QCommandLineParser parser;
    // Options may follow the arguments, as in "wifi-connect KIT --json"; in the other mode
    // "--json" would be counted as an extra argument.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    addOptions(parser, *command);
    if (!parser.parse(QStringList{QLatin1String(kProgram)} + rest))
        return usage(parserError(parser, rest), QLatin1String(command->name));
    // Comes before the count checks so that "wifi-connect --help" works without NAME. A parse
    // error still comes first.
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qUtf8Printable(helpText(command)), stdout);
        return ExitOk;
    }
    const Args args(*command, parser);
    const QStringList positional = parser.positionalArguments();
    // A count of -1 allows one argument here and can never fail the lower check below, so
    // support-bundle runs with or without FILE. For wifi-connect both checks together guarantee
    // exactly one, which lets runWifiConnect() take the first positional argument without a test.
    const int most = command->positionalCount < 0 ? 1 : command->positionalCount;
    if (positional.size() > most)
        return args.usageError(QStringLiteral("extra argument '%1'").arg(positional.at(most)));
    if (positional.size() < command->positionalCount)
        return args.usageError(QStringLiteral("needs %1").arg(QLatin1String(command->arguments)));

    // Set before the command runs, since the commands ask quietOutput() when they decide whether
    // to print hints and totals. Usage errors found above have returned already and leave no trace
    // in the log; from the start of the log onwards each return is preceded by supportlog::stop().
    setQuietOutput(parser.isSet(QStringLiteral("quiet")));
    supportlog::Options log;
    log.consoleTrace = parser.isSet(QStringLiteral("verbose"));
    supportlog::start(QLatin1String(kProgram), log);
    trace("%s %s\n", kProgram, qUtf8Printable(arguments.join(QLatin1Char(' '))));
    // One copy of the tool owns the kit: two would share the discovery port (the units'
    // replies reach only one of them) and could send a unit two images.
    KitLock lock;
    // The lock object is declared outside this block so that it lasts until the function returns,
    // past the command's run. For the other commands it is never acquired.
    if (takesKitLock(*command)) {
        // A failed acquire() with a problem text means the lock itself could not be used and gives
        // ExitFailed. A failure without a text falls through to the held() test and gives
        // ExitInUse.
        if (!lock.acquire(QLatin1String(kProgram)) && !lock.problem().isEmpty()) {
            std::fprintf(stderr, "%s %s: %s.\n", kProgram, command->name, qUtf8Printable(lock.problem()));
            trace("%s %s: %s\n", kProgram, command->name, qUtf8Printable(lock.problem()));
            supportlog::stop();
            return ExitFailed;
        }
        if (!lock.held()) {
            // The holder can be unknown; the message then speaks of another copy of the tool,
            // while the trace keeps the empty name.
            const QString holder = KitLock::holder();
            std::fprintf(stderr, "%s %s: the kit is in use by %s; only one copy of the tool may use it at a time.\n",
                         kProgram, command->name,
                         qUtf8Printable(holder.isEmpty() ? QStringLiteral("another copy of the tool") : holder));
            trace("%s %s: kit lock held by %s\n", kProgram, command->name, qUtf8Printable(holder));
            supportlog::stop();
            return ExitInUse;
        }
    }
    // A download killed part-way leaves its staging folder in the working folder; every
    // command that uses the folder clears such leftovers first (never the package, nor
    // a staging folder a running download holds: it is locked while in use).
    if (usesWorkFolder(*command))
        RemoveStaleStaging(WorkFolder().isEmpty() ? GetWorkFolder() : WorkFolder());
    // The command's result becomes the exit code of the program unchanged, including an ExitUsage
    // from a bad value that only the command itself checks.
    const int code = command->run(args);
    // Standard output to a pipe or file is buffered in full, so the results are pushed out before
    // the closing log work.
    std::fflush(stdout);
    trace("%s %s: exit code %d\n", kProgram, command->name, code);
    // A failure: the discovery passes' lines before it go to the log as well.
    if (code == ExitFailed || code == ExitNotVerified || code == ExitInterrupted)
        supportlog::writeRecentPasses(QStringLiteral("%1 %2 ended with exit code %3")
                                          .arg(QLatin1String(kProgram), QLatin1String(command->name))
                                          .arg(code));
    // Comes last because the exit code line and the recent passes above still have to reach the
    // log.
    supportlog::stop();
    return code;
}

} // namespace qv::cli
