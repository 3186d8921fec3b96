/*
 * Listens to an UpgradeFlow and writes what happens as history records, with matching events for
 * the support log. startRun opens a run and records the units and images; the flow's signals then
 * give each unit its result, and endRun writes the closing record and clears the run. In between,
 * m_units holds a private copy of each unit, refreshed from the device table by unit() and
 * snapshot(), since the flow drops its own member records when it ends early. writeUnit takes only
 * the first result for a unit, so the closing handlers can sweep over all of them without
 * overwriting an earlier one.
 */
#include "core/history/upgrade_recorder.h"

#include "core/package/firmware_package.h"
#include "core/package/workfolder.h"
#include "core/protocol/upgrade_flow.h"
#include "core/wifi/kit_network_keeper.h"
#include "platform/support_log.h"
#include "platform/trace.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>

namespace qv {

namespace {

QJsonObject imageJson(const QString &role, const QString &path, const QString &versionText, ImageBytes bytes,
                      bool builtIn, int resourceId)
{
    // Built-in images may come without bytes and are then loaded from the program's resources. If
    // there are still none, the record goes out without hash and size instead of with the hash of
    // nothing.
    if (bytes.isNull() && builtIn)
        bytes = ImageBytes::resource("BIN_FILE", resourceId);
    QJsonObject o{{QStringLiteral("role"), role}, {QStringLiteral("build"), UpgradeFlow::buildOf(versionText)}};
    // Only the file name is kept, not the folder it came from.
    o.insert(QStringLiteral("file"), builtIn ? QStringLiteral("built-in") : QFileInfo(path).fileName());
    if (!bytes.isNull()) {
        o.insert(QStringLiteral("sha256"),
                 QString::fromLatin1(QCryptographicHash::hash(bytes.bytes(), QCryptographicHash::Sha256).toHex()));
        o.insert(QStringLiteral("bytes"), qint64(bytes.size()));
    }
    return o;
}

// A user text's first line: what happened, without what to do about it.
QString firstLine(const QString &text)
{
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace

UpgradeRecorder::UpgradeRecorder(UpgradeFlow *flow, DeviceTable *table, const KitNetworkKeeper *keeper, QString frontEnd,
                                 RunEnd runEnd, QObject *parent)
    : QObject(parent), m_flow(flow), m_table(table), m_keeper(keeper), m_frontEnd(std::move(frontEnd)), m_runEnd(runEnd)
{
    connect(flow, &UpgradeFlow::upgradeStarted, this, &UpgradeRecorder::startRun);
    connect(flow, &UpgradeFlow::completionChecked, this, &UpgradeRecorder::snapshot);
    connect(flow, &UpgradeFlow::unitLeftAlone, this, [this](DeviceId id, const QString &note) {
        if (runOpen())
            writeUnit(unit(id), history::kLeftAlone, note);
    });
    // The snapshot comes first so that the build heard after the reboot is in the kept copy when
    // the record is written.
    connect(flow, &UpgradeFlow::unitVerified, this, [this](const UpgradeMember &m) {
        snapshot();
        if (runOpen())
            writeUnit(unit(m.id), history::kVerified, {});
    });
    // A unit ended the upgrade: its record as the flow judged it, and everyone else's
    // before the flow clears them.
    connect(flow, &UpgradeFlow::unitFailed, this, [this](const UpgradeMember &m) {
        // The member handed over replaces the copy the snapshot took, so the flow's own judgement
        // stands. Nothing is written yet: onFailed does that and uses the reason stored in
        // m_failure here.
        snapshot();
        Unit &u = unit(m.id);
        u.member = m;
        u.member_seen = true;
        m_failure = firstLine(UpgradeFlow::failureText(m));
    });
    connect(flow, &UpgradeFlow::upgradeCompleted, this, &UpgradeRecorder::onCompleted);
    connect(flow, &UpgradeFlow::verificationEnded, this, &UpgradeRecorder::onVerificationEnded);
    connect(flow, &UpgradeFlow::upgradeFailed, this, &UpgradeRecorder::onFailed);
    connect(flow, &UpgradeFlow::upgradeNotConnected, this, [this] {
        writeOpenUnits(history::kFailed, QStringLiteral("Not Connected"));
        flowEnded(QStringLiteral("notConnected"));
    });
    connect(flow, &UpgradeFlow::upgradeStopped, this, [this] {
        writeOpenUnits(history::kInterrupted, QStringLiteral("the upgrade was stopped"));
        flowEnded(QStringLiteral("stopped"));
    });
    // Every unit was left alone once the requests were due.
    connect(flow, &UpgradeFlow::upgradeNotNeeded, this, [this](bool upToDate) {
        // endRun logs its event even without a run, so this test keeps the log quiet when none is
        // open.
        if (runOpen())
            flowEnded(QLatin1String(upToDate ? "upToDate" : "notForThisDevice"));
    });
}

// A run still open is closed as interrupted. endRun reads the device table and the keeper, so both
// must outlive this object.
UpgradeRecorder::~UpgradeRecorder()
{
    if (runOpen())
        endRun(history::kInterrupted);
}

// A name set on the recorder goes before the keeper's, and there may be no keeper at all.
QString UpgradeRecorder::kitNetwork() const
{
    if (!m_kitNetwork.isEmpty())
        return m_kitNetwork;
    return m_keeper ? QString::fromUtf8(m_keeper->kitSsid()) : QString();
}

// Writes the start and the unit records but no run-end: the run stays open until endRun is called,
// by the owner, the next startRun or the destructor. It does nothing while a run is open, so a
// real upgrade's records are not mixed with these.
void UpgradeRecorder::recordWithoutUpgrade(const QString &reason)
{
    if (runOpen())
        return;
    startRun();
    for (Unit &u : m_units)  // every unit listed, none of them a member of an upgrade
        writeUnit(u, history::kLeftAlone, reason);
}

// A failed write is traced and signalled but does not stop the run, and later records are still
// tried. Only the start record may roll the file over.
void UpgradeRecorder::write(const QJsonObject &record, bool start)
{
    const bool ok = start ? m_writer.appendRunStart(record) : m_writer.append(record);
    if (!ok) {
        trace("upgrade history: %s\n", qPrintable(m_writer.problem()));
        Q_EMIT writeFailed(m_writer.problem());
    }
}

void UpgradeRecorder::startRun()
{
    // Closed before m_units is cleared below, otherwise the units still open in the earlier run
    // would lose their records.
    if (runOpen())
        endRun(history::kInterrupted);
    m_runId = history::newRunId();
    // Every duration in the records counts from here, so a unit's durationMs is the time from the
    // start of the run to its result, not its own share of the work.
    m_since.start();
    m_units.clear();
    const DeviceListModel &rows = m_table->rows();
    QJsonArray listed;
    for (int r = 0; r < rows.count(); ++r) {
        // unit() may append to m_units and move its elements, so the reference is used up before
        // the next turn.
        Unit &u = unit(rows.deviceId(r));
        listed.append(QJsonObject{{QStringLiteral("role"), u.role},
                                  {QStringLiteral("name"), u.name},
                                  {QStringLiteral("mac"), u.mac},
                                  {QStringLiteral("address"), u.address},
                                  {QStringLiteral("buildBefore"), rows.unit(r).version.trimmed()}});
    }
    const PackageValues v = FirmwarePackage::instance().values();
    // The built-in flag decides first; m_online matters only for images that are not built in.
    const QString source = v.UseBuiltInImages ? QStringLiteral("built-in")
        : m_online                           ? QStringLiteral("online")
                                             : QStringLiteral("folder");
    const QJsonObject package{
        {QStringLiteral("source"), source},
        {QStringLiteral("build"), v.PackageBuildNumber},
        {QStringLiteral("images"),
         QJsonArray{imageJson(QStringLiteral("Receiver"), v.RxImagePath, v.RxVersionText, v.RxImage, v.UseBuiltInImages, kBuiltInRxImageId),
                    imageJson(QStringLiteral("Transmitter"), v.TxImagePath, v.TxVersionText, v.TxImage,
                              v.UseBuiltInImages, kBuiltInTxImageId)}}};
    QJsonObject record{{QStringLiteral("type"), QStringLiteral("run-start")},
                       {QStringLiteral("run"), m_runId},
                       {QStringLiteral("time"), history::timeText(QDateTime::currentDateTimeUtc())},
                       {QStringLiteral("tool"), QCoreApplication::applicationVersion()},
                       {QStringLiteral("frontEnd"), m_frontEnd},
                       {QStringLiteral("package"), package},
                       {QStringLiteral("units"), listed}};
    // Left out when unknown. endRun asks again, so a network learnt during the run still reaches
    // the history.
    if (const QString kit = kitNetwork(); !kit.isEmpty())
        record.insert(QStringLiteral("kitNetwork"), kit);
    write(record, true);
}

// More than a lookup: it adds the unit if it is new and refreshes the copy from the table each
// time. What the table no longer holds keeps its last known value, and an empty MAC never replaces
// a known one. member_seen marks a unit that was a member of the upgrade, as opposed to one that
// was merely listed.
UpgradeRecorder::Unit &UpgradeRecorder::unit(DeviceId id)
{
    Unit *found = nullptr;
    for (Unit &u : m_units)
        if (u.id == id)
            found = &u;
    if (!found) {
        m_units.append(Unit{});
        found = &m_units.last();
        found->id = id;
        found->address = deviceIdText(id);
    }
    if (const UnitInfo *listed = m_table->rows().findUnit(id)) {
        found->role = listed->typeText();
        found->name = listed->name.trimmed();
        if (const QString mac = listed->mac.trimmed(); !mac.isEmpty())
            found->mac = mac;
    }
    if (const UpgradeMember *m = m_table->members().find(id)) {
        found->member = *m;
        found->member_seen = true;
    }
    return *found;
}

// The flow clears its member records when it ends early: what they said is kept here.
void UpgradeRecorder::snapshot()
{
    if (!runOpen())
        return;
    // Called for its effect of copying the member; the returned reference is not needed.
    for (const UpgradeMember &m : m_table->members().list())
        unit(m.id);
}

void UpgradeRecorder::writeUnit(Unit &u, const QString &result, const QString &reason)
{
    if (u.written || !runOpen())
        return;
    // Set before the write, so a record that could not be written is not tried again by a later
    // sweep.
    u.written = true;
    const UpgradeMember &m = u.member;
    QJsonObject record{{QStringLiteral("type"), QStringLiteral("unit")},
                       {QStringLiteral("run"), m_runId},
                       {QStringLiteral("time"), history::timeText(QDateTime::currentDateTimeUtc())},
                       {QStringLiteral("role"), u.role},
                       {QStringLiteral("name"), u.name},
                       {QStringLiteral("mac"), u.mac},
                       {QStringLiteral("address"), u.address},
                       {QStringLiteral("buildBefore"), m.versionBefore.trimmed()},
                       {QStringLiteral("buildSent"), m.sentVersion.trimmed()},
                       {QStringLiteral("buildAfter"), m.versionAfter.trimmed()},
                       {QStringLiteral("result"), result},
                       {QStringLiteral("durationMs"), m_since.elapsed()}};
    // A unit that never was a member has no build in its member copy, so the build shown in the
    // device list is taken instead.
    if (!u.member_seen) {
        if (const UnitInfo *listed = m_table->rows().findUnit(u.id))
            record.insert(QStringLiteral("buildBefore"), listed->version.trimmed());
    }
    if (!reason.isEmpty())
        record.insert(QStringLiteral("reason"), reason);
    write(record);
    // The support log's event, with its reason.
    const QString event = QStringLiteral("upgrade: %1 %2 (%3, %4): %5%6")
                              .arg(u.role, u.name, u.address, u.mac.isEmpty() ? QStringLiteral("MAC unknown") : u.mac,
                                   result, reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    trace("%s\n", qUtf8Printable(event));
    // Only these three results go on to writeRecentPasses; the others, "interrupted" included, are
    // just traced.
    if (result == history::kFailed || result == history::kNotBack || result == history::kOldBuild)
        supportlog::writeRecentPasses(event);
}

// Units that were listed but never joined the upgrade get no record here. parseHistory later shows
// them as interrupted, with the reason that the run ended without a result for them.
void UpgradeRecorder::writeOpenUnits(const QString &result, const QString &reason)
{
    if (!runOpen())
        return;
    for (Unit &u : m_units)
        if (u.member_seen)
            writeUnit(u, result, reason);
}

void UpgradeRecorder::onCompleted()
{
    snapshot();
    // While the flow is verifying, the results are not known yet and onVerificationEnded writes
    // them. The snapshot above is taken in both cases.
    if (!runOpen() || m_flow->verifying())
        return;
    // The resets went out and nobody waits for the units.
    writeOpenUnits(history::kNotChecked, QStringLiteral("the units were reset; their return was not awaited"));
    flowEnded(QStringLiteral("finished"));
}

void UpgradeRecorder::onVerificationEnded()
{
    snapshot();
    for (Unit &u : m_units) {
        if (!u.member_seen || u.written)
            continue;
        const UpgradeMember &m = u.member;
        // The order of the tests matters: a unit not heard has an empty build after and must be
        // caught before builds are compared. With 120 before and 131 sent, hearing 120 gives "back
        // on the build it ran before", and hearing 125 gives "back on 125, not on 131".
        if (m.verified)
            writeUnit(u, history::kVerified, {});
        else if (m.versionAfter.isEmpty())
            writeUnit(u, history::kNotBack, QStringLiteral("not heard with a build after the resets"));
        else if (m.versionAfter == m.versionBefore.trimmed() || m.sentVersion.isEmpty())
            writeUnit(u, history::kOldBuild, QStringLiteral("back on the build it ran before"));
        else
            writeUnit(u, history::kOldBuild,
                      QStringLiteral("back on %1, not on %2").arg(m.versionAfter, m.sentVersion.trimmed()));
    }
    // Looks at every member, those with a record already included, so one unverified member makes
    // the run "notVerified". Units that were only listed do not count.
    bool ok = true;
    for (const Unit &u : m_units)
        ok = ok && (!u.member_seen || u.member.verified);
    flowEnded(QLatin1String(ok ? "finished" : "notVerified"));
}

// A unit ended the upgrade: its reason is the one the flow told (unitFailed, just
// before its records were cleared).
void UpgradeRecorder::onFailed(DeviceId id)
{
    // The failed unit is written first, with its own reason; the loop below then passes over it as
    // written.
    Unit &failed = unit(id);
    writeUnit(failed, history::kFailed, m_failure);
    // Emptied so that the reason cannot turn up in a later failure.
    m_failure.clear();
    const QString others = QStringLiteral("the upgrade ended on another unit's failure");
    for (Unit &u : m_units) {
        if (!u.member_seen || u.written)
            continue;
        // A unit that had burnt its image was reset and starts the new build, unchecked.
        if (u.member.stage == MemberStage::Done)
            writeUnit(u, history::kNotChecked, others + QStringLiteral("; it had burnt its image and was reset"));
        else
            writeUnit(u, history::kInterrupted, others);
    }
    flowEnded(QStringLiteral("failed"));
}

// Unless the recorder was made with RunEnd::ByFlow, the run stays open here and the owner has to
// call endRun, which can then add the exit code.
void UpgradeRecorder::flowEnded(const QString &result)
{
    if (m_runEnd == RunEnd::ByFlow)
        endRun(result);
}

void UpgradeRecorder::endRun(const QString &result, int exitCode)
{
    // The support log's event, with or without a run (the units may never have been found).
    const QString event = exitCode >= 0 ? QStringLiteral("upgrade ended: %1, exit code %2").arg(result).arg(exitCode)
                                        : QStringLiteral("upgrade ended: %1").arg(result);
    trace("%s\n", qUtf8Printable(event));
    static const QStringList fine = {QStringLiteral("finished"), QStringLiteral("upToDate"),
                                     QStringLiteral("notForThisDevice"), QStringLiteral("cancelled")};
    // Results outside this list, such as "failed", "stopped" or "interrupted", also go to
    // writeRecentPasses.
    if (!fine.contains(result))
        supportlog::writeRecentPasses(event);
    if (!runOpen())
        return;
    // A last look at the table before the units still open are written off as interrupted.
    snapshot();
    writeOpenUnits(history::kInterrupted, QStringLiteral("the run ended (%1) before this unit did").arg(result));
    QJsonObject record{{QStringLiteral("type"), QStringLiteral("run-end")},
                       {QStringLiteral("run"), m_runId},
                       {QStringLiteral("time"), history::timeText(QDateTime::currentDateTimeUtc())},
                       {QStringLiteral("result"), result},
                       {QStringLiteral("durationMs"), m_since.elapsed()}};
    if (exitCode >= 0)
        record.insert(QStringLiteral("exitCode"), exitCode);
    if (const QString kit = kitNetwork(); !kit.isEmpty())
        record.insert(QStringLiteral("kitNetwork"), kit);
    write(record);
    // With the run cleared, a second call to endRun logs its event but writes no record.
    m_runId.clear();
    m_units.clear();
}

} // namespace qv
