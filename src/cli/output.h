#pragma once
// What the commands print besides their text: JSON documents and lines, and a guard
// that keeps standard output clean for them.
#include "core/protocol/device_table.h"

#include <QJsonArray>
#include <QJsonObject>

namespace qv::cli {

// -q/--quiet: only results and errors are printed, no progress or hints on the way.
void setQuietOutput(bool quiet);
bool quietOutput();

// Notes in the support log, once, that standard output or standard error can no longer
// be written (a pipe's reader ended, the terminal went); the command goes on.
void noteClosedOutput();

// The shape of every JSON document the commands print, given in its "version" field:
// it grows when a field changes its meaning or goes (fields may be added without it).
// 2: values without their labels, percentages as numbers, "firmwareVersion" in the
// upgrade's "verified" event.
constexpr int kJsonVersion = 2;

// One JSON document, indented, on standard output, with "version" added.
void printJson(QJsonObject document);
// One JSON document on one line (a stream of events), with "version" added.
void printJsonLine(QJsonObject document);

// A unit's Status as JSON fields: "status", the text the device list shows without
// its leading blanks, and "percent" while it burns.
void addUnitStatus(QJsonObject *fields, UnitStatus status, int percent);

// A device row as JSON: type, name, version, mac, status (and percent), address.
QJsonObject unitJson(const DeviceListModel &rows, int row);
QJsonArray unitsJson(const DeviceListModel &rows);

// What to check when no unit answered, for standard error (lines, each ending in a
// line feed).
QString noUnitHint();

// While alive, what the core prints on standard output goes to standard error, so
// that a JSON document is all that standard output carries.
class StdoutToStderr {
public:
    explicit StdoutToStderr(bool active = true);
    ~StdoutToStderr();
    StdoutToStderr(const StdoutToStderr &) = delete;
    StdoutToStderr &operator=(const StdoutToStderr &) = delete;

private:
    int m_saved = -1;
};

} // namespace qv::cli
