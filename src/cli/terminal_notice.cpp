#include "cli/terminal_notice.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QStringList>

#include <unistd.h>

#include <cstdio>

namespace qv::cli {

QString terminalText(const QString &text)
{
    QStringList lines = QString(text).remove(QLatin1Char('\r')).split(QLatin1Char('\n'));
    for (QString &l : lines)
        l = l.trimmed();
    return lines.join(QLatin1Char('\n'));
}

void TerminalNotice::standardMessage(const QString &caption, const QString &text, MessageIcon icon)
{
    m_shown << text;
    std::FILE *out = icon == MessageIcon::Error ? stderr : stdout;
    std::fprintf(out, "%s: %s\n", qPrintable(caption), qPrintable(terminalText(text)));
    std::fflush(out);
}

void TerminalNotice::showNotice(const TextItem &item)
{
    m_shown << item.text;
    std::printf("\n%s\n\n", qPrintable(terminalText(item.text)));
    std::fflush(stdout);
}

int TerminalNotice::askQuestion(const TextItem &item)
{
    m_shown << item.text;
    std::printf("\n%s\n", qPrintable(terminalText(item.text)));
    if (item.hasSecondText)
        std::printf("%s\n", qPrintable(terminalText(item.secondText)));
    if (m_answerYes) {
        std::printf("Continue? [y/N] yes (--yes)\n\n");
        std::fflush(stdout);
        return 1;
    }
    std::printf("Continue? [y/N] ");
    std::fflush(stdout);

    // Wait for the answer with the event loop running, as a modal box would: the
    // units stay listed and connected meanwhile.
    QByteArray line;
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
        if (line.size() < 64)
            line.append(c);
    });
    loop.exec();
    if (ended)
        std::printf("\n");
    const QByteArray answer = line.trimmed().toLower();
    return answer == "y" || answer == "yes" ? 1 : 2;
}

} // namespace qv::cli
