#pragma once
// The upgrade history: every upgrade run leaves records in
// $XDG_STATE_HOME/quorvane/history.jsonl (beside the support log), one JSON object a
// line, each written and synced on its own so that a crash loses at most the line
// being written. The file is the user's alone (0600).
//
// Records ("type"), tied together by "run" (an id unique to the run):
//   "run-start"  time, tool version, front end, kit network when known, the package
//                (source "online" / "folder" / "built-in", build, each image's name
//                and SHA-256) and the units listed when the run started
//   "unit"       one per unit as it ends: role, name, MAC, address, build before,
//                build sent, build heard after the reboot, result ("verified",
//                "old build", "not back", "failed", "interrupted", "left alone",
//                "not checked"),
//                reason, duration
//   "run-end"    result, exit code (the command line), duration
// A run whose "run-end" is missing reads as "interrupted", and so does each unit of
// its "run-start" without a "unit" record.
//
// Bounded: when a run starts and the file holds kMaxBytes or more, it becomes
// history.1.jsonl (replacing the one before), so the two files hold at most about
// twice that. A line that is not a record (cut by a crash, edited by hand) is
// skipped with a warning.
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace qv::history {

constexpr qint64 kMaxBytes = 256 * 1024;  // about 200 runs of a two-unit kit (1.3 KiB a run)

// Unit results.
inline const QString kVerified = QStringLiteral("verified");
inline const QString kOldBuild = QStringLiteral("old build");
inline const QString kNotBack = QStringLiteral("not back");
inline const QString kFailed = QStringLiteral("failed");
inline const QString kInterrupted = QStringLiteral("interrupted");
inline const QString kLeftAlone = QStringLiteral("left alone");
// Reset after burning its image, but its return was not awaited.
inline const QString kNotChecked = QStringLiteral("not checked");

// The files, in the support log's folder.
QString filePath();       // .../history.jsonl
QString olderFilePath();  // .../history.1.jsonl

// Appends records to the history file. Each append opens the file (O_APPEND), writes
// one line, syncs it and closes it: two programs writing at once never interleave
// within a line.
class HistoryWriter {
public:
    explicit HistoryWriter(QString path = filePath(), qint64 maxBytes = kMaxBytes);
    // Rolls the file over first when it is full; then appends the record.
    bool appendRunStart(const QJsonObject &record);
    bool append(const QJsonObject &record);
    QString path() const { return m_path; }
    // Why the last append failed, in words (empty after a success).
    QString problem() const { return m_problem; }

private:
    QString m_path;
    qint64 m_maxBytes;
    QString m_problem;
};

// A new run's id.
QString newRunId();
// The time as the records hold it: UTC, ISO 8601 with milliseconds.
QString timeText(const QDateTime &t);

// One unit of a run as read.
struct UnitRecord {
    QString role, name, mac, address;
    QString buildBefore, buildSent, buildAfter;
    QString result, reason;
    qint64 durationMs = -1;  // -1: unknown
    QJsonObject record;      // as written (a synthesised one for a unit never ended)
};

// One run as read.
struct RunRecord {
    QString id;
    QDateTime started;  // invalid when the start record was lost
    QString frontEnd, tool, kitNetwork;
    QString packageSource, packageBuild;
    QString result;     // of the run-end record, or "interrupted" when there is none
    int exitCode = -1;  // -1: none written
    qint64 durationMs = -1;
    bool ended = false;
    QList<UnitRecord> units;
    QJsonObject start, end;  // the records as written (empty when absent)
    QList<QJsonObject> unitRecords;
};

struct HistoryRead {
    QList<RunRecord> runs;  // newest first
    QStringList warnings;   // one per line skipped
};

// Reads history text: `older` (history.1.jsonl) before `current`. Never fails: what
// is not a record is skipped with a warning naming its file and line.
HistoryRead parseHistory(const QByteArray &older, const QByteArray &current, const QString &olderName = QStringLiteral("history.1.jsonl"),
                         const QString &currentName = QStringLiteral("history.jsonl"));
// Reads both files (a missing file reads as empty).
HistoryRead readHistory(const QString &path = filePath(), const QString &olderPath = olderFilePath());

// Normalised MAC text for comparisons: hex digits only, upper case.
QString macKey(const QString &mac);

} // namespace qv::history

namespace qv::history {

// The runs in which the unit with that MAC took part, each with only that unit.
QList<RunRecord> forUnit(const QList<RunRecord> &runs, const QString &mac);

// One row per unit of each run (a run without units: one row with the unit columns
// empty), as a spreadsheet reads it: the column names below as the first row, fields
// quoted as RFC 4180 asks, lines ended by CRLF.
const QStringList &csvColumns();
QList<QStringList> csvRows(const QList<RunRecord> &runs);
QString toCsv(const QList<RunRecord> &runs);
QString csvField(const QString &value);

// The run's start as local time, "2026-12-14 19:40:01" ("unknown" without one).
QString localTimeText(const RunRecord &run);
// The run's result with its exit code, "finished (exit 0)".
QString runResultText(const RunRecord &run);

} // namespace qv::history
