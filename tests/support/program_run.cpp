/*
 * Runs a program to its end or to a time limit and collects its result, and builds an environment
 * that keeps such a program inside a temporary home.
 */
#include "support/program_run.h"

#include <QProcess>
#include <QTemporaryDir>

namespace qv::test {

ProgramRun runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env, int timeoutMs,
                      const QByteArray &input)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!input.isEmpty())
        p.write(input);
    // The channel closes once the pending input is written; without this a program that reads to
    // end of file would wait until the timeout.
    p.closeWriteChannel();
    ProgramRun r;
    // Also false when the program could not be started, so code stays -1 then too.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Waits for the killed process to be gone, so that what it printed before can still be
        // collected below.
        p.waitForFinished();
    } else {
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QProcessEnvironment freshHome(const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/state"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    return env;
}

} // namespace qv::test
