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

} // namespace qv
