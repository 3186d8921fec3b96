// The reference for start-up: a bare Qt Widgets window of the tool's size that paints
// one picture (the Main page's background, decoded from its PNG file at start),
// shown and run until its first frame is done; then its idle memory, or with --idle S
// the CPU it takes while left alone for S seconds.
//   qv_startup_bare WIDTH HEIGHT [--idle S]
#include "frame_report.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace {

class PictureWindow : public QWidget {
public:
    explicit PictureWindow(const QString &file) : m_picture(QPixmap::fromImage(QImage(file))) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.drawPixmap(rect(), m_picture);
    }

private:
    QPixmap m_picture;
};

} // namespace

int main(int argc, char **argv)
{
    const double tMain = bench::monotonicSeconds();
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    const int idle = bench::idleSeconds(argc, argv);
    bench::TimedApplication app(argc, argv);
    const double tApp = bench::monotonicSeconds();
    PictureWindow window(QStringLiteral(QV_BARE_PICTURE));
    window.resize(argc > 2 ? std::atoi(argv[1]) : 800, argc > 2 ? std::atoi(argv[2]) : 600);
    app.watch(&window, [idle] {
        if (idle > 0)
            bench::reportIdleCpu(idle);
        else
            bench::reportIdleMemory();
        QCoreApplication::quit();
    });
    window.show();
    std::printf("PHASES main %.6f app %.6f dlg %.6f init %.6f shown %.6f\n", tMain, tApp, tApp, tApp, bench::monotonicSeconds());
    return app.exec();
}
