#include "core/protocol/upgrade_flow.h"

#include "core/package/firmware_package.h"
#include "platform/trace.h"
#include "core/protocol/commands.h"

#include <QDateTime>

#include <algorithm>

namespace qv {

const QString UpgradeFlow::kNoUnitText = QStringLiteral(
    "No unit was found.\n"
    "Please join the kit's Wi-Fi network and wait\n"
    "until its units are listed.");
const QString UpgradeFlow::kRefusedText = QStringLiteral(
    "%1 refused its firmware file.\n"
    "Please try again.");
const QString UpgradeFlow::kStalledText = QStringLiteral(
    "%1 stopped taking its firmware file.\n"
    "Please try again.");
const QString UpgradeFlow::kNoAnswerText = QStringLiteral(
    "%1 does not answer the upgrade request.\n"
    "Please try again.");
const QString UpgradeFlow::kVanishedText = QStringLiteral(
    "%1 was lost before its firmware was burnt.\n"
    "Please check that it has power, then try again.");
const QString UpgradeFlow::kNoImageText = QStringLiteral(
    "There is no firmware file made for %1.\n"
    "Nothing was sent to it.");
const QString UpgradeFlow::kStoppedText = QStringLiteral(
    "%1 stopped while %2.\n"
    "Please try again.");
const QString UpgradeFlow::kOldBuildText = QStringLiteral(
    "%1 is back with its old firmware %2:\n"
    "the upgrade did not take. Please try again.");
const QString UpgradeFlow::kOtherBuildText = QStringLiteral(
    "%1 is back with firmware %2, not the %3 it was sent:\n"
    "the upgrade did not take. Please try again.");
const QString UpgradeFlow::kUnreachableText = QStringLiteral(
    "%1 could not be reached.\n"
    "Please check that it has power and is in reach, then try again.");
const QString UpgradeFlow::kSameBuildNote = QStringLiteral("%1 already runs %2: left as it is");
const QString UpgradeFlow::kNewerBuildNote = QStringLiteral("%1 runs %2, newer than %3: left as it is");
const QString UpgradeFlow::kOtherMajorNote = QStringLiteral("%1 runs %2, which %3 is not meant for: left as it is");
const QString UpgradeFlow::kLateUnitNote = QStringLiteral("%1 appeared after the question: not upgraded in this run");
const QString UpgradeFlow::kNotBackText = QStringLiteral(
    "%1 did not come back within %2 s.\n"
    "Please check it, then try again.");

QString UpgradeFlow::buildOf(const QString &versionText)
{
    const QString t = versionText.trimmed();
    qsizetype at = t.size();
    while (at > 0 && t[at - 1] != QLatin1Char(' ') && t[at - 1] != QLatin1Char(':'))
        --at;
    return t.mid(at);
}

UpgradeFlow::UpgradeFlow(DeviceTable *table, UserNotice *notice, UpgradePrompts *prompts, QObject *parent)
    : QObject(parent), m_table(table), m_notice(notice), m_prompts(prompts)
{
    // The flow's periods are kept to the millisecond (a coarse timer may fire 5 % late).
    for (QTimer *t : {&m_startDelay, &m_checkTimer, &m_retryTimer, &m_verifyTimer})
        t->setTimerType(Qt::PreciseTimer);
    m_startDelay.setSingleShot(true);
    m_startDelay.setInterval(kStartDelayMs);
    m_checkTimer.setInterval(kCheckPeriodMs);
    m_retryTimer.setInterval(kRetryPeriodMs);
    connect(&m_startDelay, &QTimer::timeout, this, &UpgradeFlow::startRequests);
    connect(&m_checkTimer, &QTimer::timeout, this, &UpgradeFlow::completionCheck);
    connect(&m_retryTimer, &QTimer::timeout, this, &UpgradeFlow::retryStep);
    m_verifyTimer.setSingleShot(true);
    connect(&m_verifyTimer, &QTimer::timeout, this, &UpgradeFlow::endVerification);
    connect(table, &DeviceTable::connectionOpened, this, &UpgradeFlow::onConnectionOpened);
    connect(table, &DeviceTable::unitGone, this, &UpgradeFlow::onUnitGone);
    connect(table, &DeviceTable::unitHeard, this, &UpgradeFlow::onUnitHeard);
}

QString UpgradeFlow::failureText(const UpgradeMember &m)
{
    const QString unit = m.label();
    switch (m.failure) {
    case MemberFailure::None: break;
    case MemberFailure::Refused: return kRefusedText.arg(unit);
    case MemberFailure::Stalled: return kStalledText.arg(unit);
    case MemberFailure::NoAnswer: return kNoAnswerText.arg(unit);
    case MemberFailure::Vanished: return kVanishedText.arg(unit);
    case MemberFailure::NoImage: return kNoImageText.arg(unit);
    case MemberFailure::Unreachable: return kUnreachableText.arg(unit);
    case MemberFailure::Stopped: {
        QString where = QLatin1String(memberStageText(m.stage, m.percent));
        if (m.stage == MemberStage::Burning && m.percent >= 0)
            where += QStringLiteral(" (at %1 %)").arg(m.percent);
        return kStoppedText.arg(unit, where);
    }
    }
    return {};
}

QString UpgradeFlow::waitingText(const UpgradeMember &m)
{
    return QStringLiteral("%1: %2").arg(m.label(), m.verified                 ? QStringLiteral("back on the new build")
                                                   : m.versionAfter.isEmpty() ? QStringLiteral("not heard yet")
                                                                              : QStringLiteral("back on %1 so far").arg(m.versionAfter));
}

QString UpgradeFlow::notBackText(const UpgradeMember &m, int waitedSeconds)
{
    if (m.versionAfter.isEmpty())
        return kNotBackText.arg(m.label()).arg(waitedSeconds);
    if (m.versionAfter == m.versionBefore.trimmed() || m.sentVersion.isEmpty())
        return kOldBuildText.arg(m.label(), m.versionAfter);
    return kOtherBuildText.arg(m.label(), m.versionAfter, m.sentVersion.trimmed());
}

void UpgradeFlow::setButtons(bool enabled, bool includeUpdateButton)
{
    Q_EMIT buttonEnabled(PageButton::Home, enabled);
    Q_EMIT buttonEnabled(PageButton::Help, enabled);
    Q_EMIT buttonEnabled(PageButton::Network, enabled);
    if (includeUpdateButton)
        Q_EMIT buttonEnabled(PageButton::UpdateFirmware, enabled);
}

void UpgradeFlow::noteActivity()
{
    const bool active = m_running || verifying();
    if (active == m_active)
        return;
    m_active = active;
    Q_EMIT activeChanged(active);
}

void UpgradeFlow::sendResets(const QList<DeviceId> *units)
{
    constexpr int kTimes = 3;
    TcpInfoList &tcp = m_table->tcpInfo();
    if (!units) {
        for (int k = 0; k < kTimes; ++k)
            SendResetAll(tcp);
        return;
    }
    for (const DeviceId id : *units)
        for (int k = 0; k < kTimes; ++k)
            SendReset(tcp, id);
}

void UpgradeFlow::OnUpdateFirmware()
{
    // A second click while an upgrade runs would start a second set of requests and
    // timers; the button is disabled then, and a click that slips through is ignored.
    if (m_running)
        return;
    // A click while the units are waited for after the resets ends that wait.
    m_verifyTimer.stop();
    noteActivity();
    CheckTicks = 0;
    FirmwarePackage &package = FirmwarePackage::instance();
    DeviceListModel &rows = m_table->rows();
    if (rows.count() == 0) {
        m_prompts->tell(UpgradePrompts::Notice::NoUnit);
        Q_EMIT noUnitFound();
        return;
    }

    QStringList versions;
    for (int r = 0; r < rows.count(); ++r)
        versions << rows.cell(r, DeviceListModel::ColVersion);
    switch (package.CompareUnitVersion(versions)) {
    case VersionDecision::NotForThisDevice:
        m_prompts->tell(UpgradePrompts::Notice::NotForThisDevice);
        Q_EMIT upgradeNotNeeded(false);
        return;
    case VersionDecision::UpToDate:
        m_prompts->tell(UpgradePrompts::Notice::UpToDate);
        Q_EMIT upgradeNotNeeded(true);
        Q_EMIT switchToMainPage();
        return;
    case VersionDecision::UpgradeDue:
        break;
    }
    if (m_powerCheck && !m_powerCheck()) {
        Q_EMIT upgradeCancelled();
        return;
    }

    // Reads the package description and the image files again, once for the whole
    // upgrade: every unit is sent the bytes checked here.
    package.CheckFirmwareImages(m_notice);
    package.TrimVersionTexts();
    const PackageValues v = package.values();

    // The run is about the units listed now: one that appears while the question is
    // open is not part of it.
    m_asked.clear();
    for (int r = 0; r < rows.count(); ++r) {
        UnitInfo unit = rows.unit(r);
        unit.version = unit.version.trimmed();
        m_asked.append(unit);
    }

    if (!m_prompts->confirmUpgrade(v.RxVersionText, v.TxVersionText)) {
        package.releaseImages();
        Q_EMIT upgradeCancelled();
        return;
    }

    setButtons(false, true);
    UpgradeFinished = false;
    m_running = true;
    m_requestsStarted = false;
    m_table->members().clear();
    noteActivity();
    Q_EMIT upgradeStarted();
    // The units get a moment before the first request; the window stays responsive.
    m_startDelay.start();
}

void UpgradeFlow::startRequests()
{
    m_checkTimer.start();
    TcpInfoList &tcp = m_table->tcpInfo();
    const PackageValues v = FirmwarePackage::instance().values();
    m_requestsStarted = true;
    const qint64 now = steadyNowMs();
    QList<DeviceId> inRun;
    for (const UnitInfo &u : m_asked) {
        inRun << u.id;
        // Never older: each unit is compared with the build its role would be sent.
        const QString build = buildOf(u.receiver() ? v.RxVersionText : v.TxVersionText);
        QString note;
        if (!build.isEmpty() && !u.version.isEmpty()) {
            switch (compareVersions(u.version, build)) {
            case VersionDecision::UpgradeDue: break;
            case VersionDecision::UpToDate:
                note = leadingNumber(right6(u.version)) == leadingNumber(right6(build))
                    ? kSameBuildNote.arg(u.label(), u.version)
                    : kNewerBuildNote.arg(u.label(), u.version, build);
                break;
            case VersionDecision::NotForThisDevice: note = kOtherMajorNote.arg(u.label(), u.version, build); break;
            }
        }
        if (!note.isEmpty()) {
            trace("%s\n", qPrintable(note));
            Q_EMIT unitLeftAlone(u.id, note);
            continue;
        }
        UpgradeMember &m = m_table->members().add(u);
        const int i = tcp.find(u.id);
        if (i >= 0) {
            m_table->retryInfo().add(u.id, tcp.entries()[size_t(i)].hSocket);
            ask(m);
        } else {
            // Listed but without a connection just now (its link dropped): it is asked
            // as soon as it is connected again, or the run ends naming it.
            m.stage = MemberStage::Lost;
            m.sinceMs = now;
            trace("unit %s has no connection: asked once it is connected\n", qPrintable(u.label()));
        }
    }
    for (const TcpInfo &t : std::vector<TcpInfo>(tcp.entries())) {
        if (inRun.contains(t.ID))
            continue;
        inRun << t.ID;
        UnitInfo late;
        late.id = t.ID;
        const UnitInfo *listed = m_table->rows().findUnit(t.ID);
        const QString note = kLateUnitNote.arg((listed ? *listed : late).label());
        trace("%s\n", qPrintable(note));
        Q_EMIT unitLeftAlone(t.ID, note);
    }
    if (m_table->members().isEmpty()) {
        // Every unit runs the build already, or a newer one: nothing to send.
        m_checkTimer.stop();
        m_running = false;
        FirmwarePackage::instance().releaseImages();
        setButtons(true, true);
        noteActivity();
        m_prompts->tell(UpgradePrompts::Notice::UpToDate);
        Q_EMIT upgradeNotNeeded(true);
        return;
    }
    m_retryTimer.start();
}

// Sends the member an upgrade request on its current connection; false when it has
// none or the send failed.
bool UpgradeFlow::ask(UpgradeMember &m)
{
    TcpInfoList &tcp = m_table->tcpInfo();
    const int i = tcp.find(m.id);
    if (i < 0)
        return false;
    const TcpInfo t = tcp.entries()[size_t(i)];
    if (SendUpdateRequest(tcp, m.id) < 0)
        return false;
    if (m.stage != MemberStage::Asked || m.linkSerial != (t.link ? t.link->serial : 0)) {
        m.stage = MemberStage::Asked;
        m.sinceMs = steadyNowMs();
    }
    m.linkSerial = t.link ? t.link->serial : 0;
    ++m.unanswered;
    m_table->retryInfo().markNotAccepted(m.id);
    return true;
}

// A unit whose connection ended during the upgrade is connected again: it is asked
// again at once, as after a reset, and sent its image again.
void UpgradeFlow::onConnectionOpened(DeviceId id)
{
    if (!m_running || !m_requestsStarted)
        return;
    UpgradeMember *m = m_table->members().find(id);
    if (!m || m->stage != MemberStage::Lost)
        return;
    if (m->linkSerial == 0) {
        // Its first connection in this run: the periods it waited for it were no
        // unanswered requests.
        m->unanswered = 0;
        trace("unit %s is connected: asked\n", qPrintable(deviceIdText(id)));
    } else {
        trace("unit %s is connected again: asked again\n", qPrintable(deviceIdText(id)));
    }
    ask(*m);
}

void UpgradeFlow::onUnitGone(DeviceId id)
{
    UpgradeMember *m = m_table->members().find(id);
    if (!m)
        return;
    if (m_running && m->stage != MemberStage::Done)
        m->vanished = true;
    if (verifying())
        m->goneSinceReset = true;
}

void UpgradeFlow::completionCheck()
{
    Q_EMIT completionChecked(CheckTicks);
    RetryInfo &retry = m_table->retryInfo();
    for (RetryRecord &rec : retry.records()) {
        if (rec.Pending == 1) {
            trace("RetryInfo[i].Tcp_DeviceId=%lld=true\n", static_cast<long long>(rec.Tcp_DeviceId));
            rec.Pending = 0;
        }
    }

    // Where each unit stands comes from the upgrade's own records: a unit counts as
    // waiting while it has neither answered nor failed an attempt yet.
    const std::vector<UpgradeMember> &members = m_table->members().list();
    int done = 0, waiting = 0;
    for (const UpgradeMember &m : members) {
        done += m.stage == MemberStage::Done ? 1 : 0;
        waiting += (m.stage == MemberStage::Asked || m.stage == MemberStage::Lost) && m.failures == 0
                && m.sentVersion.isEmpty() && !m.vanished
            ? 1
            : 0;
    }
    const int n = int(members.size());

    if (waiting == n && CheckTicks >= 5) {
        m_retryTimer.stop();
        m_checkTimer.stop();
        m_running = false;
        FirmwarePackage::instance().releaseImages();
        noteActivity();
        m_prompts->tell(UpgradePrompts::Notice::NotConnected);
        setButtons(true, true);
        CheckTicks = 0;
        m_table->members().clear();
        trace("connectNu == nIndex\n");
        Q_EMIT upgradeNotConnected();
        return;
    }
    CheckTicks += 1;

    if (endOnFailedUnit())
        return;

    // Finished only when every unit the upgrade started with (or asked later) has
    // burnt the image it accepted; a unit that went missing ended the upgrade above.
    if (done == n && n > 0 && !UpgradeFinished) {
        m_checkTimer.stop();
        m_retryTimer.stop();
        m_prompts->tell(UpgradePrompts::Notice::Finished);
        sendResets();
        m_resetAtMs = steadyNowMs();
        Q_EMIT switchToMainPage();
        UpgradeFinished = true;
        Q_EMIT buttonEnabled(PageButton::UpdateFirmware, true);
        retry.clearAll();
        CheckTicks = 0;
        m_running = false;
        FirmwarePackage::instance().releaseImages();
        if (m_verifyWaitMs > 0) {
            for (UpgradeMember &m : m_table->members().list())
                m.goneSinceReset = m.verified = false;
            m_lastWaiting.clear();
            m_verifyTimer.start(m_verifyWaitMs);
        }
        noteActivity();
        Q_EMIT upgradeCompleted();
    }
}

// A unit that cannot finish ends the upgrade with a message naming it and saying
// why: it refused its image or lost its transfer kMaxFailedAttempts times, left
// its requests unanswered, has no image made for it, went missing, or stood still
// in a stage past its deadline.
bool UpgradeFlow::endOnFailedUnit()
{
    const qint64 now = steadyNowMs();
    const TcpInfoList &tcp = m_table->tcpInfo();
    for (UpgradeMember &m : m_table->members().list()) {
        if (m.stage == MemberStage::Done)
            continue;
        // A stage is judged by whether anything moves, not by its length: every
        // acknowledged chunk, progress or burn message on the unit's connection counts.
        qint64 moved = m.sinceMs;
        if (m.stage == MemberStage::Taking || m.stage == MemberStage::Checking || m.stage == MemberStage::Burning) {
            if (const int i = tcp.find(m.id); i >= 0) {
                const TcpInfo &t = tcp.entries()[size_t(i)];
                if (t.link && t.link->serial == m.linkSerial)
                    moved = std::max(moved, t.link->lastHeardMs.load());
            }
        }
        MemberFailure failure = MemberFailure::None;
        if (m.noImage)
            failure = MemberFailure::NoImage;
        else if (m.vanished)
            failure = MemberFailure::Vanished;
        else if (m.failures >= kMaxFailedAttempts)
            failure = m.lastRefused ? MemberFailure::Refused : MemberFailure::Stalled;
        // A unit not connected yet in this run is waited for by the retry step.
        else if (m.stage != MemberStage::Asked && !(m.stage == MemberStage::Lost && m.linkSerial == 0)
                 && now - moved > m_stageDeadlineMs)
            failure = MemberFailure::Stopped;
        if (failure != MemberFailure::None) {
            endWithFailure(m, failure);
            return true;
        }
    }
    return false;
}

// The end of an upgrade cut short: the units that finished burning are reset (they
// start their new firmware), the others left as they are; the buttons come back.
void UpgradeFlow::resetFinishedAndClear()
{
    QList<DeviceId> finished;
    for (const UpgradeMember &m : m_table->members().list())
        if (m.stage == MemberStage::Done)
            finished << m.id;
    sendResets(&finished);
    setButtons(true, true);
    m_table->retryInfo().clearAll();
    m_table->members().clear();
    CheckTicks = 0;
    FirmwarePackage::instance().releaseImages();
}

// Ends the upgrade as "Not Connected" does, with `text`; the units that finished are
// reset all the same, so that they start their new firmware.
void UpgradeFlow::endWithFailure(UpgradeMember &member, MemberFailure failure)
{
    m_retryTimer.stop();
    m_checkTimer.stop();
    m_running = false;
    member.failure = failure;
    const UpgradeMember failed = member;  // the member list goes with the end
    const QString text = failureText(failed);
    trace("upgrade ended: %s\n", qPrintable(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    // Given up: nothing more goes to a unit that has not finished (its connection
    // ends, and with it any image still going out); it is connected afresh later.
    TcpInfoList &tcp = m_table->tcpInfo();
    for (const UpgradeMember &m : m_table->members().list())
        if (m.stage != MemberStage::Done && tcp.find(m.id) >= 0)
            tcp.CloseTcpInfo(m.id);
    Q_EMIT unitFailed(failed);
    m_prompts->tellFailure(text);

    resetFinishedAndClear();
    noteActivity();
    Q_EMIT upgradeFailed(failed.id);
}

void UpgradeFlow::stop()
{
    if (!m_running)
        return;
    m_startDelay.stop();
    m_retryTimer.stop();
    m_checkTimer.stop();
    m_running = false;
    trace("upgrade stopped by the user\n");
    resetFinishedAndClear();
    noteActivity();
    Q_EMIT upgradeStopped();
}

void UpgradeFlow::retryStep()
{
    // A unit still waiting for its answer is asked again, and so is one that refused
    // its image or is connected again after losing its connection; never a unit that
    // is taking, checking or burning an image (its answer would start a second one).
    RetryInfo &retry = m_table->retryInfo();
    TcpInfoList &tcp = m_table->tcpInfo();
    for (UpgradeMember &m : m_table->members().list()) {
        if (m.stage == MemberStage::Asked && m.unanswered >= kMaxUnansweredRequests) {
            endWithFailure(m, MemberFailure::NoAnswer);
            return;
        }
        if (m.stage != MemberStage::Asked && m.stage != MemberStage::Refused && m.stage != MemberStage::Lost)
            continue;
        if (m.failures >= kMaxFailedAttempts || m.noImage)
            continue;  // the completion check ends the upgrade on it
        const int i = tcp.find(m.id);
        if (i < 0) {
            // A unit that has had no connection in this run is waited for as long as
            // one that leaves its requests unanswered.
            if (m.linkSerial == 0 && ++m.unanswered >= kMaxUnansweredRequests) {
                endWithFailure(m, MemberFailure::Unreachable);
                return;
            }
            continue;
        }
        for (const RetryRecord &rec : retry.records())
            if (rec.Tcp_DeviceId == m.id && rec.State != 2) {
                traceRaw("timer retry..i=%d......ti.hSocket = ti.ID=%d\n", i, tcp.entries()[size_t(i)].hSocket);
                traceRaw("Gettime=%s\n",
                         qPrintable(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
                break;
            }
        ask(m);
    }
}

// After the resets each unit is waited for: back with the build it was sent, it is
// verified; back with its old build after it was seen gone, the upgrade did not take.
void UpgradeFlow::onUnitHeard(DeviceId id)
{
    if (!verifying() || steadyNowMs() - m_resetAtMs < kRebootSettleMs)
        return;
    UpgradeMember *m = m_table->members().find(id);
    if (!m || m->verified)
        return;
    const UnitInfo *unit = m_table->rows().findUnit(id);
    if (!unit)
        return;
    m->versionAfter = unit->version.trimmed();
    if (!m->sentVersion.isEmpty() && m->versionAfter == m->sentVersion.trimmed()) {
        m->verified = true;
        trace("unit %s is back with %s\n", qPrintable(m->label()), qPrintable(m->versionAfter));
        Q_EMIT unitVerified(*m);
    }
    bool decided = true;
    for (const UpgradeMember &u : m_table->members().list())
        decided = decided && (u.verified || (u.goneSinceReset && !u.versionAfter.isEmpty()));
    if (decided) {
        m_verifyTimer.stop();
        endVerification();
        return;
    }
    reportWaiting();
}

void UpgradeFlow::reportWaiting()
{
    QStringList units;
    for (const UpgradeMember &m : m_table->members().list())
        units << waitingText(m);
    if (units != m_lastWaiting) {
        m_lastWaiting = units;
        Q_EMIT verificationWaiting(units);
    }
}

void UpgradeFlow::endVerification()
{
    QStringList failed;
    for (const UpgradeMember &m : m_table->members().list())
        if (!m.verified)
            failed << notBackText(m, m_verifyWaitMs / 1000);
    trace("after the resets: %lld units back with their new build, %lld not\n",
          static_cast<long long>(m_table->members().list().size()) - failed.size(), static_cast<long long>(failed.size()));
    noteActivity();
    if (!failed.isEmpty())
        m_prompts->tellFailure(failed.join(QLatin1Char('\n')));
    Q_EMIT verificationEnded(failed.isEmpty(), failed);
}

} // namespace qv
