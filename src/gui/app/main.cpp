// quorvane: the firmware upgrade tool's window.
#include "gui/app/quorvane_dlg.h"
#include "platform/kit_lock.h"
#include "platform/stop_signals.h"
#include "platform/support_log.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Qt's own options, which QApplication takes out of the command line itself.
const char *const kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "display",
                                       "style", "stylesheet", "qwindowgeometry", "qwindowtitle", "qwindowicon",
                                       "geometry", "session"};
const char *const kQtFlagOptions[] = {"reverse", "widgetcount", "sync", "nograb", "dograb"};

enum class Start { Window, Done, Refused };

// --help and --version answer on the console before anything needs a display.
Start parseCommandLine(int argc, char **argv, bool *verbose)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Camzorva Upgrade Tool: joins the kit's Wi-Fi network, finds its units and upgrades "
                       "their firmware.\nOne copy owns the kit at a time; a second start of the same user "
                       "brings the first one's window to the front.\n\nSupport log: %1")
            .arg(qv::supportlog::filePath(QStringLiteral("quorvane"))));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version."));
    const QCommandLineOption trace({QStringLiteral("v"), QStringLiteral("verbose")},
                                   QStringLiteral("Show the trace on the console too."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(trace);
    for (const char *name : kQtValueOptions) {
        QCommandLineOption o(QLatin1String(name), QString(), QStringLiteral("value"));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
    for (const char *name : kQtFlagOptions) {
        QCommandLineOption o{QLatin1String(name), QString()};
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
    if (!parser.parse(args)) {
        std::fprintf(stderr, "quorvane: %s\nTry 'quorvane --help' for more information.\n",
                     qUtf8Printable(parser.errorText()));
        return Start::Refused;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "quorvane: unexpected argument '%s'\nTry 'quorvane --help' for more information.\n",
                     qUtf8Printable(parser.positionalArguments().first()));
        return Start::Refused;
    }
    if (parser.isSet(help)) {
        // Without an application object the parser cannot know the program's name.
        std::fputs(qUtf8Printable(parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                            QStringLiteral("quorvane"))),
                   stdout);
        return Start::Done;
    }
    if (parser.isSet(version)) {
        std::printf("quorvane %s\n", QUORVANE_VERSION);
        return Start::Done;
    }
    *verbose = parser.isSet(trace);
    return Start::Window;
}

} // namespace

int main(int argc, char **argv)
{
    qv::CQuorvaneDlg::setMemoryRules();
    QCoreApplication::setApplicationName(QStringLiteral("quorvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    bool verbose = false;
    switch (parseCommandLine(argc, argv, &verbose)) {
    case Start::Done: return 0;
    case Start::Refused: return 2;
    case Start::Window: break;
    }

    // The tool scales itself by the screen's resolution; Qt's own scaling stays off.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    // The first frame's pictures are decoded meanwhile (not before the application
    // object exists: decoding looks up Qt's image plugins, which reads its library paths).
    const std::future<void> pictures = qv::CQuorvaneDlg::decodeFirstFramePictures();
    // The desktop entry's name, so that a Wayland desktop shows the entry's icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quorvane.quorvane"));
    qv::supportlog::Options log;
    log.consoleTrace = verbose;
    qv::supportlog::start(QStringLiteral("quorvane"), log);

    int result = 0;
    {
        qv::CQuorvaneDlg dlg;
        // SIGTERM and SIGINT end every open box with "no" and close the window, so that
        // the usual orderly end runs.
        const qv::StopSignals stop(&dlg, {SIGTERM, SIGINT}, [&dlg](int) { dlg.terminate(); });
        // The window lives on the display, not on the terminal it was started from:
        // closing that terminal, or a reader of its output going away, ends nothing.
        std::signal(SIGHUP, SIG_IGN);
        std::signal(SIGPIPE, SIG_IGN);
        dlg.OnInitDialog();
        if (dlg.instanceRefused()) {
            if (dlg.raisedRunningCopy()) {
                std::printf("Quorvane is already running; its window was brought to the front.\n");
                std::fflush(stdout);
            } else {
                // Another session's copy, or one that cannot be asked: a start from the
                // desktop's menu has no console, so a box says it as well.
                QString holder = qv::KitLock::holder();
                if (holder.isEmpty())
                    holder = QStringLiteral("another copy of the tool");
                QString text;
                if (!dlg.lockProblem().isEmpty()) {
                    std::fprintf(stderr, "quorvane: %s\n", qUtf8Printable(dlg.lockProblem()));
                    text = QStringLiteral("Quorvane cannot start: %1.").arg(dlg.lockProblem());
                } else {
                    std::fprintf(stderr, "quorvane: the kit is in use by %s; only one copy of the tool may use it at a time.\n",
                                 qUtf8Printable(holder));
                    text = QStringLiteral("The kit is in use by %1.\n\nOnly one copy of the tool may use it at a "
                                          "time. Close the other copy, or wait until its upgrade has ended, then "
                                          "start Quorvane again.")
                               .arg(holder);
                }
                QMessageBox box(QMessageBox::Warning, QStringLiteral("Quorvane"), text, QMessageBox::Ok);
                box.exec();
                result = 2;
            }
        } else {
            dlg.show();
            // The window started takes the keyboard (the desktop may decline): the
            // keyboard's road never depends on where the pointer happens to rest.
            dlg.activateWindow();
            dlg.exec();
        }
        dlg.shutdown();
    }
    // A refused second start ends at once: the pictures' worker ends first, while the
    // application object it decodes under still exists.
    if (pictures.valid())
        pictures.wait();
    qv::supportlog::stop();
    return result;
}
