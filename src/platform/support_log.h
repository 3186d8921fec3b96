#pragma once
// The support log: every trace line (and every warning) also goes to a size-capped
// file under $XDG_STATE_HOME/quorvane/ (else ~/.local/state/quorvane/), one file per
// program, so that a user whose upgrade failed has something to send. When the file
// would grow past its cap it becomes NAME.log.1 (NAME.log.1 becomes .2, and so on;
// the oldest is dropped).
//
// The console shows the trace only when asked (the -v option, or the logging rules
// "quorvane.trace.debug=true"); the file always gets it. Registered secrets (the kit
// pass phrase among them) and the key material of Wi-Fi profile texts are masked
// before a line is written anywhere.
#include <QString>
#include <QStringList>

namespace qv::supportlog {

constexpr qint64 kDefaultMaxBytes = 512 * 1024;  // per file
constexpr int kDefaultKeptFiles = 3;             // NAME.log.1 .. NAME.log.3 besides NAME.log

// $XDG_STATE_HOME/quorvane (else ~/.local/state/quorvane), without a trailing slash.
QString directory();
// The log file of a program: directory() + "/" + program + ".log".
QString filePath(const QString &program);

struct Options {
    qint64 maxBytes = kDefaultMaxBytes;
    int keptFiles = kDefaultKeptFiles;
    bool consoleTrace = false;  // the trace on standard error too, whatever the rules say
};

// Installs the message handler for this process and writes the first line (program,
// version, process id). Returns the log file's path, or an empty string when the
// folder cannot be made (the console keeps working as before).
QString start(const QString &program, const Options &options = {});
// Flushes and closes the file; the handler goes back to the one before start().
void stop();

// The repeating trace lines of the last passes (traceRepeatingRaw) kept in memory:
// at most this many lines, the oldest dropped first.
constexpr int kRecentPassLines = 400;  // about 5 minutes of discovery with two units

// Writes the repeating lines kept in memory into the file, framed by a line that
// says why (a failure), and forgets them. Nothing when none are kept.
void writeRecentPasses(const QString &why);

// A text that must never be written: every occurrence is masked. Empty texts are ignored.
void addSecret(const QString &secret);
// `line` as it would be written: secrets and profile key material masked.
QString masked(const QString &line);

} // namespace qv::supportlog
