/*
 * Builds the JSON the commands print, writes it to standard output, and can send standard output
 * to standard error for a while. Both print functions add the document version, flush, then check
 * the streams for a write error, which is logged a single time.
 */
#include "cli/output.h"

#include "core/protocol/juvc.h"
#include "platform/trace.h"

#include <QJsonDocument>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace qv::cli {

namespace {
bool g_quiet = false;
} // namespace

void setQuietOutput(bool quiet)
{
    g_quiet = quiet;
}

bool quietOutput()
{
    return g_quiet;
}

void noteClosedOutput()
{
    static bool noted = false;
    // The stream error flags stay set once a write has failed, so without `noted` each later
    // document would log again.
    if (noted || (!std::ferror(stdout) && !std::ferror(stderr)))
        return;
    noted = true;
    trace("quorvane-cli: %s can no longer be written (its reader or terminal went); going on\n",
          std::ferror(stdout) ? "standard output" : "standard error");
}

void printJson(QJsonObject document)
{
    // insert() replaces an existing "version". A unit object from unitJson() has its own
    // "version", so it must be nested in a document, not printed as one.
    document.insert(QStringLiteral("version"), kJsonVersion);
    std::fputs(QJsonDocument(document).toJson(QJsonDocument::Indented).constData(), stdout);
    // Flushed first: a write error on buffered text shows in ferror() only after the flush.
    std::fflush(stdout);
    noteClosedOutput();
}

void printJsonLine(QJsonObject document)
{
    document.insert(QStringLiteral("version"), kJsonVersion);
    std::fputs(QJsonDocument(document).toJson(QJsonDocument::Compact).constData(), stdout);
    // Compact JSON has no line feed of its own, unlike the indented form.
    std::fputc('\n', stdout);
    std::fflush(stdout);
    noteClosedOutput();
}

void addUnitStatus(QJsonObject *fields, UnitStatus status, int percent)
{
    fields->insert(QStringLiteral("status"), unitStatusText(status, percent).trimmed());
    if (status == UnitStatus::Progress)
        fields->insert(QStringLiteral("percent"), percent);
}

QJsonObject unitJson(const DeviceListModel &rows, int row)
{
    const UnitInfo &unit = rows.unit(row);
    QJsonObject o{
        {QStringLiteral("type"), unit.typeText()},
        {QStringLiteral("name"), unit.name},
        {QStringLiteral("version"), unit.version},
        {QStringLiteral("mac"), unit.mac},
        {QStringLiteral("address"), deviceIdText(unit.id)},
    };
    addUnitStatus(&o, unit.status, unit.percent);
    return o;
}

QJsonArray unitsJson(const DeviceListModel &rows)
{
    QJsonArray units;
    for (int r = 0; r < rows.count(); ++r)
        units.append(unitJson(rows, r));
    return units;
}

QString noUnitHint()
{
    return QStringLiteral("Check that the units are switched on and that this computer has joined the kit's Wi-Fi\n"
                          "('quorvane-cli wifi-scan' lists the kit networks in reach, 'quorvane-cli wifi-connect NAME'\n"
                          "joins one), and that no firewall drops UDP port %1, where the units answer.\n")
        .arg(juvc::kUdpPort);
}

StdoutToStderr::StdoutToStderr(bool active)
{
    if (!active)
        return;
    // Text still buffered belongs to the old target and must leave before the descriptor changes.
    std::fflush(stdout);
    m_saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    // If the copy failed, m_saved stays -1: nothing is redirected and the destructor does nothing.
    if (m_saved >= 0)
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

StdoutToStderr::~StdoutToStderr()
{
    if (m_saved < 0)
        return;
    // What was printed meanwhile is flushed while descriptor 1 still points at standard error;
    // restoring first would put it into the JSON output.
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
}

} // namespace qv::cli
