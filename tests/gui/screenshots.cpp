// quorvane-screenshots OUTDIR: renders the four pages, the message box (the network
// question, the upgrade confirmation, the finished message, the question on a low
// battery) and the download box offscreen into PNG files, the pictures shown in
// docs/. The resolution is the
// screen's (QT_FONT_DPI=144 with QT_ENABLE_HIGHDPI_SCALING=0 gives 144 DPI).
#include "gui/app/power_question.h"
#include "gui/app/quorvane_dlg.h"
#include "gui/controls/message_box.h"
#include "gui/pages/device_page.h"
#include "gui/pages/download_box.h"
#include "gui/pages/help_page.h"
#include "gui/pages/main_page.h"
#include "gui/pages/search_page.h"
#include "gui/pages/upgrade_boxes.h"
#include "core/protocol/device_table.h"
#include "core/protocol/upgrade_flow.h"
#include "platform/power_status.h"
#include "window_test_util.h"

#include <QApplication>
#include <QDir>
#include <QScrollBar>
#include <QTextBrowser>
#include <QProgressBar>
#include "core/wifi/kit_network_list.h"
#include <QTimer>

#include <cstdio>

namespace {

// A box's picture with its rounded shape, as the desktop shows it (the offscreen
// platform applies no window masks).
QImage shapedGrab(QWidget *w)
{
    // ARGB32 has an alpha channel, which the transparent corners written below need; a format
    // without one could not keep them.
    QImage img = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // An empty region means that the widget has no mask. The loop then leaves the picture whole
    // instead of clearing every pixel. The mask is in widget coordinates and the loop in image
    // pixels, so the two agree only at a device pixel ratio of 1.
    const QRegion shape = w->mask();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (!shape.isEmpty() && !shape.contains(QPoint(x, y)))
                img.setPixelColor(x, y, Qt::transparent);
    return img;
}

// Drops each message, so that nothing the download box reports can open a further box and hold up
// the run.
class RecordingNothing : public qv::UserNotice {
public:
    void standardMessage(const QString &, const QString &, qv::MessageIcon) override {}
};
} // namespace

