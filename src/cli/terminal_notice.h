#pragma once
// The core's questions and notices on a terminal: texts printed, questions answered
// on standard input (or answered YES up front). A question and the notices on the way
// go to standard error, a notice that is the command's result to standard output.
// With JSON output each one is a JSON line on standard output instead (a question's
// prompt then goes to standard error).
#include "core/notice.h"
#include "core/protocol/upgrade_flow.h"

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

    // Runs before anything is printed (the upgrade leaves its unit lines below it).
    void setBeforePrint(std::function<void()> f) { m_beforePrint = std::move(f); }

    // A notice, and a YES/NO question (true for YES), in the terminal's own words. A
    // question that finds standard input ended is answered NO, and says how to answer
    // it up front.
    enum class Kind { OnTheWay, Result };
    void showText(const QString &text, Kind kind = Kind::OnTheWay);
    bool askText(const QString &text);

private:
    void beforePrint();
    bool m_answerYes;
    bool m_json;
    bool m_quiet;
    std::function<void()> m_beforePrint;
};

// The upgrade's questions and news on a terminal, in a terminal's words (no window
// layout, no button to click).
class TerminalUpgradePrompts : public UpgradePrompts {
public:
    explicit TerminalUpgradePrompts(TerminalNotice &out) : m_out(out) {}
    void tell(Notice notice) override;
    bool confirmUpgrade(const QString &rxVersionText, const QString &txVersionText) override;
    void tellFailure(const QString &text) override;

private:
    TerminalNotice &m_out;
};

// A message box text as terminal lines: carriage returns dropped and the centring
// blanks around each line removed.
QString terminalText(const QString &text);

} // namespace qv::cli
