#include "gui/app/gui_notice.h"

#include <QMessageBox>

namespace qv {

void GuiNotice::endAll()
{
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
    QMessageBox *outer = m_open;
    m_open = &box;
    box.exec();
    m_open = outer;
}

} // namespace qv
