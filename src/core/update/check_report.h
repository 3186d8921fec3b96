#pragma once
// The update check's findings as a JSON document: what `quorvane-cli check-update
// --json` prints, and what the window reads back when the check ran in that program.
#include "core/update/update_checker.h"

#include <QJsonObject>

#include <optional>

namespace qv {

// A value of the update description without the line end it may keep ("Date =").
QString oneLine(QString value);

// probe {url, ok}, updateDescription {url, fetched}, localBuild, latest {date, version,
// build, rxImage, rxSize, txImage, txSize} once fetched, and decision.
QJsonObject updateCheckReport(const UpdateContext &context, const UpdateCheckResult &result);

// The result a report tells, with the decision made again against `localBuild`; none
// when the text is not such a report.
std::optional<UpdateCheckResult> readUpdateCheckReport(const QByteArray &report, const QString &localBuild);

} // namespace qv
