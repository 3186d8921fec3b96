#pragma once
// One line per unit for the upgrade, on standard error (they are progress, not the
// result): on a terminal the lines are drawn in place and redrawn as they change;
// otherwise every change is printed as a line of its own.
#include "core/protocol/juvc.h"

#include <QHash>
#include <QList>
#include <QString>

namespace qv::cli {

class UnitLines {
public:
    explicit UnitLines(bool inPlace) : m_inPlace(inPlace) {}

    // Standard error is a terminal that can redraw lines.
    static bool terminal();
    bool inPlace() const { return m_inPlace; }

    // The unit's line now reads `text`; nothing is printed when it is unchanged.
    void set(DeviceId id, const QString &text);
    // What is printed next goes below the lines drawn so far; the next change draws
    // the lines afresh.
    void release();

private:
    bool m_inPlace;
    QList<DeviceId> m_order;
    QHash<DeviceId, QString> m_text;
    int m_drawn = 0;
};

} // namespace qv::cli
