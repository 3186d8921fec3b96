/*
 * Keeps upgrade runs on disk as one JSON object a line and reads them back as run records for
 * lists and CSV. On the way out, HistoryWriter opens, writes, syncs and closes the file for each
 * record and keeps only its path, limit and last problem between calls. On the way in, readHistory
 * loads both files and parseHistory groups their lines by run id, fills in listed units that have
 * no record and turns the order to newest first. forUnit, csvRows and toCsv work on that list
 * alone and touch no file.
 */
#include "core/history/upgrade_history.h"
#include "platform/write_all.h"

#include "platform/support_log.h"

#include <cmath>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::history {

namespace {

// A history file bigger than this is not read past it (a hand-made file, never ours).
constexpr qint64 kMaxReadBytes = 16 * 1024 * 1024;

// A missing key and a value of another type both read as an empty text, so the readers below need
// no type checks.
QString str(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

// A whole number the record holds; `fallback` for anything else, a number too large for
// 64 bits (a hand-edited or damaged file) included.
qint64 number(const QJsonObject &o, const char *key, qint64 fallback = -1)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // Anything that is not a number becomes NaN, so the one test below refuses both cases. The
    // range is checked before the cast because converting a double that does not fit qint64 is
    // undefined; 9.0e18 lies just under 2^63 (about 9.22e18). A fraction is dropped: 12.7 gives
    // 12.
    const double d = v.isDouble() ? v.toDouble() : std::nan("");
    return std::isfinite(d) && std::fabs(d) < 9.0e18 ? qint64(d) : fallback;
}

UnitRecord unitFrom(const QJsonObject &o)
{
    UnitRecord u;
    u.role = str(o, "role");
    u.name = str(o, "name");
    u.mac = str(o, "mac");
    u.address = str(o, "address");
    u.buildBefore = str(o, "buildBefore");
    u.buildSent = str(o, "buildSent");
    u.buildAfter = str(o, "buildAfter");
    u.result = str(o, "result");
    u.reason = str(o, "reason");
    u.durationMs = number(o, "durationMs");
    // The whole object is kept too, so that fields without a member here, such as "time", stay
    // within reach.
    u.record = o;
    return u;
}

} // namespace

QString filePath()
{
    return supportlog::directory() + QStringLiteral("/history.jsonl");
}

QString olderFilePath()
{
    return supportlog::directory() + QStringLiteral("/history.1.jsonl");
}

