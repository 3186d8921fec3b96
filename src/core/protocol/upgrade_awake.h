#pragma once
// Keeps the computer awake while a flow upgrades the kit: a suspend, a shutdown or a
// closed lid in the middle of a burn would cut the units off at the worst moment.
// The logind inhibitor is held from the confirmation until the verification after
// the resets ends, or until the upgrade ends otherwise (failed, not connected,
// stopped); it is let go with this object too. The window and the command line each
// make one beside their flow.
#include "platform/sleep_inhibitor.h"

#include <QObject>

namespace qv {

class UpgradeFlow;

class UpgradeAwake : public QObject {
    Q_OBJECT
public:
    // Why the computer is kept awake, as the desktop shows it.
    static const QString kWhy;

    explicit UpgradeAwake(UpgradeFlow *flow, QObject *parent = nullptr);

    const SleepInhibitor &inhibitor() const { return m_inhibitor; }
    // Lets go now, whatever the flow does (the window is closing).
    void release() { m_inhibitor.release(); }

private:
    void follow(bool active);

    UpgradeFlow *m_flow;
    SleepInhibitor m_inhibitor;
};

} // namespace qv
