// The window upgrading the simulated kit: units listed and connected on the device
// page, Update Firmware, the question answered in the tool's box, the buttons
// disabled while it runs, the finished notice, the resets and the Main page, then the
// units back with their new firmware as a line on that page, without a box.
#include "gui/app/quorvane_dlg.h"
#include "gui/controls/image_button.h"
#include "gui/controls/message_box.h"
#include "gui/pages/device_page.h"
#include "gui/pages/main_page.h"
#include "core/history/upgrade_history.h"
#include "core/protocol/device_table.h"
#include "core/protocol/upgrade_flow.h"
#include "gui/pages/upgrade_boxes.h"
#include "support/reply_flood.h"
#include "support/sim_process.h"
#include "window_test_util.h"

#include <QLabel>
#include <QtTest>

#include <memory>

using namespace qv;

class TstWindowUpgrade : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Also under a flood of made-up replies that started before the window: its sources
    // never take a connection, are never shown, and the real units are upgraded.
    void updateFirmwareUpgradesTheKit_data()
    {
        QTest::addColumn<bool>("flooded");
        QTest::newRow("quiet network") << false;
        QTest::newRow("flood from before the start") << true;
    }
    void updateFirmwareUpgradesTheKit()
    {
        QFETCH(bool, flooded);
        std::unique_ptr<test::ReplyFlood> flood;
        if (flooded) {
            flood = std::make_unique<test::ReplyFlood>(5000, 3000);
            QTest::qWait(1000);
        }
        test::SimProcess kit({"--units", "2", "--reboot-ms", "2000"});
        QVERIFY(kit.ready());
        const CQuorvaneDlg::Options o = qvtest::windowOptions(true);
        CQuorvaneDlg dlg(o);
        dlg.OnInitDialog();
        dlg.show();
        DevSetupPage *page = dlg.devicePage();
        dlg.pages().showOnly(page);
        DeviceListModel &rows = dlg.deviceTable()->rows();
        QTRY_VERIFY_WITH_TIMEOUT(rows.count() == 2 && rows.cell(0, 4) == kStatusConnect
                                     && rows.cell(1, 4) == kStatusConnect,
                                 flooded ? 30000 : 8000);

        // Every box the flow opens is answered YES / OK, and its text kept.
        QStringList boxes;
        bool buttonsOffSeen = false;
        auto *line = dlg.findChild<QLabel *>(QStringLiteral("noteLine"));
        QVERIFY(line);
        // Each wait says what it waits for; the disabled Update Firmware keeps its caption.
        QStringList waits;
        QTimer answer;
        answer.setInterval(50);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            // Disabled, and looking it: the grab shows the disabled picture.
            if (dlg.upgradeFlow()->running() && !page->updateButton()->isEnabled() && !page->homeButton()->isEnabled()) {
                page->updateButton()->grab();
                page->homeButton()->grab();
                buttonsOffSeen = buttonsOffSeen || (page->updateButton()->currentSurface() == CGdipButton::Surface::Disabled
                    && page->homeButton()->currentSurface() == CGdipButton::Surface::Disabled);
            }
            if (line->isVisible() && (waits.isEmpty() || waits.last() != line->text()))
                waits << line->text();
            if (MessageNewBoxWindow *w = SharedMessageBox.window()) {
                if (!w->isVisible())
                    return;
                boxes << SharedMessageBox.item.text;
                (w->okButton() && w->okButton()->isVisible() ? w->okButton() : w->yesButton())->click();
            }
        });
        answer.start();
        QSignalSpy completed(dlg.upgradeFlow(), &UpgradeFlow::upgradeCompleted);
        QTest::mouseClick(page->updateButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 60000);

        QCOMPARE(boxes, (QStringList{UpgradeBoxes::kConfirmText, UpgradeBoxes::kFinishedText}));
        QTRY_VERIFY_WITH_TIMEOUT(line->isVisible() && line->text().count(QStringLiteral("2.1.0.250411")) == 2, 30000);
        QVERIFY2(line->text().contains(QStringLiteral("Transmitter KZT407-TX")) && line->text().contains(QStringLiteral("Receiver KZT407-RX")),
                 qPrintable(line->text()));
        QCOMPARE(line->accessibleName(), line->text());
        QVERIFY(dlg.pages().main->isVisible());
        answer.stop();
        // The last line may have come after the answering timer's last look.
        if (waits.isEmpty() || waits.last() != line->text())
            waits << line->text();
        QCOMPARE(boxes.size(), 2);  // no box for units that came back as they should
        QVERIFY(buttonsOffSeen);
        QCOMPARE(waits.value(0), CQuorvaneDlg::kUpgradingText);
        QCOMPARE(waits.value(1), CQuorvaneDlg::kRestartingText);
        // The last line says both are back.
        QVERIFY2(waits.last().startsWith(QStringLiteral("Back with the new firmware")), qPrintable(waits.join('|')));
        QCOMPARE(kit.events("image accepted").size(), 2);
        QCOMPARE(kit.events("reboot").size(), 2);
        QCOMPARE(rows.count(), 2);  // the flood's sources were never listed
        QVERIFY(!flooded || flood->sent() > 10000);
        QVERIFY(dlg.pages().main->isVisible());
        QVERIFY(!page->isVisible());
        QVERIFY(page->updateButton()->isEnabled());
        QVERIFY(page->homeButton()->isEnabled());
        page->updateButton()->grab();
        QCOMPARE(page->updateButton()->currentSurface(), CGdipButton::Surface::Normal);
        // The window's record of the run: its end without an exit code, both units verified.
        QTRY_VERIFY_WITH_TIMEOUT(history::readHistory().runs.value(0).ended, 10000);
        const history::RunRecord run = history::readHistory().runs.first();
        QCOMPARE(run.frontEnd, QStringLiteral("quorvane"));
        QCOMPARE(run.result, QStringLiteral("finished"));
        QCOMPARE(run.exitCode, -1);
        QCOMPARE(run.units.size(), 2);
        for (const history::UnitRecord &u : run.units)
            QVERIFY2(u.result == history::kVerified && u.buildAfter == QStringLiteral("2.1.0.250411"), qPrintable(u.name));
        dlg.shutdown();
    }

    // Closing the window while the units take their image asks first: NO keeps the
    // upgrade running and the window open; YES stops the upgrade and closes the window.
    // A unit that had not finished is not reset.
    void closingDuringTheUpgradeAsksFirst()
    {
        test::SimProcess kit({"--units", "2", "--reboot-ms", "2000", "--burn-ms", "20000"});
        QVERIFY(kit.ready());
        const CQuorvaneDlg::Options o = qvtest::windowOptions(true);
        CQuorvaneDlg dlg(o);
        dlg.OnInitDialog();
        dlg.show();
        DevSetupPage *page = dlg.devicePage();
        dlg.pages().showOnly(page);
        DeviceListModel &rows = dlg.deviceTable()->rows();
        QTRY_VERIFY_WITH_TIMEOUT(rows.count() == 2 && rows.cell(0, 4) == kStatusConnect
                                     && rows.cell(1, 4) == kStatusConnect,
                                 8000);
        QStringList boxes;
        bool answerYes = true;
        QTimer answer;
        answer.setInterval(50);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            MessageNewBoxWindow *w = SharedMessageBox.window();
            if (!w || !w->isVisible())
                return;
            boxes << SharedMessageBox.item.text;
            // The close question starts on NO.
            if (SharedMessageBox.item.text == CQuorvaneDlg::kCloseQuestionText)
                QCOMPARE(w->firstFocus(), w->noButton());
            (answerYes ? w->yesButton() : w->noButton())->click();
        });
        answer.start();
        QTest::mouseClick(page->updateButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(kit.events("image accepted").size() == 2, 20000);

        answerYes = false;
        dlg.close();
        QCOMPARE(boxes.value(1), CQuorvaneDlg::kCloseQuestionText);
        QVERIFY(dlg.isVisible());
        QVERIFY(dlg.upgradeFlow()->running());

        answerYes = true;
        dlg.close();
        QCOMPARE(boxes.size(), 3);
        QVERIFY(!dlg.isVisible());
        QVERIFY(!dlg.upgradeFlow()->running());
        // The run's record: stopped, each unit interrupted while it burnt.
        const history::RunRecord run = history::readHistory().runs.first();
        QCOMPARE(run.result, QStringLiteral("stopped"));
        QCOMPARE(run.units.size(), 2);
        for (const history::UnitRecord &u : run.units)
            QCOMPARE(u.result, history::kInterrupted);
        dlg.shutdown();
        QTest::qWait(500);
        QCOMPARE(kit.events("reboot").size(), 0);
    }
};

QTEST_MAIN(TstWindowUpgrade)
#include "tst_window_upgrade.moc"
