// The whole road of an upgrade, twice, as a newcomer walks it: against the simulated
// kit (units that reboot in 3 s and forget their connections) and the simulated
// NetworkManager (scripts/sim-wifi.py), first through the window, then through the
// command line. Runs on a private bus (private-bus.sh).
#include "gui/app/quorvane_dlg.h"
#include "gui/controls/image_button.h"
#include "gui/controls/message_box.h"
#include "gui/pages/device_page.h"
#include "gui/pages/main_page.h"
#include "gui/pages/search_page.h"
#include "core/protocol/device_table.h"
#include "core/protocol/upgrade_flow.h"
#include "gui/pages/upgrade_boxes.h"
#include "core/wifi/kit_network_list.h"
#include "support/sim_process.h"
#include "support/wifi_sim.h"
#include "window_test_util.h"

#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QtTest>

using namespace qv;

namespace {

QStringList networkNames(const KitNetworkListModel &model)
{
    QStringList names;
    for (int r = 0; r < model.rowCount(); ++r)
        names << model.index(r).data().toString();
    return names;
}

struct CliResult {
    int exitCode = -1;
    QString out;
};

CliResult cli(const QStringList &args, int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(QV_CLI), args);
    CliResult r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    return r;
}

} // namespace

class TstWholeRoad : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!test::WifiSim::onPrivateBus())
            QFAIL("needs a private bus: run through tests/core/wifi/private-bus.sh");
    }

    // START SEARCHING, a kit network, YES, Update Firmware, YES, OK: both units are
    // upgraded, reboot and come back with the new version. Then the same road again:
    // the joined network is still offered, and the kit is up to date.
    void throughTheWindow()
    {
        test::WifiSim wifi;
        QVERIFY(wifi.ready());
        test::SimProcess kit({"--units", "2", "--reboot-ms", "3000"});
        QVERIFY(kit.ready());
        const CQuorvaneDlg::Options o = qvtest::windowOptions(true);
        CQuorvaneDlg dlg(o);
        dlg.OnInitDialog();
        dlg.show();
        Main *main = dlg.mainPage();
        main->MakeReady();
        DevSetupPage *device = dlg.devicePage();
        SeachPage *search = dlg.searchPage();
        DeviceListModel &rows = dlg.deviceTable()->rows();

        // Every box is answered as the newcomer does (YES, or OK), and its text kept.
        QStringList boxes;
        QTimer answer;
        answer.setInterval(50);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            MessageNewBoxWindow *w = SharedMessageBox.window();
            if (!w || !w->isVisible())
                return;
            boxes << SharedMessageBox.item.text;
            (w->okButton() && w->okButton()->isVisible() ? w->okButton() : w->yesButton())->click();
        });
        answer.start();

        QString newVersion;
        for (int pass = 1; pass <= 2; ++pass) {
            boxes.clear();
            QVERIFY(main->isVisible());
            QTest::mouseClick(main->startButton(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(search->isVisible(), 10000);
            // Both kit networks, the foreign one left out; after the first join too.
            QCOMPARE(networkNames(*search->networkModel()), (QStringList{"JQZ-5A21", "JQZ-77C4"}));

            QListView *list = search->networkList();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
            QTRY_VERIFY_WITH_TIMEOUT(device->isVisible(), 10000);
            QCOMPARE(boxes, QStringList{SeachPage::connectQuestion("JQZ-5A21")});

            QTRY_VERIFY_WITH_TIMEOUT(rows.count() == 2 && rows.cell(0, 4) == kStatusConnect
                                         && rows.cell(1, 4) == kStatusConnect,
                                     20000);
            if (pass == 2) {
                QCOMPARE(rows.cell(0, 2), newVersion);
                QCOMPARE(rows.cell(1, 2), newVersion);
            }
            boxes.clear();
            QSignalSpy completed(dlg.upgradeFlow(), &UpgradeFlow::upgradeCompleted);
            QSignalSpy notNeeded(dlg.upgradeFlow(), &UpgradeFlow::upgradeNotNeeded);
            QTest::mouseClick(device->updateButton(), Qt::LeftButton);
            if (pass == 1) {
                QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 60000);
                QCOMPARE(boxes, (QStringList{UpgradeBoxes::kConfirmText, UpgradeBoxes::kFinishedText}));
                QTRY_COMPARE(kit.events("reboot").size(), 2);
                newVersion = kit.events("reboot")[0].value("version").toString();
                QVERIFY(!newVersion.isEmpty());
                QVERIFY(main->isVisible());
                // The units come back, are connected again and show their new version.
                QTRY_VERIFY_WITH_TIMEOUT(rows.count() == 2 && rows.cell(0, 4) == kStatusConnect
                                             && rows.cell(1, 4) == kStatusConnect && rows.cell(0, 2) == newVersion
                                             && rows.cell(1, 2) == newVersion,
                                         30000);
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(notNeeded.size(), 1, 10000);
                QTRY_COMPARE(boxes, QStringList{UpgradeBoxes::kUpToDateText});
                QVERIFY(main->isVisible());
                QCOMPARE(completed.size(), 0);
            }
        }
        QCOMPARE(kit.events("image accepted").size(), 2);
        dlg.shutdown();
    }

    // The same road without a mouse: every step is a key pressed where the keyboard
    // focus is. START SEARCHING has the focus when the window opens; the network list
    // when it is shown (Return on a row asks, as a click does); YES in each question;
    // Update Firmware on the device page; OK in the finished notice.
    void byTheKeyboard()
    {
        test::WifiSim wifi;
        QVERIFY(wifi.ready());
        test::SimProcess kit({"--units", "2", "--reboot-ms", "3000"});
        QVERIFY(kit.ready());
        const CQuorvaneDlg::Options o = qvtest::windowOptions(true);
        CQuorvaneDlg dlg(o);
        dlg.OnInitDialog();
        dlg.show();
        dlg.mainPage()->MakeReady();
        dlg.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        DeviceListModel &rows = dlg.deviceTable()->rows();

        // The focused widget, once it is `expected` (or any, when null).
        const auto focused = [](QWidget *expected) -> QWidget * {
            if (!QTest::qWaitFor([&] {
                    QWidget *f = QApplication::focusWidget();
                    return f && f->isVisible() && (!expected || f == expected);
                }, 15000))
                return nullptr;
            return QApplication::focusWidget();
        };
        // A box runs its own event loop: it is answered from inside it, by a key on its
        // focused button (YES in a question, OK in a notice), and its text and that
        // button's caption are kept.
        QStringList boxes;
        QTimer answer;
        answer.setInterval(50);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            MessageNewBoxWindow *w = SharedMessageBox.window();
            auto *button = qobject_cast<QPushButton *>(QApplication::focusWidget());
            if (!w || !w->isVisible() || !button || button->window() != w)
                return;
            boxes << SharedMessageBox.item.text + QStringLiteral(" [") + button->text() + QLatin1Char(']');
            QTest::keyClick(button, boxes.size() == 2 ? Qt::Key_Space : Qt::Key_Return);
        });
        answer.start();

        QWidget *start = focused(dlg.mainPage()->startButton());
        QVERIFY(start);
        QTest::keyClick(start, Qt::Key_Space);
        QWidget *list = focused(dlg.searchPage()->networkList());
        QVERIFY(list);
        QCOMPARE(dlg.searchPage()->networkList()->currentIndex().row(), 0);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Up);
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(dlg.devicePage()->isVisible(), 10000);
        QCOMPARE(boxes, QStringList{SeachPage::connectQuestion("JQZ-5A21") + " [YES]"});

        QTRY_VERIFY_WITH_TIMEOUT(rows.count() == 2 && rows.cell(0, 4) == kStatusConnect
                                     && rows.cell(1, 4) == kStatusConnect,
                                 20000);
        QWidget *update = focused(dlg.devicePage()->updateButton());
        QVERIFY2(update, QApplication::focusWidget() ? qPrintable(QApplication::focusWidget()->objectName()) : "none");
        QSignalSpy completed(dlg.upgradeFlow(), &UpgradeFlow::upgradeCompleted);
        QTest::keyClick(update, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 60000);
        QCOMPARE(boxes, (QStringList{SeachPage::connectQuestion("JQZ-5A21") + " [YES]",
                                     UpgradeBoxes::kConfirmText + " [YES]", UpgradeBoxes::kFinishedText + " [OK]"}));
        QCOMPARE(kit.events("image accepted").size(), 2);
        QTRY_COMPARE(kit.events("reboot").size(), 2);
        // Home again, with the focus where the next road starts.
        QVERIFY(dlg.mainPage()->isVisible());
        QVERIFY(focused(dlg.mainPage()->startButton()));
        dlg.shutdown();
    }

    // wifi-scan, wifi-connect, upgrade --yes, wifi-scan.
    void throughTheCommandLine()
    {
        test::WifiSim wifi;
        QVERIFY(wifi.ready());
        test::SimProcess kit({"--units", "2", "--reboot-ms", "3000"});
        QVERIFY(kit.ready());

        const CliResult scan = cli({"wifi-scan"});
        QCOMPARE(scan.exitCode, 0);
        QVERIFY2(scan.out.contains(QRegularExpression("^JQZ-5A21 +strong", QRegularExpression::MultilineOption)),
                 qPrintable(scan.out));
        QVERIFY2(scan.out.contains(QRegularExpression("^JQZ-77C4 +medium", QRegularExpression::MultilineOption)),
                 qPrintable(scan.out));
        QVERIFY(!scan.out.contains("Home Office"));

        const CliResult join = cli({"wifi-connect", "JQZ-5A21"});
        QCOMPARE(join.exitCode, 0);
        QCOMPARE(join.out, QStringLiteral("JQZ-5A21: profile stored, joined\n"));

        const CliResult upgrade = cli({"upgrade", "--yes"}, 180000);
        QVERIFY2(upgrade.exitCode == 0, qPrintable(upgrade.out));
        QVERIFY2(upgrade.out.contains("The units are back"), qPrintable(upgrade.out));
        QCOMPARE(kit.events("image accepted").size(), 2);
        const QString newVersion = kit.events("reboot").value(0).value("version").toString();
        QVERIFY(!newVersion.isEmpty());
        QVERIFY2(upgrade.out.section("The units are back", 1).count(newVersion) == 2, qPrintable(upgrade.out));

        const CliResult again = cli({"wifi-scan"});
        QCOMPARE(again.exitCode, 0);
        QVERIFY2(again.out.contains(QRegularExpression("^JQZ-5A21 ", QRegularExpression::MultilineOption)),
                 qPrintable(again.out));
    }
};

QTEST_MAIN(TstWholeRoad)
#include "tst_whole_road.moc"
