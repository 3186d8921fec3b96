// The tool's window started as the program starts it (the same objects, in the same
// order), run to its first frame; then a short session of what users do: every page
// in turn, the Main page's search animation, and the device list's cells changing as
// in an upgrade. Reports the first frame, the window's size and the slowest paint after
// the first frame.
//   qv_startup_tool
#include "frame_report.h"
#include "core/protocol/device_table.h"
#include "gui/app/quorvane_dlg.h"
#include "gui/controls/device_list.h"
#include "gui/pages/device_page.h"
#include "gui/pages/help_page.h"
#include "gui/pages/main_page.h"
#include "gui/pages/search_page.h"
#include "platform/support_log.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {

void settle(int ms = 0)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    const double tMain = bench::monotonicSeconds();
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    bench::TimedApplication app(argc, argv);
    const std::future<void> pictures = qv::CQuorvaneDlg::decodeFirstFramePictures();
    const double tApp = bench::monotonicSeconds();
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quorvane.quorvane"));
    qv::supportlog::start(QStringLiteral("quorvane"), {});
    qv::CQuorvaneDlg::Options options;
    // No units here; discovery is measured on its own (it starts after the first frame).
    options.startDiscovery = false;
    qv::CQuorvaneDlg dlg(options);
    const double tDlg = bench::monotonicSeconds();
    dlg.OnInitDialog();
    const double tInit = bench::monotonicSeconds();
    if (dlg.instanceRefused())
        return 1;
    app.watch(&dlg, [&] {
        std::printf("SIZE %d %d\n", dlg.width(), dlg.height());
        // A person's first click comes later than half a second after the window
        // appears; the window uses that time to make its pages ahead.
        settle(500);
        // Counted from here: everything after the first frame.
        app.paints = 0;
        app.maxPaintMs = app.maxFrameMs = 0;
        const qv::PageSet &pages = dlg.pages();
        for (QWidget *p : {static_cast<QWidget *>(pages.search), static_cast<QWidget *>(pages.device),
                           static_cast<QWidget *>(pages.help), static_cast<QWidget *>(pages.main)}) {
            pages.showOnly(p);
            settle();
        }
        // The search animation, ending without a network found.
        qv::Main *main = dlg.mainPage();
        main->setScan([] { return false; });
        main->OnStartSearching();
        settle(int(qv::Main::SearchFrameIds.size() + 2) * qv::Main::kFramePeriodMs);
        // The device list during an upgrade: two units, their status cells changing.
        pages.showOnly(pages.device);
        settle();
        qv::DeviceListModel &rows = dlg.deviceTable()->rows();
        const int tx = rows.FindOrAddDeviceRow(QStringLiteral("KZT407-TX"), 0x0B00007F);
        const int rx = rows.FindOrAddDeviceRow(QStringLiteral("KZT407-RX"), 0x0C00007F);
        settle();
        dlg.devicePage()->deviceList()->setBusy(0, true);
        dlg.devicePage()->deviceList()->setBusy(1, true);
        for (int p = 0; p <= 100; p += 4) {
            rows.SetDeviceCell(tx, qv::DeviceListModel::ColStatus, QStringLiteral("  %1 %").arg(p));
            rows.SetDeviceCell(rx, qv::DeviceListModel::ColStatus, QStringLiteral("  %1 %").arg(p));
            settle(40);
        }
        std::printf("PAINTS %d max %.2f ms (%s), slowest frame %.2f ms\n", app.paints, app.maxPaintMs, qPrintable(app.slowest),
                    app.maxFrameMs);
        std::fflush(stdout);
        dlg.done(0);
    });
    dlg.show();
    std::printf("PHASES main %.6f app %.6f dlg %.6f init %.6f shown %.6f\n", tMain, tApp, tDlg, tInit, bench::monotonicSeconds());
    dlg.exec();
    dlg.shutdown();
    qv::supportlog::stop();
    return 0;
}