QString newRunId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Converted to UTC before formatting, so records written in different time zones compare directly
// and parseHistory reads back the same instant with the same format.
QString timeText(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

// "aa:bb:0c" and "AA-BB-0C" both give "AABB0C". Texts without a hex digit all give the empty key
// and so compare equal, which is why forUnit tests for an empty key.
QString macKey(const QString &mac)
{
    QString key;
    for (const QChar c : mac) {
        if (c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            key += c.toUpper();
    }
    return key;
}

HistoryWriter::HistoryWriter(QString path, qint64 maxBytes) : m_path(std::move(path)), m_maxBytes(maxBytes) {}

// The size is looked at only here, not in append, so a full file does not split the run being
// written by this writer. With the default limit of 262144 bytes, a file of 262143 still takes the
// whole next run and ends up over it. A file that cannot be examined, such as one not made yet, is
// simply not rolled over.
bool HistoryWriter::appendRunStart(const QJsonObject &record)
{
    const QByteArray name = QFile::encodeName(m_path);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0 && st.st_size >= m_maxBytes) {
        // The older file goes beside m_path, so a writer given its own path never touches the
        // history in the support log's folder. rename replaces an earlier older file in one step.
        const QByteArray older = QFile::encodeName(QFileInfo(m_path).dir().filePath(QStringLiteral("history.1.jsonl")));
        ::rename(name.constData(), older.constData());
    }
    return append(record);
}

bool HistoryWriter::append(const QJsonObject &record)
{
    m_problem.clear();
    // The folder (shared with the support log) is the user's alone when made here.
    const QString folder = QFileInfo(m_path).absolutePath();
    // The mode is set only on a folder made by this call; one that was there already keeps its
    // own.
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    // The record never holds a pass phrase; masking is the second line of defence.
    QByteArray line = supportlog::masked(QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact))).toUtf8();
    // The line end joins the same buffer, so record and terminator go out in one writeAll. Compact
    // JSON escapes line breaks inside strings, which is what lets the reader split the file at
    // '\n'.
    line += '\n';
    const QByteArray name = QFile::encodeName(m_path);
    // O_APPEND puts each write at the file's end at that moment, even if another program has added
    // to it since the open. The 0600 here counts only when the file is created.
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_problem = QStringLiteral("cannot open %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // A file made by someone else's umask, or by hand, becomes the user's alone.
    ::fchmod(fd, 0600);
    const bool ok = writeAll(fd, line.constData(), line.size()) && ::fsync(fd) == 0;
    // errno is read before close, which could overwrite it.
    if (!ok)
        m_problem = QStringLiteral("cannot write %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    return ok;
}

HistoryRead parseHistory(const QByteArray &older, const QByteArray &current, const QString &olderName,
                         const QString &currentName)
{
    HistoryRead out;
    QList<RunRecord> runs;  // oldest first
    QHash<QString, qsizetype> byId;
    // Finds the run with this id or starts one, marked interrupted until a run-end record says
    // otherwise. The reference points into `runs` and holds only until the next call, as an append
    // may move the elements; byId keeps positions rather than pointers for the same reason.
    auto runOf = [&](const QString &id) -> RunRecord & {
        auto it = byId.constFind(id);
        if (it != byId.constEnd())
            return runs[*it];
        // The size before the append is the index the new run will have.
        byId.insert(id, runs.size());
        RunRecord r;
        r.id = id;
        r.result = kInterrupted;
        runs.append(r);
        return runs.last();
    };
    const auto readText = [&](const QByteArray &text, const QString &fileName) {
        qsizetype at = 0;
        int lineNo = 0;
        while (at < text.size()) {
            qsizetype end = text.indexOf('\n', at);
            const bool cut = end < 0;
            // The last line may lack its line end. It is then taken up to the end of the text, and
            // `at` lands one past the size, which ends the loop.
            if (cut)
                end = text.size();
            const QByteArray line = text.mid(at, end - at).trimmed();
            at = end + 1;
            // Counted before blank lines are passed over, so the numbers in the warnings match
            // what an editor shows.
            ++lineNo;
            if (line.isEmpty())
                continue;
            const auto skip = [&](const char *why) {
                out.warnings << QStringLiteral("%1 line %2: %3, skipped").arg(fileName).arg(lineNo).arg(QLatin1String(why));
            };
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject()) {
                // An unterminated last line is refused only when it does not parse; a complete
                // object without its line end is still taken.
                skip(cut ? "cut short" : "not a JSON object");
                continue;
            }
            const QJsonObject o = doc.object();
            const QString type = str(o, "type");
            const QString id = str(o, "run");
            if (id.isEmpty() || (type != QLatin1String("run-start") && type != QLatin1String("unit")
                                 && type != QLatin1String("run-end"))) {
                skip("not a history record");
                continue;
            }
            // A unit or run-end record whose run-start is lost still makes a run; its start time
            // then stays invalid.
            RunRecord &r = runOf(id);
            if (type == QLatin1String("run-start")) {
                r.start = o;
                r.started = QDateTime::fromString(str(o, "time"), Qt::ISODateWithMs);
                r.frontEnd = str(o, "frontEnd");
                r.tool = str(o, "tool");
                r.kitNetwork = str(o, "kitNetwork");
                const QJsonObject package = o.value(QLatin1String("package")).toObject();
                r.packageSource = str(package, "source");
                r.packageBuild = str(package, "build");
            } else if (type == QLatin1String("unit")) {
                // unitRecords takes only what was read from the file, while `units` also receives
                // the synthesised entries further down.
                r.unitRecords << o;
                r.units << unitFrom(o);
            } else {
                r.end = o;
                r.ended = true;
                r.result = str(o, "result");
                r.exitCode = int(number(o, "exitCode"));
                r.durationMs = number(o, "durationMs");
                // The network named at the start wins; the run-end fills it in only when it was
                // not known then.
                if (r.kitNetwork.isEmpty())
                    r.kitNetwork = str(o, "kitNetwork");
            }
        }
    };
    // The older text goes first because a run's place in the list is set by its first record, and
    // the final reversal relies on that.
    readText(older, olderName);
    readText(current, currentName);

    // The units of a run that never ended them: interrupted.
    for (RunRecord &r : runs) {
        const QJsonArray listed = r.start.value(QLatin1String("units")).toArray();
        for (const QJsonValue &v : listed) {
            const QJsonObject u = v.toObject();
            const QString address = str(u, "address");
            const QString mac = str(u, "mac");
            // Either key is enough, so a unit whose address changed during the run is still
            // matched by its MAC. Empty values are left out, or two units without a known address
            // would count as one.
            const bool ended = std::any_of(r.units.cbegin(), r.units.cend(), [&](const UnitRecord &e) {
                return (!address.isEmpty() && e.address == address) || (!mac.isEmpty() && macKey(e.mac) == macKey(mac));
            });
            if (ended)
                continue;
            // Built on the listed entry, so role, name and build before carry over; with no
            // duration in it, durationMs reads as -1.
            QJsonObject synth = u;
            synth.insert(QStringLiteral("type"), QStringLiteral("unit"));
            synth.insert(QStringLiteral("run"), r.id);
            synth.insert(QStringLiteral("result"), kInterrupted);
            synth.insert(QStringLiteral("reason"), r.ended ? QStringLiteral("the run ended without a result for this unit")
                                                            : QStringLiteral("the run never ended (the tool was stopped or the computer lost power)"));
            r.units << unitFrom(synth);
        }
    }
    // Appended as they start: the file holds the runs oldest first.
    std::reverse(runs.begin(), runs.end());
    out.runs = runs;
    return out;
}

