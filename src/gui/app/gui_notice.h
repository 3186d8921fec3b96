#pragma once
// The window's way of telling and asking the user: the tool's own message box for
// questions and notices, the platform's standard box for standard messages.
#include "core/notice.h"

class QWidget;

namespace qv {

class GuiNotice : public UserNotice {
public:
    explicit GuiNotice(QWidget *owner = nullptr) : m_owner(owner) {}
    void setOwner(QWidget *owner) { m_owner = owner; }

    void standardMessage(const QString &caption, const QString &text, MessageIcon icon) override;
    int askQuestion(const TextItem &item) override;
    void showNotice(const TextItem &item) override;

private:
    QWidget *m_owner;
};

} // namespace qv
