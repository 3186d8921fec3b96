#include "cli/terminal_notice.h"

#include "cli/output.h"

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
    bool ended = false;
    QEventLoop loop;
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n <= 0) {
            ended = true;
            loop.quit();
            return;
        }
        if (c == '\n') {
            loop.quit();
            return;
        }
        if (line->size() < 64)
            line->append(c);
    });
    loop.exec();
    return !ended;
}

} // namespace

QString terminalText(const QString &text)
{
    QStringList lines = QString(text).remove(QLatin1Char('\r')).split(QLatin1Char('\n'));
    for (QString &l : lines) {
        l = l.trimmed();
        // The finished message asks for a click that a terminal has no button for.
        l.replace(QStringLiteral(", click 'OK' to continue."), QStringLiteral("."));
    }
    return lines.join(QLatin1Char('\n'));
}

void TerminalNotice::beforePrint()
{
    if (m_beforePrint)
        m_beforePrint();
}

void TerminalNotice::standardMessage(const QString &caption, const QString &text, MessageIcon icon)
{
    m_shown << text;
    if (m_json) {
        printJsonLine({{QStringLiteral("event"), QStringLiteral("message")},
                       {QStringLiteral("caption"), caption},
                       {QStringLiteral("text"), terminalText(text)},
                       {QStringLiteral("error"), icon == MessageIcon::Error}});
        return;
    }
    beforePrint();
    std::FILE *out = icon == MessageIcon::Error ? stderr : stdout;
    std::fprintf(out, "%s: %s\n", qPrintable(caption), qPrintable(terminalText(text)));
    std::fflush(out);
}

void TerminalNotice::showNotice(const TextItem &item)
{
    m_shown << item.text;
    if (m_json) {
        printJsonLine({{QStringLiteral("event"), QStringLiteral("notice")}, {QStringLiteral("text"), terminalText(item.text)}});
        return;
    }
    beforePrint();
    std::printf("\n%s\n\n", qPrintable(terminalText(item.text)));
    std::fflush(stdout);
}

int TerminalNotice::askQuestion(const TextItem &item)
{
    m_shown << item.text;
    QString text = terminalText(item.text);
    if (item.hasSecondText)
        text += QLatin1Char('\n') + terminalText(item.secondText);
    bool yes = m_answerYes;
    if (m_json) {
        if (!yes) {
            std::fprintf(stderr, "%s\nContinue? [y/N] ", qPrintable(text));
            std::fflush(stderr);
            QByteArray line;
            readAnswer(&line);
            const QByteArray answer = line.trimmed().toLower();
            yes = answer == "y" || answer == "yes";
        }
        printJsonLine({{QStringLiteral("event"), QStringLiteral("question")},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("answer"), yes ? QStringLiteral("yes") : QStringLiteral("no")}});
        return yes ? 1 : 2;
    }
    if (yes && m_quiet)  // answered by --yes: nothing to show
        return 1;
    beforePrint();
    std::printf("\n%s\n", qPrintable(text));
    if (yes) {
        std::printf("Continue? [y/N] yes (--yes)\n\n");
        std::fflush(stdout);
        return 1;
    }
    std::printf("Continue? [y/N] ");
    std::fflush(stdout);
    QByteArray line;
    if (!readAnswer(&line))
        std::printf("\n");
    const QByteArray answer = line.trimmed().toLower();
    return answer == "y" || answer == "yes" ? 1 : 2;
}

} // namespace qv::cli
