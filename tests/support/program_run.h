#pragma once
// A program run by a test to its end, as a user runs it from a shell: its exit code and
// what it printed on standard output and standard error.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QTemporaryDir;

namespace qv::test {

struct ProgramRun {
    int code = -1;  // -2: it crashed or was killed by a signal; -1: still running at the bound (then killed)
    QString out;
    QString err;
};

// Runs `program` with `args` and waits up to `timeoutMs` for its end. Its standard
// input gets `input`, then end of file (a question finds no terminal).
ProgramRun runProgram(const QString &program, const QStringList &args,
                      const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                      int timeoutMs = 150000, const QByteArray &input = {});

// This environment with home, data, settings and state folders inside `home`, and no
// logging rules of the caller's.
QProcessEnvironment freshHome(const QTemporaryDir &home);

} // namespace qv::test
