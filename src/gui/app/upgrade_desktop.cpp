#include "gui/app/upgrade_desktop.h"

#include "core/protocol/upgrade_flow.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace qv {

const QString UpgradeDesktop::kWaitingSummary = QStringLiteral("The firmware is burnt");
const QString UpgradeDesktop::kWaitingHint = QStringLiteral("Choose OK in Quorvane to restart the units.");
const QString UpgradeDesktop::kVerifiedSummary = QStringLiteral("The kit is upgraded");
const QString UpgradeDesktop::kFailedSummary = QStringLiteral("The upgrade did not finish");

UpgradeDesktop::UpgradeDesktop(UpgradeFlow *flow, DeviceTable *table, QWidget *window, QObject *parent)
    : QObject(parent), m_flow(flow), m_table(table), m_window(window)
{
    connect(flow, &UpgradeFlow::upgradeStarted, this, &UpgradeDesktop::started);
    connect(flow, &UpgradeFlow::completionChecked, this, &UpgradeDesktop::follow);
    connect(flow, &UpgradeFlow::upgradeCompleted, this, &UpgradeDesktop::completed);
    connect(flow, &UpgradeFlow::unitVerified, this, [this](const UpgradeMember &unit) {
        m_verified << QStringLiteral("%1: back on %2").arg(unitTitle(unit.role, unit.name), unit.versionAfter);
        if (m_phase == Phase::Verifying && m_units > 0)
            m_launcher.setProgress(kRunShare + (1.0 - kRunShare) * double(m_verified.size()) / m_units);
    });
    connect(flow, &UpgradeFlow::verificationEnded, this, [this](bool ok, const QStringList &) {
        // A failed check told the user with its box (noticeShowing).
        if (ok && !windowInFront())
            m_notifier.notify(kVerifiedSummary, m_verified.join(QLatin1Char('\n')), DesktopNotifier::Urgency::Normal);
        ended();
    });
    for (auto end : {&UpgradeFlow::upgradeNotConnected, &UpgradeFlow::upgradeStopped, &UpgradeFlow::upgradeCancelled})
        connect(flow, end, this, &UpgradeDesktop::ended);
    connect(flow, &UpgradeFlow::upgradeNotNeeded, this, &UpgradeDesktop::ended);
    connect(flow, &UpgradeFlow::upgradeFailed, this, &UpgradeDesktop::ended);
    connect(&m_notifier, &DesktopNotifier::activated, this, [this] {
        if (!m_window)
            return;
        m_window->showNormal();
        m_window->raise();
        m_window->activateWindow();
    });
    if (window)
        window->installEventFilter(this);
}

bool UpgradeDesktop::eventFilter(QObject *watched, QEvent *e)
{
    // The user is back: the dock stops asking for attention.
    if (watched == m_window && e->type() == QEvent::WindowActivate)
        m_launcher.setUrgent(false);
    return QObject::eventFilter(watched, e);
}

bool UpgradeDesktop::windowInFront() const
{
    for (QWidget *w = QApplication::activeWindow(); w; w = w->parentWidget())
        if (w == m_window)
            return true;
    return false;
}

void UpgradeDesktop::started()
{
    m_phase = Phase::Running;
    m_sent.clear();
    m_verified.clear();
    m_units = 0;
    m_launcher.setUrgent(false);
    m_launcher.hide();
    m_launcher.setProgress(0.0);
}

void UpgradeDesktop::transferProgress(DeviceId id, qint64 sent, qint64 total)
{
    if (m_phase != Phase::Running || total <= 0)
        return;
    m_sent[id] = std::clamp(double(sent) / double(total), 0.0, 1.0);
    follow();
}

// Where the run stands: each unit's share (its image going out, its burn, done),
// averaged over the units of the run.
void UpgradeDesktop::follow()
{
    if (m_phase != Phase::Running)
        return;
    const std::vector<UpgradeMember> &members = m_table->members().list();
    if (members.empty())
        return;
    m_units = int(members.size());
    double sum = 0.0;
    for (const UpgradeMember &m : members) {
        const double sent = m_sent.value(m.id, 0.0);
        switch (m.stage) {
        case MemberStage::Asked:
        case MemberStage::Refused:
        case MemberStage::Lost: sum += 0.0; break;
        case MemberStage::Taking: sum += kTransferShare * sent; break;
        case MemberStage::Checking: sum += kTransferShare; break;
        case MemberStage::Burning: sum += kTransferShare + kBurnShare * std::max(0, m.percent) / 100.0; break;
        case MemberStage::Done: sum += 1.0; break;
        }
    }
    m_launcher.setProgress(kRunShare * sum / m_units);
}

void UpgradeDesktop::noticeShowing(const TextItem &item)
{
    if (m_phase == Phase::Idle)
        return;
    const bool background = !windowInFront();
    if (m_phase == Phase::Running && m_flow->running()) {
        // The finished box: every unit burnt its image; the resets wait for OK.
        m_launcher.setProgress(kRunShare);
        Q_EMIT runEnding();
        if (background)
            m_notifier.notify(kWaitingSummary, (unitLines(QStringLiteral("new firmware burnt")) << kWaitingHint).join(QLatin1Char('\n')),
                              DesktopNotifier::Urgency::Normal);
        return;
    }
    Q_EMIT runEnding();
    m_launcher.hide();
    // No unit of the run needed the build after all: nothing was sent, nothing failed.
    if (m_table->members().isEmpty())
        return;
    // An end without every unit upgraded: a unit failed or never answered, or after
    // the resets a unit is not back with its new build.
    if (!background)
        return;
    m_launcher.setUrgent(true);
    m_notifier.notify(kFailedSummary, (flatLines(item.text) + m_verified).join(QLatin1Char('\n')),
                      DesktopNotifier::Urgency::Critical);
}

void UpgradeDesktop::completed()
{
    if (m_flow->verifying()) {
        m_phase = Phase::Verifying;
        m_launcher.setProgress(kRunShare);
    } else {
        ended();
    }
}

void UpgradeDesktop::ended()
{
    m_phase = Phase::Idle;
    m_launcher.hide();
}

QStringList UpgradeDesktop::unitLines(const QString &what) const
{
    QStringList lines;
    for (const UpgradeMember &m : m_table->members().list())
        lines << QStringLiteral("%1: %2").arg(unitTitle(m.role, m.name), what);
    return lines;
}

// A box's text as notification lines: the box's own line breaks (which only place its
// lines) undone, one line for each unit's message. A message's lines end with a full
// stop or a colon where the next one is a new sentence; its other breaks are spaces.
QStringList UpgradeDesktop::flatLines(const QString &text)
{
    QStringList out;
    QString cur;
    for (const QString &raw : QString(text).remove(QLatin1Char('\r')).split(QLatin1Char('\n'))) {
        const QString line = raw.simplified();
        if (line.isEmpty())
            continue;
        cur += (cur.isEmpty() || cur.endsWith(QLatin1Char(' ')) ? QString() : QStringLiteral(" ")) + line;
        // Every unit's message of a box ends with "try again."
        if (line.endsWith(QLatin1String("again.")) || line.endsWith(QLatin1String("to it."))) {
            out << cur;
            cur.clear();
        }
    }
    if (!cur.isEmpty())
        out << cur;
    return out;
}

} // namespace qv
