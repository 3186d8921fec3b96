#pragma once
// The core's questions and notices on a terminal: texts printed, questions answered
// on standard input (or answered YES up front). With JSON output each one is a JSON
// line on standard output instead (a question's prompt then goes to standard error).
#include "core/notice.h"

#include <QStringList>

#include <functional>

namespace qv::cli {

class TerminalNotice : public UserNotice {
public:
    explicit TerminalNotice(bool answerYes, bool json = false, bool quiet = false)
        : m_answerYes(answerYes), m_json(json), m_quiet(quiet)
    {
    }
    void standardMessage(const QString &caption, const QString &text, MessageIcon icon) override;
    int askQuestion(const TextItem &item) override;
    void showNotice(const TextItem &item) override;

    // Runs before anything is printed (the upgrade leaves its unit lines below it).
    void setBeforePrint(std::function<void()> f) { m_beforePrint = std::move(f); }

    // Shown texts, in order (for the command's own use).
    const QStringList &shown() const { return m_shown; }

private:
    void beforePrint();
    bool m_answerYes;
    bool m_json;
    bool m_quiet;
    std::function<void()> m_beforePrint;
    QStringList m_shown;
};

// A message box text as terminal lines: carriage returns dropped, the centring
// blanks at the start of each line removed, and what only makes sense in a window
// ("click 'OK'") left out.
QString terminalText(const QString &text);

} // namespace qv::cli
