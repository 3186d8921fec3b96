/*
 * Lets the upgrade start at once unless the power status counts as low; otherwise the caller waits
 * in the shared message box for the user's answer.
 */
#include "gui/app/power_question.h"

#include "gui/controls/message_box.h"
#include "platform/power_status.h"
#include "platform/trace.h"

namespace qv {

// The first line is centred; the spaces centre the others under it.
const QString PowerQuestion::kLowBatteryText = QStringLiteral(
    "The battery is at %1 %. Upgrading now risks\n"
    "      the units if the computer shuts down.\n"
    "                     Upgrade anyway?");

bool PowerQuestion::allowsUpgrade(QWidget *owner)
{
    return allowsUpgrade(readPowerStatus(), owner);
}

bool PowerQuestion::allowsUpgrade(const PowerStatus &status, QWidget *owner)
{
    trace("Power before the upgrade: %s\n", qPrintable(status.describe()));
    if (!status.low())
        return true;
    // The window's close question uses this same box object, so text, buttons and focus are set
    // before it is shown.
    SharedMessageBox.item = boxItem(kLowBatteryText.arg(status.wholePercent()), 13, 0, -100);
    SharedMessageBox.SingleButton = false;
    SharedMessageBox.FocusNo = true;
    // Any result other than IdYes counts as NO.
    const bool yes = SharedMessageBox.DoModal(owner) == MessageNewBox::IdYes;
    trace("Low battery question answered %s\n", yes ? "YES: the upgrade goes on" : "NO");
    return yes;
}

} // namespace qv
