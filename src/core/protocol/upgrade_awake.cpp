#include "core/protocol/upgrade_awake.h"

#include "core/protocol/upgrade_flow.h"

namespace qv {

const QString UpgradeAwake::kWhy = QStringLiteral("Upgrading the kit's firmware");

UpgradeAwake::UpgradeAwake(UpgradeFlow *flow, QObject *parent) : QObject(parent), m_flow(flow)
{
    // Every signal of the flow is a moment when the upgrade may have begun or ended:
    // the inhibitor follows whether the flow is running or waiting for the units.
    connect(flow, &UpgradeFlow::upgradeStarted, this, &UpgradeAwake::follow);
    connect(flow, &UpgradeFlow::upgradeCompleted, this, &UpgradeAwake::follow);
    connect(flow, &UpgradeFlow::verificationEnded, this, &UpgradeAwake::follow);
    connect(flow, &UpgradeFlow::upgradeFailed, this, &UpgradeAwake::follow);
    connect(flow, &UpgradeFlow::upgradeNotConnected, this, &UpgradeAwake::follow);
    connect(flow, &UpgradeFlow::upgradeStopped, this, &UpgradeAwake::follow);
    // A new click during the wait after the resets ends that wait without a
    // verificationEnded; whatever it leads to, the state is followed.
    connect(flow, &UpgradeFlow::upgradeCancelled, this, &UpgradeAwake::follow);
    connect(flow, &UpgradeFlow::upgradeNotNeeded, this, &UpgradeAwake::follow);
    connect(flow, &UpgradeFlow::noUnitFound, this, &UpgradeAwake::follow);
    connect(flow, &QObject::destroyed, this, [this] {
        m_flow = nullptr;
        m_inhibitor.release();
    });
}

void UpgradeAwake::follow()
{
    if (m_flow && (m_flow->running() || m_flow->verifying()))
        m_inhibitor.take(kWhy);
    else
        m_inhibitor.release();
}

} // namespace qv
