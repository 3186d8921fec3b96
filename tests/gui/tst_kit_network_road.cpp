// The road by clicks with a kit whose network comes from its units: before the join
// the computer runs Home Office and no unit is heard; after the upgrade the kit's
// network drops while the units reboot, the simulated NetworkManager joins Home Office,
// and the window joins the kit's network again, says so on its foot line, and hears
// both units back with their new firmware. Runs on a private bus (private-bus.sh)
// inside a private network namespace.
#include "gui/app/quorvane_dlg.h"
#include "gui/controls/image_button.h"
#include "gui/controls/message_box.h"
#include "gui/pages/device_page.h"
#include "gui/pages/main_page.h"
#include "gui/pages/search_page.h"
#include "core/protocol/device_table.h"
#include "core/protocol/upgrade_flow.h"
#include "gui/pages/upgrade_boxes.h"
#include "core/wifi/kit_network_keeper.h"
#include "support/kit_wifi_sim.h"
#include "window_test_util.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QtTest>

using namespace qv;

class TstKitNetworkRoad : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!test::WifiSim::onPrivateBus())
            QFAIL("needs a private bus: run through tests/core/wifi/private-bus.sh");
    }

    void networkDropsAndIsRegained()
    {
        test::KitWifiSim kit({"--units", "2", "--reboot-ms", "3000", "--burn-ms", "1000"});
        QVERIFY2(kit.ready(), "the kit's network did not start (is this a private network namespace?)");
        CQuorvaneDlg dlg(qvtest::windowOptions(true));
        dlg.OnInitDialog();
        dlg.show();
        Main *main = dlg.mainPage();
        main->MakeReady();
        DevSetupPage *device = dlg.devicePage();
        SeachPage *search = dlg.searchPage();
        DeviceListModel &rows = dlg.deviceTable()->rows();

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
        // What the foot line says when the network is lost and when it is joined again.
        QStringList notes;
        KitNetworkKeeper *keeper = dlg.kitNetworkKeeper();
        QObject::connect(keeper, &KitNetworkKeeper::rejoining, &dlg, [&] { notes << dlg.noteLine()->text(); });
        QObject::connect(keeper, &KitNetworkKeeper::rejoined, &dlg, [&] { notes << dlg.noteLine()->text(); });
        QSignalSpy verified(dlg.upgradeFlow(), &UpgradeFlow::unitVerified);
        QSignalSpy ended(dlg.upgradeFlow(), &UpgradeFlow::verificationEnded);

        // On Home Office no unit is heard; the kit's network is listed and joined.
        QTest::mouseClick(main->startButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(search->isVisible(), 10000);
        QCOMPARE(rows.count(), 0);
        QListView *list = search->networkList();
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("JQZ-5A21"));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
        QTRY_VERIFY_WITH_TIMEOUT(device->isVisible(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rows.count() == 2 && rows.cell(0, 4) == kStatusConnect
                                     && rows.cell(1, 4) == kStatusConnect,
                                 20000);
        QCOMPARE(kit.network(), (QStringList{"active Home Office", "active JQZ-5A21", "linkUp JQZ-5A21"}));

        QTest::mouseClick(device->updateButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 120000);
        QVERIFY2(ended[0][0].toBool(), qPrintable(ended[0][1].toStringList().join('\n')));
        QCOMPARE(boxes, (QStringList{SeachPage::connectQuestion("JQZ-5A21"), UpgradeBoxes::kConfirmText,
                                     UpgradeBoxes::kFinishedText}));
        QCOMPARE(kit.network(), (QStringList{"active Home Office", "active JQZ-5A21", "linkUp JQZ-5A21",
                                             "apGone JQZ-5A21", "disconnected JQZ-5A21", "linkDown JQZ-5A21",
                                             "active Home Office", "apBack JQZ-5A21", "active JQZ-5A21",
                                             "linkUp JQZ-5A21"}));
        // Joined again, said at the next look unless the units were back before it.
        const QStringList said{KitNetworkKeeper::rejoiningText("JQZ-5A21", "Home Office"),
                               KitNetworkKeeper::rejoinedText("JQZ-5A21")
                                   + QStringLiteral(" Waiting for the units to come back\u2026")};
        QCOMPARE(notes, said.mid(0, std::max<qsizetype>(notes.size(), 1)));
        const QString version = kit.unitEvents("back").value(0).value("version").toString();
        QCOMPARE(verified.size(), 2);
        for (const QList<QVariant> &v : verified)
            QCOMPARE(v[0].value<UpgradeMember>().versionAfter, version);
        QVERIFY(dlg.noteLine()->text().contains(version));
        dlg.shutdown();
    }
};

QTEST_MAIN(TstKitNetworkRoad)
#include "tst_kit_network_road.moc"
