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
    if (noted || (!std::ferror(stdout) && !std::ferror(stderr)))
        return;
    noted = true;
    trace("quorvane-cli: %s can no longer be written (its reader or terminal went); going on\n",
          std::ferror(stdout) ? "standard output" : "standard error");
}

void printJson(const QJsonObject &document)
{
    std::fputs(QJsonDocument(document).toJson(QJsonDocument::Indented).constData(), stdout);
    std::fflush(stdout);
    noteClosedOutput();
}

void printJsonLine(const QJsonObject &document)
{
    std::fputs(QJsonDocument(document).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    noteClosedOutput();
}

QJsonObject unitJson(const DeviceListModel &rows, int row)
{
    const UnitInfo &unit = rows.unit(row);
    return {
        {QStringLiteral("type"), unit.typeText()},
        {QStringLiteral("name"), unit.name},
        {QStringLiteral("version"), unit.version},
        {QStringLiteral("mac"), unit.mac},
        {QStringLiteral("status"), unitStatusText(unit.status, unit.percent).trimmed()},
        {QStringLiteral("address"), deviceIdText(unit.id)},
    };
}

QJsonArray unitsJson(const DeviceListModel &rows)
{
    QJsonArray units;
    for (int r = 0; r < rows.count(); ++r)
        units.append(unitJson(rows, r));
    return units;
}

StdoutToStderr::StdoutToStderr(bool active)
{
    if (!active)
        return;
    std::fflush(stdout);
    m_saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (m_saved >= 0)
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

StdoutToStderr::~StdoutToStderr()
{
    if (m_saved < 0)
        return;
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
}

} // namespace qv::cli
