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
    int askQuestion(const TextItem &item) override;
    void showNotice(const TextItem &item) override;

    // The tool is ending: an open standard message closes, and none opens any more.
    void endAll();

    // The texts whose line breaks and leading spaces place their lines, shown as they
    // stand; every other text of the box is broken at word boundaries to fit it.
    static bool placesItsOwnLines(const QString &text);

    // Told each time a notice of the tool's own box is about to open.
    void setNoticeShowing(std::function<void(const TextItem &)> hook) { m_showing = std::move(hook); }

private:
    QWidget *m_owner;
    bool m_ending = false;
    QMessageBox *m_open = nullptr;
    std::function<void(const TextItem &)> m_showing;
};

} // namespace qv
