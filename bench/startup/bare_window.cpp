// The reference for start-up: a bare Qt Widgets window of the tool's size, shown and
// run until its first frame is done.
//   qv_startup_bare WIDTH HEIGHT
#include "frame_report.h"

int main(int argc, char **argv)
{
    const double tMain = bench::monotonicSeconds();
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    bench::TimedApplication app(argc, argv);
    const double tApp = bench::monotonicSeconds();
    QWidget window;
    window.resize(argc > 2 ? std::atoi(argv[1]) : 800, argc > 2 ? std::atoi(argv[2]) : 600);
    app.watch(&window, [] { QCoreApplication::quit(); });
    window.show();
    std::printf("PHASES main %.6f app %.6f dlg %.6f init %.6f shown %.6f\n", tMain, tApp, tApp, tApp, bench::monotonicSeconds());
    return app.exec();
}
