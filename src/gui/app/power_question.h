#pragma once
// The window's check of the computer's power before an upgrade: on a discharging
// battery below 30 % it asks first, in the tool's own box, with NO as the answer the
// keyboard starts on (Escape answers NO as well). Mains power, a battery with more
// charge, no battery or no UPower: nothing is asked.
#include <QString>

class QWidget;

namespace qv {

struct PowerStatus;

class PowerQuestion {
public:
    // "%1" is the battery's charge in whole per cent.
    static const QString kLowBatteryText;

    // True when the upgrade may start: the power is enough, or the user said YES.
    static bool allowsUpgrade(QWidget *owner);
    // The same for a status already read.
    static bool allowsUpgrade(const PowerStatus &status, QWidget *owner);
};

} // namespace qv
