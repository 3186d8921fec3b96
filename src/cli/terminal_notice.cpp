/*
 * Prints the core's messages, notices and questions either as text or as JSON lines, and reads the
 * answers from standard input. TerminalUpgradePrompts supplies the upgrade's wording and passes it
 * to TerminalNotice, which picks the stream and the format. Answers are read inside a nested event
 * loop, so other event handlers can run while a question is open.
 */
#include "cli/terminal_notice.h"

#include "cli/output.h"
#include "core/protocol/upgrade_flow.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QStringList>

#include <unistd.h>

#include <cstdio>

namespace qv::cli {

namespace {

// Reads one answer line from standard input with the event loop running, as a modal
// box would: the units stay listed and connected meanwhile. False at end of input.
bool readAnswer(QByteArray *line)
{
    // False does not mean `line` is empty: "y" followed by end of input, without a line feed,
    // leaves "y" there, and askText() accepts it.
    bool ended = false;
    QEventLoop loop;
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        char c = 0;
        // One byte at a time and past stdio's buffer, so that nothing after the line feed is
        // taken: with "y\nn\n" piped in, the second question still finds its "n".
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        // A read error is treated like end of input, which leads to NO unless an answer was
        // already typed.
        if (n <= 0) {
            ended = true;
            loop.quit();
            return;
        }
        if (c == '\n') {
            loop.quit();
            return;
        }
        // Longer input is still read up to its line feed but no longer stored, so the rest does
        // not spill into the next question.
        if (line->size() < 64)
            line->append(c);
    });
    loop.exec();
    return !ended;
}

} // namespace

QString terminalText(const QString &text)
{
    // Works on a copy, as remove() changes the string in place. "  Done.\r\n   Bye " becomes
    // "Done.\nBye"; empty lines between paragraphs stay.
    QStringList lines = QString(text).remove(QLatin1Char('\r')).split(QLatin1Char('\n'));
    for (QString &l : lines)
        l = l.trimmed();
    return lines.join(QLatin1Char('\n'));
}

void TerminalNotice::beforePrint()
{
    // The hook is optional, and calling an empty std::function throws.
    if (m_beforePrint)
        m_beforePrint();
}

void TerminalNotice::standardMessage(const QString &caption, const QString &text, MessageIcon icon)
{
    // JSON lines go out without the beforePrint() hook, here and in the functions below.
    if (m_json) {
        printJsonLine({{QStringLiteral("event"), QStringLiteral("message")},
                       {QStringLiteral("caption"), caption},
                       {QStringLiteral("text"), terminalText(text)},
                       {QStringLiteral("error"), icon == MessageIcon::Error}});
        return;
    }
    beforePrint();
    std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(terminalText(text)));
    std::fflush(stderr);
}

void TerminalNotice::showText(const QString &text, Kind kind)
{
    if (m_json) {
        printJsonLine({{QStringLiteral("event"), QStringLiteral("notice")}, {QStringLiteral("text"), text}});
        return;
    }
    beforePrint();
    // The kind only chooses the stream for plain text; a JSON line goes to standard output for
    // both kinds and does not carry it.
    std::FILE *out = kind == Kind::Result ? stdout : stderr;
    std::fprintf(out, "\n%s\n\n", qPrintable(text));
    std::fflush(out);
}

namespace {

// Standard input ended before an answer came (a script, a pipe, /dev/null).
void sayNoAnswer()
{
    std::fprintf(stderr, "quorvane-cli upgrade: no answer on standard input; use --yes to answer yes up front\n");
    std::fflush(stderr);
}

} // namespace

bool TerminalNotice::askText(const QString &text)
{
    // With --yes the answer is settled here and standard input is not read.
    bool yes = m_answerYes;
    if (m_json) {
        if (!yes) {
            std::fprintf(stderr, "%s\nContinue? [y/N] ", qPrintable(text));
            std::fflush(stderr);
            QByteArray line;
            // The hint is for input that ended with nothing typed; a last line without its line
            // feed still counts as an answer.
            if (!readAnswer(&line) && line.trimmed().isEmpty()) {
                std::fputc('\n', stderr);
                sayNoAnswer();
            }
            const QByteArray answer = line.trimmed().toLower();
            yes = answer == "y" || answer == "yes";
        }
        // Printed after the answer is known, so that one event holds both question and answer,
        // also when --yes gave it.
        printJsonLine({{QStringLiteral("event"), QStringLiteral("question")},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("answer"), yes ? QStringLiteral("yes") : QStringLiteral("no")}});
        return yes;
    }
    if (yes && m_quiet)  // answered by --yes: nothing to show
        return true;
    beforePrint();
    std::fprintf(stderr, "\n%s\n", qPrintable(text));
    if (yes) {
        std::fprintf(stderr, "Continue? [y/N] yes (--yes)\n\n");
        std::fflush(stderr);
        return true;
    }
    std::fprintf(stderr, "Continue? [y/N] ");
    std::fflush(stderr);
    QByteArray line;
    if (!readAnswer(&line)) {
        // Nobody pressed Enter, so the cursor is still behind the prompt; this moves on to a new
        // line.
        std::fputc('\n', stderr);
        if (line.trimmed().isEmpty())
            sayNoAnswer();
    }
    // Anything but "y" or "yes" is NO, an empty line included. Case and surrounding blanks do not
    // matter: " YES\r" is accepted.
    const QByteArray answer = line.trimmed().toLower();
    return answer == "y" || answer == "yes";
}

void TerminalUpgradePrompts::tell(Notice notice)
{
    switch (notice) {
    case Notice::NoUnit:
        m_out.showText(UpgradeFlow::kNoUnitText);
        return;
    case Notice::NotForThisDevice:
        m_out.showText(QStringLiteral("We found that the firmware version is not\n"
                                      "intended for this device. If you need assistance,\n"
                                      "please contact the original purchasing dealer."));
        return;
    case Notice::UpToDate:
        // The command ends with this as its answer, so it goes to standard output, unlike the
        // other notices here.
        m_out.showText(QStringLiteral("Your firmware is update to date!"), TerminalNotice::Kind::Result);
        return;
    case Notice::NotConnected:
        m_out.showText(QStringLiteral("Not Connected\nPlease try agin"));
        return;
    case Notice::Finished:
        m_out.showText(QStringLiteral("Device upgrade finished.\n"
                                      "Please wait for a while, devices will reboot and\n"
                                      "connect automatically."));
        return;
    }
}

bool TerminalUpgradePrompts::confirmUpgrade(const QString &rxVersionText, const QString &txVersionText)
{
    return m_out.askText(QStringLiteral("A new version of firmware is now available.\n"
                                        "Please do not  switch off the device during the burning process,\n"
                                        "or the device won't work again.\n")
                         + rxVersionText.trimmed() + QLatin1Char('\n') + txVersionText.trimmed());
}

void TerminalUpgradePrompts::tellFailure(const QString &text)
{
    m_out.showText(text);
}

} // namespace qv::cli
