/*
 * Each activeChanged from the flow takes or releases the inhibitor; the flow is only listened to,
 * never called.
 */
#include "core/protocol/upgrade_awake.h"

#include "core/protocol/upgrade_flow.h"

namespace qv {

const QString UpgradeAwake::kWhy = QStringLiteral("Upgrading the kit's firmware");

UpgradeAwake::UpgradeAwake(UpgradeFlow *flow, QObject *parent) : QObject(parent), m_flow(flow)
{
    connect(flow, &UpgradeFlow::activeChanged, this, &UpgradeAwake::follow);
    // A flow destroyed while active can emit no closing activeChanged, so the inhibitor is
    // released here.
    connect(flow, &QObject::destroyed, this, [this] {
        m_flow = nullptr;
        m_inhibitor.release();
    });
}

void UpgradeAwake::follow(bool active)
{
    if (m_flow && active)
        m_inhibitor.take(kWhy);
    else
        m_inhibitor.release();
}

} // namespace qv
