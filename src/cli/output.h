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

// One JSON document, indented, on standard output.
void printJson(const QJsonObject &document);
// One JSON document on one line (a stream of events).
void printJsonLine(const QJsonObject &document);

// A device row as JSON: type, name, version, mac, status, address.
QJsonObject unitJson(const DeviceListModel &rows, int row);
QJsonArray unitsJson(const DeviceListModel &rows);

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
