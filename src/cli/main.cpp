// quorvane-cli: a headless front end over the same core as the window.
#include "cli/command_line.h"

#include <QCoreApplication>

#include <csignal>
#include <malloc.h>

int main(int argc, char **argv)
{
    // One thread per unit connection: each would otherwise get a heap of its own (up
    // to eight per core), which costs memory per unit and buys nothing, since the
    // connections hardly allocate.
    mallopt(M_ARENA_MAX, 2);
    // A closed output (`upgrade --json | head`, a terminal gone) makes writes fail, and
    // nothing else: the upgrade goes on and ends in order (cli/output.cpp notes it).
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    return qv::cli::runCommandLine(app.arguments().mid(1));
}
