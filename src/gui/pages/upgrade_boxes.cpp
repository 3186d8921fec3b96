/*
 * Turns the upgrade flow's notices, failures and confirmation into message boxes. Each request
 * first becomes a text item with its size and offsets, then goes through one common method that
 * fills the shared message box and runs it modally. The confirmation alone passes the user's
 * answer back to the flow.
 */
#include "gui/pages/upgrade_boxes.h"

#include "gui/controls/message_box.h"

namespace qv {

const QString UpgradeBoxes::kNotForThisDeviceText = QStringLiteral(
    "                     We found that the firmware version is not\r\n"
    "                intended for this device. If you need assistance, \r\n"
    "                   please contact the original purchasing dealer.");
const QString UpgradeBoxes::kUpToDateText = QStringLiteral("Your firmware is update to date!");
const QString UpgradeBoxes::kConfirmText = QStringLiteral(
    "                A new version of firmware is now available.\n"
    "Please do not  switch off the device during the burning process, \n"
    "                         or the device won't work again.");
const QString UpgradeBoxes::kNotConnectedText = QStringLiteral("Not Connected\nPlease try agin");
const QString UpgradeBoxes::kFinishedText = QStringLiteral(
    "Device upgrade finished, click 'OK' to continue.\n"
    "Please wait for a while, devices will reboot and \n"
    "connect automatically.");

TextItem UpgradeBoxes::noticeItem(Notice notice)
{
    // Without a default label a compiler can warn when a notice is added but given no box; a value
    // outside the list ends in the empty item below.
    switch (notice) {
    case Notice::NoUnit: return boxItem(UpgradeFlow::kNoUnitText, 11, 0, -100);
    case Notice::NotForThisDevice: return boxItem(kNotForThisDeviceText, 13, -80, -110);
    case Notice::UpToDate: return boxItem(kUpToDateText, 13, 10, -10);
    case Notice::NotConnected: return boxItem(kNotConnectedText, 11, 0, -100);
    case Notice::Finished: return boxItem(kFinishedText, 13, 0, -100);
    }
    return {};
}

TextItem UpgradeBoxes::confirmItem(const QString &rxVersionText, const QString &txVersionText)
{
    TextItem confirm = boxItem(kConfirmText, 11, -55, -160);
    confirm.hasSecondText = true;
    // With "1.2" and "1.3" this gives two lines, each indented by four blanks, the rx version
    // above the tx version.
    confirm.secondText = QStringLiteral("    ") + rxVersionText + QStringLiteral("\r\n") + QStringLiteral("    ")
        + txVersionText;
    return confirm;
}

TextItem UpgradeBoxes::failureItem(const QString &text)
{
    return boxItem(text, 11, 0, -100);
}

int UpgradeBoxes::show(const TextItem &item, bool notice, bool wrapWords)
{
    // The hook runs before the shared box is changed. It is skipped for the confirmation and while
    // the box reports that it is ending.
    if (notice && m_showing && !SharedMessageBox.ending())
        m_showing(item);
    // The box object is shared with other callers, so the text, wrapping and button choice are all
    // written before each opening here rather than relied on from the last use.
    SharedMessageBox.item = item;
    SharedMessageBox.WrapWords = wrapWords;
    SharedMessageBox.SingleButton = notice;
    return SharedMessageBox.DoModal(m_owner);
}

void UpgradeBoxes::tell(Notice notice)
{
    show(noticeItem(notice), true, wrapsWords(notice));
}

bool UpgradeBoxes::confirmUpgrade(const QString &rxVersionText, const QString &txVersionText)
{
    // Any result other than IdYes counts as a no.
    return show(confirmItem(rxVersionText, txVersionText), false, false) == MessageNewBox::IdYes;
}

void UpgradeBoxes::tellFailure(const QString &text)
{
    show(failureItem(text), true, true);
}

} // namespace qv
