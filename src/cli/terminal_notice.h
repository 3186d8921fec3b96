#pragma once
// The core's questions and notices on a terminal: texts printed, questions answered
// on standard input (or answered YES up front).
#include "core/notice.h"

#include <QStringList>

namespace qv::cli {

class TerminalNotice : public UserNotice {
public:
    explicit TerminalNotice(bool answerYes) : m_answerYes(answerYes) {}
    void standardMessage(const QString &caption, const QString &text, MessageIcon icon) override;
    int askQuestion(const TextItem &item) override;
    void showNotice(const TextItem &item) override;

    // Shown texts, in order (for the command's own use).
    const QStringList &shown() const { return m_shown; }

private:
    bool m_answerYes;
    QStringList m_shown;
};

// A message box text as terminal lines: carriage returns dropped, the centring
// blanks at the start of each line removed.
QString terminalText(const QString &text);

} // namespace qv::cli
