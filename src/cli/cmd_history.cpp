// quorvane-cli history: the upgrade runs recorded, newest first.
#include "cli/command_line.h"
#include "cli/output.h"
#include "core/history/upgrade_history.h"

#include <QJsonArray>

#include <cstdio>

namespace qv::cli {

namespace {

// Reads the recorded upgrade runs, narrows them to one unit when --unit asks for it, and writes
// them as JSON, CSV or indented text. runHistory filters the list once, then hands the same list
// to whichever form was chosen. The JSON and CSV branches return early, so text is what remains
// when neither is asked for. What the reader warns about goes to standard error in every form,
// which keeps standard output usable in a pipe.
QString durationText(qint64 ms)
{
    if (ms < 0)
        return {};
    // Adding 500 rounds to the nearest second: 1499 ms gives 1 s and 1500 ms gives 2 s. 59500 ms
    // rounds up to 60 first, so it shows as "1 min 0 s" and never as "60 s".
    const qint64 s = (ms + 500) / 1000;
    return s >= 60 ? QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60) : QStringLiteral("%1 s").arg(s);
}

void printTable(const QList<history::RunRecord> &runs)
{
    if (runs.isEmpty()) {
        std::printf("No upgrade recorded yet.\n");
        return;
    }
    for (const history::RunRecord &r : runs) {
        QString head = history::localTimeText(r) + QStringLiteral("  ");
        head += r.kitNetwork.isEmpty() ? QStringLiteral("kit network unknown") : QStringLiteral("kit ") + r.kitNetwork;
        head += QStringLiteral("  ") + (r.packageSource.isEmpty() ? QStringLiteral("package unknown")
                                                                   : r.packageSource + QStringLiteral(" package"));
        if (!r.packageBuild.isEmpty())
            head += QLatin1Char(' ') + r.packageBuild;
        head += QStringLiteral("  ") + history::runResultText(r);
        if (r.durationMs >= 0)
            head += QStringLiteral(", ") + durationText(r.durationMs);
        std::printf("%s\n", qUtf8Printable(head));
        for (const history::UnitRecord &u : r.units) {
            // leftJustified pads but does not cut, so a longer name pushes the later columns right
            // instead of losing text. The three values go into one arg() call, which keeps a "%1"
            // inside a name from being taken as a placeholder.
            QString line = QStringLiteral("  %1 %2 %3")
                               .arg(u.role.leftJustified(11), u.name.leftJustified(12),
                                    (u.mac.isEmpty() ? QStringLiteral("-") : u.mac).leftJustified(17));
            // Grows only by what is known: "100 -> 120, back on 120" for a unit seen again, "100
            // -> 120" for one that was not, "?" when the build before is unknown.
            QString builds = u.buildBefore.isEmpty() ? QStringLiteral("?") : u.buildBefore;
            if (!u.buildSent.isEmpty())
                builds += QStringLiteral(" -> ") + u.buildSent;
            if (!u.buildAfter.isEmpty())
                builds += QStringLiteral(", back on ") + u.buildAfter;
            line += QLatin1Char(' ') + builds + QStringLiteral("  ") + u.result;
            if (!u.reason.isEmpty())
                line += QStringLiteral(": ") + u.reason;
            std::printf("%s\n", qUtf8Printable(line));
        }
    }
}

QJsonObject runJson(const history::RunRecord &r)
{
    QJsonArray units;
    for (const history::UnitRecord &u : r.units)
        units.append(u.record);
    QJsonObject o{{QStringLiteral("run"), r.id},
                  {QStringLiteral("result"), r.result},
                  {QStringLiteral("ended"), r.ended},
                  {QStringLiteral("units"), units}};
    // An empty time becomes null; the key itself stays, so a reader can rely on finding it.
    o.insert(QStringLiteral("start"), r.start.isEmpty() ? QJsonValue() : QJsonValue(r.start));
    o.insert(QStringLiteral("end"), r.end.isEmpty() ? QJsonValue() : QJsonValue(r.end));
    return o;
}

} // namespace

int runHistory(const Args &args)
{
    if (args.json() && args.isSet("csv"))
        return args.usageError(QStringLiteral("--json and --csv cannot be combined"));
    const history::HistoryRead read = history::readHistory();
    for (const QString &w : read.warnings)
        std::fprintf(stderr, "quorvane-cli history: %s\n", qUtf8Printable(w));
    QList<history::RunRecord> runs = read.runs;
    if (args.isSet("unit")) {
        const QString mac = args.value("unit");
        // The key must have 12 characters: the address in the message has 17, and 12 without its
        // colons.
        if (history::macKey(mac).size() != 12)
            return args.usageError(QStringLiteral("--unit needs a MAC address such as 00:1A:2B:3C:4D:5E, not '%1'").arg(mac));
        runs = history::forUnit(runs, mac);
    }
    if (args.json()) {
        QJsonArray list;
        for (const history::RunRecord &r : runs)
            list.append(runJson(r));
        printJson({{QStringLiteral("file"), history::filePath()},
                   {QStringLiteral("runs"), list},
                   {QStringLiteral("warnings"), QJsonArray::fromStringList(read.warnings)}});
        return ExitOk;
    }
    if (args.isSet("csv")) {
        // fputs writes the text as it is: a percent sign in it is not read as a format, and no
        // line feed is added.
        std::fputs(qUtf8Printable(history::toCsv(runs)), stdout);
        return ExitOk;
    }
    printTable(runs);
    return ExitOk;
}

} // namespace qv::cli
