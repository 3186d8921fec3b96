/*
 * Shows the user's messages in two kinds of modal box. Standard messages use a local QMessageBox
 * that m_open points to while it runs, which lets endAll close it from outside. Questions and
 * notices fill the fields of one shared box before running it.
 */
#include "gui/app/gui_notice.h"

#include "gui/controls/message_box.h"
#include "core/protocol/upgrade_flow.h"

#include <QMessageBox>

namespace qv {

bool GuiNotice::placesItsOwnLines(const QString &text)
{
    // The upgrade's texts as the tool has always laid them out.
    for (const QString *own : {&UpgradeFlow::kConfirmText, &UpgradeFlow::kFinishedText, &UpgradeFlow::kNotConnectedText,
                               &UpgradeFlow::kUpToDateText, &UpgradeFlow::kNotForThisDeviceText})
        if (text == *own)
            return true;
    return false;
}

void GuiNotice::endAll()
{
    // Set before the box is closed, so that code resuming after exec() cannot open another
    // standard message.
    m_ending = true;
    if (m_open)
        m_open->done(QMessageBox::Ok);
}

void GuiNotice::standardMessage(const QString &caption, const QString &text, MessageIcon icon)
{
    if (m_ending)
        return;
    QMessageBox box(m_owner);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    switch (icon) {
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    }
    // exec() runs an event loop, so a second message can open inside the first. Restoring the
    // outer pointer keeps m_open from pointing at a box that has been destroyed.
    QMessageBox *outer = m_open;
    m_open = &box;
    box.exec();
    m_open = outer;
}

int GuiNotice::askQuestion(const TextItem &item)
{
    SharedMessageBox.item = item;
    SharedMessageBox.WrapWords = !placesItsOwnLines(item.text);
    SharedMessageBox.SingleButton = false;
    return SharedMessageBox.DoModal(m_owner);
}

void GuiNotice::showNotice(const TextItem &item)
{
    if (m_showing && !SharedMessageBox.ending())
        m_showing(item);
    SharedMessageBox.item = item;
    SharedMessageBox.WrapWords = !placesItsOwnLines(item.text);
    SharedMessageBox.SingleButton = true;
    SharedMessageBox.DoModal(m_owner);
}

} // namespace qv