HistoryRead readHistory(const QString &path, const QString &olderPath)
{
    // A file that cannot be opened reads the same as an empty one, with no warning.
    const auto slurp = [](const QString &p) {
        QFile f(p);
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray();
        return f.read(kMaxReadBytes);
    };
    return parseHistory(slurp(olderPath), slurp(path), QFileInfo(olderPath).fileName(), QFileInfo(path).fileName());
}

} // namespace qv::history

namespace qv::history {

// Only `units` is narrowed; the result, duration and records of the copy still describe the whole
// run. A MAC without hex digits matches nothing and gives an empty list.
QList<RunRecord> forUnit(const QList<RunRecord> &runs, const QString &mac)
{
    const QString key = macKey(mac);
    QList<RunRecord> out;
    for (const RunRecord &r : runs) {
        RunRecord copy = r;
        copy.units.clear();
        for (const UnitRecord &u : r.units)
            if (!key.isEmpty() && macKey(u.mac) == key)
                copy.units << u;
        if (!copy.units.isEmpty())
            out << copy;
    }
    return out;
}

// The order is a contract with csvRows: ten run columns, then ten unit columns. A column added
// here needs its value at the same place there.
const QStringList &csvColumns()
{
    static const QStringList columns = {
        QStringLiteral("run_id"),        QStringLiteral("started_utc"),    QStringLiteral("front_end"),
        QStringLiteral("tool_version"),  QStringLiteral("kit_network"),    QStringLiteral("package_source"),
        QStringLiteral("package_build"), QStringLiteral("run_result"),     QStringLiteral("exit_code"),
        QStringLiteral("run_seconds"),   QStringLiteral("unit_role"),      QStringLiteral("unit_name"),
        QStringLiteral("unit_mac"),      QStringLiteral("unit_address"),   QStringLiteral("build_before"),
        QStringLiteral("build_sent"),    QStringLiteral("build_after"),    QStringLiteral("unit_result"),
        QStringLiteral("unit_reason"),   QStringLiteral("unit_seconds"),
    };
    return columns;
}

namespace {

// Unknown (-1) becomes an empty cell rather than a false zero; 61500 gives "61.5".
QString seconds(qint64 ms)
{
    return ms < 0 ? QString() : QString::number(double(ms) / 1000.0, 'f', 1);
}

} // namespace

QList<QStringList> csvRows(const QList<RunRecord> &runs)
{
    QList<QStringList> rows;
    for (const RunRecord &r : runs) {
        const QStringList run = {r.id,
                                 r.started.isValid() ? timeText(r.started) : QString(),
                                 r.frontEnd,
                                 r.tool,
                                 r.kitNetwork,
                                 r.packageSource,
                                 r.packageBuild,
                                 r.result,
                                 r.exitCode >= 0 ? QString::number(r.exitCode) : QString(),
                                 seconds(r.durationMs)};
        // Ten empty cells stand for the unit columns, so each row has the header's width.
        if (r.units.isEmpty())
            rows << run + QStringList(10, QString());
        for (const UnitRecord &u : r.units)
            rows << run
                    + QStringList{u.role,       u.name,      u.mac,    u.address, u.buildBefore,
                                  u.buildSent,  u.buildAfter, u.result, u.reason,  seconds(u.durationMs)};
    }
    return rows;
}

// Inner quotes are doubled before the field is wrapped: 5" screen becomes "5"" screen". A value
// without comma, quote or line break is returned as it is.
QString csvField(const QString &value)
{
    if (!value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char('"')) && !value.contains(QLatin1Char('\n'))
        && !value.contains(QLatin1Char('\r')))
        return value;
    return QLatin1Char('"') + QString(value).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

QString toCsv(const QList<RunRecord> &runs)
{
    QString out;
    const auto line = [&out](const QStringList &fields) {
        QStringList quoted;
        for (const QString &f : fields)
            quoted << csvField(f);
        out += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    };
    line(csvColumns());
    for (const QStringList &row : csvRows(runs))
        line(row);
    return out;
}

QString localTimeText(const RunRecord &run)
{
    return run.started.isValid() ? run.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                 : QStringLiteral("unknown");
}

QString runResultText(const RunRecord &run)
{
    QString text = run.result.isEmpty() ? QStringLiteral("unknown") : run.result;
    if (run.exitCode >= 0)
        text += QStringLiteral(" (exit %1)").arg(run.exitCode);
    return text;
}

} // namespace qv::history
