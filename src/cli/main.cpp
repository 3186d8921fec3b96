// quorvane-cli: a headless front end over the same core as the window.
#include "cli/command_line.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    return qv::cli::runCommandLine(app.arguments().mid(1));
}