// Fills the window's models and the shared message box by hand, then saves each state as a
// picture. Pages and the download box are grabbed directly. The message boxes block their caller,
// so a timer armed beforehand grabs and closes them.
int main(int argc, char **argv)
{
    // Has to be set before the QApplication exists, because Qt reads it while starting up. It
    // replaces a value from the environment and keeps one widget unit equal to one image pixel.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    // Counted after QApplication has taken out the options it knows: "-platform offscreen OUTDIR"
    // arrives as four arguments and leaves two.
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvane-screenshots OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    const qv::CQuorvaneDlg::Options options = qvtest::windowOptions();
    qv::CQuorvaneDlg dlg(options);
    dlg.OnInitDialog();
    dlg.mainPage()->MakeReady();
    dlg.show();

    // Saves the whole window, not just the page. The events are processed between switching and
    // grabbing so that pending layout work for the new page is done first.
    auto shot = [&](QWidget *page, const char *name) {
        dlg.pages().showOnly(page);
        QApplication::processEvents();
        dlg.grab().save(out + QLatin1Char('/') + QLatin1String(name));
    };
    shot(dlg.mainPage(), "page-main.png");
    dlg.searchPage()->networkModel()->AddRow({QStringLiteral("JQZ-Camzorva-7F21"), qv::kIconSignalStrong, 80});
    dlg.searchPage()->networkModel()->AddRow({QStringLiteral("JQZ-Camzorva-0A93"), qv::kIconSignalMedium, 50});
    shot(dlg.searchPage(), "page-network.png");
    qv::DeviceListModel &rows = dlg.deviceTable()->rows();
    const int rx = rows.FindOrAddDeviceRow(QStringLiteral("Receiver"), 0x0b00007f);
    rows.SetDeviceCell(rx, 1, QStringLiteral("KZT407-RX"));
    rows.SetDeviceCell(rx, 2, QStringLiteral("2.1.0.250301"));
    rows.SetDeviceCell(rx, 3, QStringLiteral("02:1A:7C:00:00:11"));
    // The Receiver in the middle of its upgrade, the Transmitter still waiting.
    rows.SetDeviceCell(rx, 4, QStringLiteral("  45 %"));
    dlg.devicePage()->deviceList()->setBusy(rx, true);
    const int tx = rows.FindOrAddDeviceRow(QStringLiteral("Transmitter"), 0x0c00007f);
    rows.SetDeviceCell(tx, 1, QStringLiteral("KZT407-TX"));
    rows.SetDeviceCell(tx, 2, QStringLiteral("2.1.0.250301"));
    rows.SetDeviceCell(tx, 3, QStringLiteral("02:1A:7C:00:00:12"));
    rows.SetDeviceCell(tx, 4, QStringLiteral("Connect"));
    shot(dlg.devicePage(), "page-device.png");
    shot(dlg.helpPage(), "page-help.png");
    // The end of the help text, scrolled down.
    if (QScrollBar *bar = dlg.helpPage()->textBox()->verticalScrollBar()) {
        // The scroll range depends on the text as laid out in the visible page, so this must
        // follow the shot above.
        bar->setValue(bar->maximum());
        shot(dlg.helpPage(), "page-help-end.png");
        bar->setValue(0);
    }
    dlg.pages().showOnly(dlg.mainPage());

    // The timer is armed first because DoModal returns only once the box is closed; it fires
    // inside the box's own event loop. The name is copied into the timer's function, while the
    // output folder is a local of main and outlives it.
    auto boxShot = [&](const char *name, bool notice) {
        QTimer::singleShot(200, [&, name] {
            if (auto *w = qv::SharedMessageBox.window()) {
                shapedGrab(w).save(out + QLatin1Char('/') + QLatin1String(name));
                // Ends the modal loop. Without it DoModal would not return and the run would stop
                // here.
                w->done(2);
            }
        });
        // The box object is shared and keeps its settings, so the button choice is set for each
        // picture.
        qv::SharedMessageBox.SingleButton = notice;
        qv::SharedMessageBox.DoModal(&dlg);
    };
    // A reference into the shared box: what is assigned here is what the next DoModal shows. The
    // later assignments replace the whole item, so the confirmation's second text does not stay
    // behind in the notices.
    qv::TextItem &item = qv::SharedMessageBox.item;
    item.text = qv::SeachPage::connectQuestion(QStringLiteral("JQZ-Camzorva-7F21"));
    item.size = 13.0f;
    item.offsetX = 0.0f;
    item.offsetY = -100.0f;
    boxShot("box-question.png", false);
    using Notice = qv::UpgradePrompts::Notice;
    // The two version texts become the item's second text, one per line and indented by four
    // spaces.
    item = qv::UpgradeBoxes::confirmItem(QStringLiteral("Rx_firmware Version : KZT407:RX:2.1.0.250411"),
                                         QStringLiteral("Tx_firmware Version : KZT407:TX:2.1.0.250411"));
    boxShot("box-confirm.png", false);
    item = qv::UpgradeBoxes::noticeItem(Notice::Finished);
    boxShot("box-finished.png", true);
    item = qv::UpgradeBoxes::noticeItem(Notice::UpToDate);
    boxShot("box-notice.png", true);
    item = qv::UpgradeBoxes::noticeItem(Notice::NotForThisDevice);
    boxShot("box-not-for-device.png", true);
    // Every failure box of the upgrade as the window shows it (its texts broken at
    // words), with the longest unit label a kit gives.
    {
        const QString unit = QStringLiteral("Transmitter KZT407-TX (127.0.0.11)");
        const QString other = QStringLiteral("Receiver KZT407-RX (127.0.0.12)");
        using F = qv::UpgradeFlow;
        // An empty text marks a box that is shown through a notice instead. Chained arg calls fill
        // the lowest place marker left, so the unit goes in first and 90 second.
        const QList<std::pair<const char *, QString>> failures = {
            {"box-fail-refused.png", F::kRefusedText.arg(unit)},
            {"box-fail-stalled.png", F::kStalledText.arg(unit)},
            {"box-fail-no-answer.png", F::kNoAnswerText.arg(unit)},
            {"box-fail-vanished.png", F::kVanishedText.arg(unit)},
            {"box-fail-no-image.png", F::kNoImageText.arg(unit)},
            {"box-fail-stopped.png", F::kStoppedText.arg(unit, QStringLiteral("burning its image (at 40 %)"))},
            {"box-fail-unreachable.png", F::kUnreachableText.arg(unit)},
            {"box-fail-not-back.png", F::kNotBackText.arg(unit).arg(90) + QLatin1Char('\n') + F::kNotBackText.arg(other).arg(90)},
            {"box-fail-old-build.png", F::kOldBuildText.arg(unit, QStringLiteral("2.1.0.250301"))},
            {"box-fail-other-build.png",
             F::kOtherBuildText.arg(unit, QStringLiteral("2.1.0.250301"), QStringLiteral("2.1.0.250411"))},
            {"box-fail-not-connected.png", {}},
            {"box-no-unit.png", {}},
        };
        for (const auto &[name, text] : failures) {
            // The name is copied by an explicit capture, since a structured binding cannot be
            // captured portably by a plain default capture. The box itself is opened by the calls
            // below.
            QTimer::singleShot(200, [&, name = name] {
                if (auto *w = qv::SharedMessageBox.window()) {
                    shapedGrab(w).save(out + QLatin1Char('/') + QLatin1String(name));
                    w->done(2);
                }
            });
            // For example, "box-no-unit.png" has no text and matches the name, giving NoUnit;
            // "box-fail-not-connected.png" gives NotConnected. QLatin1String compares the
            // characters, where bare pointers would compare addresses.
            if (!text.isEmpty())
                dlg.upgradeBoxes().tellFailure(text);
            else
                dlg.upgradeBoxes().tell(QLatin1String(name) == QLatin1String("box-no-unit.png") ? Notice::NoUnit
                                                                                              : Notice::NotConnected);
        }
    }
    // The question before an upgrade on a low battery, as the window asks it.
    QTimer::singleShot(200, [&] {
        // Armed before allowsUpgrade, which waits for the answer to its question.
        if (auto *w = qv::SharedMessageBox.window()) {
            shapedGrab(w).save(out + QStringLiteral("/box-low-battery.png"));
            w->done(2);
        }
    });
    // A made-up reading, so the picture does not depend on the power state of the machine it is
    // drawn on.
    qv::PowerStatus low;
    low.known = low.battery = low.discharging = true;
    low.percentage = 18.4;
    qv::PowerQuestion::allowsUpgrade(low, &dlg);

    // The download box offering a newer build.
    qv::UpdateState offer;
    offer.values.LatestVersion = QStringLiteral("2.1.0.250512");
    offer.NewerFirmwareFound = true;
    RecordingNothing quiet;
    // The state and the notice are passed by address and are declared earlier, so they outlive the
    // box. The box is also destroyed before its parent window, which therefore never tries to
    // delete it.
    qv::MessageWebBox download(&offer, qv::UpdateContext::fromSettings(), &quiet, &dlg);
    // Shown without a modal loop, so it can be grabbed straight away and needs no timer.
    download.show();
    shapedGrab(&download).save(out + QLatin1String("/box-download.png"));
    // The same box while the downloads run.
    download.offer().beginDownload();
    // The buttons and the bar are switched by hand, and 45 is a fixed value: no download runs
    // here.
    download.yesButton()->hide();
    download.noButton()->hide();
    download.progressBar()->setValue(45);
    download.progressBar()->show();
    QApplication::processEvents();
    shapedGrab(&download).save(out + QLatin1String("/box-downloading.png"));
    // Called while the window still exists, as KitWindow does in its destructor.
    dlg.shutdown();
    return 0;
}
