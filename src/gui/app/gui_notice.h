#pragma once
// The window's way of telling and asking the user: the tool's own message box for
// questions and notices, the platform's standard box for standard messages.
#include "core/notice.h"

#include <functional>

class QWidget;
class QMessageBox;

namespace qv {

class GuiNotice : public UserNotice {
public:
    explicit GuiNotice(QWidget *owner = nullptr) : m_owner(owner) {}
    void setOwner(QWidget *owner) { m_owner = owner; }

    void standardMessage(const QString &caption, const QString &text, MessageIcon icon) override;

    // The tool is ending: an open standard message closes, and none opens any more.
    void endAll();

private:
    QWidget *m_owner;
    bool m_ending = false;
    QMessageBox *m_open = nullptr;
};

} // namespace qv
