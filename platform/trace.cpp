/*
 * Sends printf-style and ready-made trace text to one logging category, whose debug level is off
 * until logging rules enable it.
 */
#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>

Q_LOGGING_CATEGORY(lcTrace, "quorvane.trace", QtWarningMsg)

namespace qv {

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
    // The prefix takes 13 of the 255 usable characters, so a message is cut after 242.
    std::snprintf(line, sizeof line, "%s : %s", "[QUORVANE]", msg);
    qCDebug(lcTrace, "%s", line);
}

void traceLine(const QString &line)
{
    qCDebug(lcTrace, "%s", qUtf8Printable(line));
}

void traceRaw(const char *fmt, ...)
{
    if (!lcTrace().isDebugEnabled())
        return;
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    qCDebug(lcTrace, "%s", msg);
}

} // namespace qv
