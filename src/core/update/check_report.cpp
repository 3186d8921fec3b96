#include "core/update/check_report.h"

#include <QJsonDocument>

namespace qv {

QString oneLine(QString v)
{
    while (v.endsWith(QLatin1Char('\n')) || v.endsWith(QLatin1Char('\r')))
        v.chop(1);
    return v;
}

namespace {

// A size the update description gives, as a number of bytes; null when it is none.
QJsonValue sizeValue(const QString &text)
{
    bool ok = false;
    const qint64 n = oneLine(text).trimmed().toLongLong(&ok);
    return ok && n >= 0 ? QJsonValue(double(n)) : QJsonValue();
}

QString sizeText(const QJsonValue &v)
{
    // A whole number of bytes a double holds exactly; anything else is no size.
    const double d = v.isDouble() ? v.toDouble() : -1;
    return d >= 0 && d <= 9007199254740992.0 ? QString::number(qint64(d)) : QString();
}

} // namespace

QJsonObject updateCheckReport(const UpdateContext &context, const UpdateCheckResult &r)
{
    const bool probeOk = r.outcome != UpdateCheckResult::ProbeFailed;
    const bool fetched = probeOk && r.outcome != UpdateCheckResult::NotFetched;
    QJsonObject doc{
        {QStringLiteral("probe"), QJsonObject{{QStringLiteral("url"), context.probeUrl}, {QStringLiteral("ok"), probeOk}}},
        {QStringLiteral("updateDescription"),
         QJsonObject{{QStringLiteral("url"), UpdateInfoUrl(context.updateHost)}, {QStringLiteral("fetched"), fetched}}},
        {QStringLiteral("localBuild"), context.packageBuildNumber},
    };
    if (fetched) {
        const UpdateValues &v = r.values;
        doc.insert(QStringLiteral("latest"), QJsonObject{
                                                 {QStringLiteral("date"), oneLine(v.ReleaseDate)},
                                                 {QStringLiteral("version"), oneLine(v.LatestVersion)},
                                                 {QStringLiteral("build"), oneLine(v.LatestBuild)},
                                                 {QStringLiteral("rxImage"), oneLine(v.RxImageUrl)},
                                                 {QStringLiteral("rxSize"), sizeValue(v.RxImageSize)},
                                                 {QStringLiteral("txImage"), oneLine(v.TxImageUrl)},
                                                 {QStringLiteral("txSize"), sizeValue(v.TxImageSize)},
                                             });
    }
    doc.insert(QStringLiteral("decision"), !fetched                                   ? QStringLiteral("noCheck")
                                           : r.outcome == UpdateCheckResult::Newer ? QStringLiteral("newer")
                                                                                   : QStringLiteral("notNewer"));
    return doc;
}

std::optional<UpdateCheckResult> readUpdateCheckReport(const QByteArray &report, const QString &localBuild)
{
    const QJsonDocument doc = QJsonDocument::fromJson(report);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue probeOk = o.value(QStringLiteral("probe")).toObject().value(QStringLiteral("ok"));
    const QJsonValue fetched = o.value(QStringLiteral("updateDescription")).toObject().value(QStringLiteral("fetched"));
    if (!probeOk.isBool() || !fetched.isBool())
        return std::nullopt;
    UpdateCheckResult r;
    if (!probeOk.toBool()) {
        r.outcome = UpdateCheckResult::ProbeFailed;
        return r;
    }
    if (!fetched.toBool()) {
        r.outcome = UpdateCheckResult::NotFetched;
        return r;
    }
    const QJsonValue latest = o.value(QStringLiteral("latest"));
    if (!latest.isObject())
        return std::nullopt;
    const QJsonObject l = latest.toObject();
    for (const char *key : {"date", "version", "build", "rxImage", "txImage"})
        if (!l.value(QLatin1String(key)).isString())
            return std::nullopt;
    UpdateValues &v = r.values;
    v.ReleaseDate = l.value(QStringLiteral("date")).toString();
    v.LatestVersion = l.value(QStringLiteral("version")).toString();
    v.LatestBuild = l.value(QStringLiteral("build")).toString();
    v.RxImageUrl = l.value(QStringLiteral("rxImage")).toString();
    v.RxImageSize = sizeText(l.value(QStringLiteral("rxSize")));
    v.TxImageUrl = l.value(QStringLiteral("txImage")).toString();
    v.TxImageSize = sizeText(l.value(QStringLiteral("txSize")));
    r.outcome = IsNewerBuild(localBuild, v.LatestBuild) ? UpdateCheckResult::Newer : UpdateCheckResult::NotNewer;
    return r;
}

} // namespace qv
