// quorvane-cli: a headless front end over the same core as the window.
#include "cli/command_line.h"

#include <QCoreApplication>

#include <malloc.h>

int main(int argc, char **argv)
{
    // One thread per unit connection: each would otherwise get a heap of its own (up
    // to eight per core), which costs memory per unit and buys nothing, since the
    // connections hardly allocate.
    mallopt(M_ARENA_MAX, 2);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    return qv::cli::runCommandLine(app.arguments().mid(1));
}
