// quorvane: the firmware upgrade tool's window.
#include "gui/app/quorvane_dlg.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

} // namespace

int main(int argc, char **argv)
{
    // The tool scales itself by the screen's resolution; Qt's own scaling stays off.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));

    int result = 0;
    {
        qv::CQuorvaneDlg dlg;
        // SIGTERM and SIGINT end every open box with "no" and close the window, so that
        // the usual orderly end runs.
        QSocketNotifier *notifier = nullptr;
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
            notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &dlg);
            QObject::connect(notifier, &QSocketNotifier::activated, &dlg, [&dlg] {
                char c;
                [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &c, 1);
                dlg.terminate();
            });
            std::signal(SIGTERM, onTerminate);
            std::signal(SIGINT, onTerminate);
        }
        dlg.OnInitDialog();
        if (!dlg.instanceRefused()) {
            dlg.show();
            dlg.exec();
        }
        dlg.shutdown();
    }
    return result;
}
