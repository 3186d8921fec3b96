/*
 * Turns an upgrade's exit code and its final unit rows into one desktop message: the code picks
 * the title and the urgency, the rows fill the body.
 */
#include "cli/desktop_notice.h"

#include "cli/command_line.h"
#include "platform/desktop_notifier.h"

#include <QStringList>

namespace qv::cli {

void notifyDesktop(int code, const DeviceListModel &rows)
{
    QString summary;
    DesktopNotifier::Urgency urgency = DesktopNotifier::Urgency::Normal;
    switch (code) {
    case ExitCancelled:
    case ExitInterrupted:
    case ExitUsage: return;
    case ExitOk: summary = QStringLiteral("The kit is upgraded"); break;
    case ExitUpToDate: summary = QStringLiteral("The kit's firmware is up to date"); break;
    case ExitLowBattery: summary = QStringLiteral("The upgrade did not start: the battery is low"); break;
    // The remaining codes land here, such as ExitFailed, ExitNotVerified and ExitInUse. A newly
    // added exit code is therefore announced as a critical failure until it gets a case of its
    // own.
    default:
        summary = QStringLiteral("The upgrade did not finish");
        urgency = DesktopNotifier::Urgency::Critical;
        break;
    }
    QStringList lines;
    for (int r = 0; r < rows.count(); ++r) {
        const UnitInfo &unit = rows.unit(r);
        const QString status = unitStatusText(unit.status, unit.percent).trimmed();
        QString line = QStringLiteral("%1: %2").arg(unitTitle(unit.role, unit.name), unit.version.trimmed());
        if (!status.isEmpty())
            line += QStringLiteral(" (%1)").arg(status);
        lines << line;
    }
    // With no rows the body would be empty, so this line stands in for them.
    if (lines.isEmpty())
        lines << QStringLiteral("No unit was found.");
    DesktopNotifier notifier;
    notifier.notifyAndWait(summary, lines.join(QLatin1Char('\n')), urgency);
}

} // namespace qv::cli
