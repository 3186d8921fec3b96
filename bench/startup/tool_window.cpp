// The tool's window started as the program starts it (the same objects, in the same
// order), run to its first frame; then a short session of what users do: every page
// in turn, the Main page's search animation, and the device list's cells changing as
// in an upgrade. Reports the first frame, the window's size, when it settled, the
// slowest first showing of a page and the slowest paint once every page was shown. With --idle S: the device page with the units discovery finds (a
// simulated kit of two), and the CPU the window takes while left alone for S seconds.
//   qv_startup_tool [--idle S]      QV_IDLE_SETTLE_MS: the wait before the idle time counts (2000)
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

using bench::settle;

int main(int argc, char **argv)
{
    const double tMain = bench::monotonicSeconds();
    qv::CQuorvaneDlg::setMemoryRules();
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    const int idle = bench::idleSeconds(argc, argv);
    bench::TimedApplication app(argc, argv);
    const std::future<void> pictures = qv::CQuorvaneDlg::decodeFirstFramePictures();
    const double tApp = bench::monotonicSeconds();
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quorvane.quorvane"));
    qv::supportlog::start(QStringLiteral("quorvane"), {});
    qv::CQuorvaneDlg::Options options;
    // No units for the start-up; discovery is measured on its own (it starts after the
    // first frame). The idle window lists the units in reach.
    options.startDiscovery = idle > 0;
    qv::CQuorvaneDlg dlg(options);
    const double tDlg = bench::monotonicSeconds();
    dlg.OnInitDialog();
    const double tInit = bench::monotonicSeconds();
    if (dlg.instanceRefused())
        return 1;
    app.watch(&dlg, [&] {
        std::printf("SIZE %d %d\n", dlg.width(), dlg.height());
        const qv::PageSet &pages = dlg.pages();
        if (idle > 0) {
            // The device page with both units listed and connected, then left alone.
            pages.showOnly(pages.device);
            qv::DeviceTable *table = dlg.deviceTable();
            for (int i = 0; i < 400 && !(table->rows().count() == 2 && table->tcpInfo().size() == 2); ++i)
                settle(50);
            std::printf("UNITS %d\n", table->rows().count());
            settle(qEnvironmentVariableIntValue("QV_IDLE_SETTLE_MS") > 0 ? qEnvironmentVariableIntValue("QV_IDLE_SETTLE_MS") : 2000);
            bench::reportIdleCpu(idle);
            dlg.done(0);
            return;
        }
        bench::reportIdleMemory();
        // Every page shown for the first time, as a person goes (the network choice as
        // a search that found the kit's network leaves it): each showing from the
        // call to the end of the frame that paints it, the window left alone for
        // 400 ms before, as between a person's clicks.
        double slowestShowing = 0;
        QString slowestPage;
        for (QWidget *p : {static_cast<QWidget *>(pages.search), static_cast<QWidget *>(pages.device),
                           static_cast<QWidget *>(pages.help), static_cast<QWidget *>(pages.main)}) {
            settle(400);
            const double ms = app.timeShowing([&] { pages.showOnly(p); });
            if (ms < 0 || ms > slowestShowing) {
                slowestShowing = ms < 0 ? 1e9 : ms;
                slowestPage = QString::fromLatin1(p->metaObject()->className());
            }
        }
        std::printf("SHOWING max %.2f ms (%s)\n", slowestShowing, qPrintable(slowestPage));
        // Paints counted from here, once every page has had its first showing (which
        // has a budget of its own): the search animation and the upgrade's cells.
        app.paints = 0;
        app.maxPaintMs = app.maxFrameMs = 0;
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
