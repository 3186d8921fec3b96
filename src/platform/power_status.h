#pragma once
// The computer's power, as UPower tells it: its display device (the battery the
// desktop shows, or the sum of several) and whether the computer runs on battery.
// An upgrade cut off by a shutdown may leave a unit without working firmware, so the
// front ends read this before one starts.
#include <QString>

namespace qv {

struct PowerStatus {
    // Below this charge, on battery, an upgrade is not started without the user's word.
    static constexpr int kLowPercent = 30;

    bool known = false;       // UPower answered with its display device
    bool battery = false;     // the display device is a battery that is present
    bool discharging = false; // that battery is running the computer
    double percentage = -1;   // its charge, 0..100 (-1 when unknown)

    // On a discharging battery below kLowPercent. Unknown power, no battery, or a
    // computer on mains power is never low.
    bool low() const { return known && battery && discharging && percentage >= 0 && percentage < kLowPercent; }
    // The charge as the user's texts give it (whole per cent, rounded down, so that a
    // charge that counts as low is never shown as 30).
    int wholePercent() const;
    // One line for the trace: "no UPower", "no battery", "battery at 18.4 %, discharging".
    QString describe() const;
};

// Reads UPower on the system bus; every call bounded to `timeoutMs`. Without UPower,
// or when it does not answer, the status is unknown.
PowerStatus readPowerStatus(int timeoutMs = 2000);

} // namespace qv
