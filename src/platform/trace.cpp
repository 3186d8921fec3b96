/*
 * Formats trace messages and logs them at debug level under one category. The repeating variants
 * raise a mark for the length of the logging call, which a message handler can read through
 * traceLineRepeats().
 */
#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

Q_LOGGING_CATEGORY(lcTrace, "quorvane.trace", QtWarningMsg)

namespace qv {

namespace {
// Trace texts carry their own line ends; the log handler adds one.
void chopLineEnd(char *s)
{
    const size_t n = std::strlen(s);
    if (n > 0 && s[n - 1] == '\n')
        s[n - 1] = 0;
}
// Per thread, because Qt runs the message handler on the thread that logs: another thread's
// ordinary line is not taken for a repeating one.
thread_local bool g_repeating = false;

struct Repeating {
    Repeating() { g_repeating = true; }
    ~Repeating() { g_repeating = false; }
};

// A raw trace line: formatted (at most 511 bytes), its line end cut.
void rawLine(const char *fmt, va_list ap)
{
    char msg[512];
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    chopLineEnd(msg);
    qCDebug(lcTrace, "%s", msg);
}

} // namespace

bool traceLineRepeats()
{
    return g_repeating;
}

void traceRepeatingRaw(const char *fmt, ...)
{
    if (!lcTrace().isDebugEnabled())
        return;
    const Repeating mark;
    va_list ap;
    va_start(ap, fmt);
    rawLine(fmt, ap);
    va_end(ap);
}

void traceRepeatingLine(const QString &line)
{
    const Repeating mark;
    qCDebug(lcTrace, "%s", qUtf8Printable(line));
}

void trace(const char *fmt, ...)
{
    if (!lcTrace().isDebugEnabled())
        return;
    char msg[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    char line[256];
    // The prefix takes 13 of the 255 characters that fit, so at most 242 of the message remain.
    std::snprintf(line, sizeof line, "%s : %s", "[QUORVANE]", msg);
    chopLineEnd(line);
    qCDebug(lcTrace, "%s", line);
}

void traceLine(const QString &line)
{
    // qCDebug checks the category before it evaluates its arguments, so a disabled trace converts
    // nothing.
    qCDebug(lcTrace, "%s", qUtf8Printable(line));
}

void traceRaw(const char *fmt, ...)
{
    if (!lcTrace().isDebugEnabled())
        return;
    va_list ap;
    va_start(ap, fmt);
    rawLine(fmt, ap);
    va_end(ap);
}

} // namespace qv
