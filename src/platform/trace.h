#pragma once
// The developer trace: the logging category quorvane.trace, off by default
// (QT_LOGGING_RULES="quorvane.trace.debug=true" shows it). Nothing in the trace
// affects behaviour.
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcTrace)

namespace qv {

// General trace: the message is formatted into 256 bytes (cut at 255 characters) and
// written as "[QUORVANE] : <message>".
void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A raw trace line written as it stands (the protocol's own lines).
void traceLine(const QString &line);
void traceRaw(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The same for a line every discovery pass repeats (the adapters, the datagrams sent
// and received): the console shows it as any trace line, but the support log keeps
// such lines in a bounded ring in memory and writes them out only around a failure
// (supportlog::writeRecentPasses), so that an idle hour does not bury the events.
void traceRepeatingRaw(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void traceRepeatingLine(const QString &line);
// True while a repeating line is being logged (on this thread).
bool traceLineRepeats();

} // namespace qv
