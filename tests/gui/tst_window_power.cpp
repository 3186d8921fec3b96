// The window and the computer's power, against the simulated kit and python3-dbusmock's
// logind and upower templates on a private bus: the logind inhibitor from the answer
// YES until the units are back, and let go at every other end (a failed upgrade, the
// window closed in the middle); and the battery question before the upgrade's own.
#include "gui/app/power_question.h"
#include "gui/app/quorvane_dlg.h"
#include "gui/controls/image_button.h"
#include "gui/controls/message_box.h"
#include "gui/pages/device_page.h"
#include "core/protocol/device_table.h"
#include "core/protocol/juvc_wire.h"
#include "core/protocol/upgrade_awake.h"
#include "core/protocol/upgrade_flow.h"
#include "gui/pages/upgrade_boxes.h"
#include "support/dbus_mock.h"
#include "support/sim_process.h"
#include "support/wifi_sim.h"
#include "kit_window.h"
#include "window_test_util.h"

#include <QDBusVariant>
#include <QtTest>

#include <functional>
#include <memory>

using namespace qv;
using qvtest::KitWindow;
using qv::test::DbusMock;
using qv::test::logindInhibitors;

namespace {

// Our inhibitor as logind lists it.
QString ours()
{
    return QStringLiteral("sleep:shutdown:idle:handle-lid-switch|Quorvane|") + UpgradeAwake::kWhy + QStringLiteral("|block");
}


// Answers every box of the tool as `choose` says (YES, NO, OK or Escape) and keeps
// what each said.
class BoxAnswers {
public:
    enum Answer { Yes, No, Escape };
    explicit BoxAnswers(std::function<Answer(const QString &)> choose) : m_choose(std::move(choose))
    {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            MessageNewBoxWindow *w = SharedMessageBox.window();
            if (!w || !w->isVisible())
                return;
            texts << SharedMessageBox.item.text;
            noFirst << (w->firstFocus() == w->noButton());
            if (w->okButton() && w->okButton()->isVisible()) {
                w->okButton()->click();
                return;
            }
            switch (m_choose(SharedMessageBox.item.text)) {
            case Yes: w->yesButton()->click(); break;
            case No: w->noButton()->click(); break;
            case Escape: QTest::keyClick(w, Qt::Key_Escape); break;
            }
        });
        m_timer.start();
    }
    QStringList texts;
    QList<bool> noFirst;  // the keyboard focus started on NO

private:
    std::function<Answer(const QString &)> m_choose;
    QTimer m_timer;
};

} // namespace

class TstWindowPower : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DbusMock> m_logind;

    // The display device and OnBattery as the upower mock gives them.
    static bool setPower(DbusMock &upower, bool onBattery, uint state, double percent)
    {
        const QDBusMessage a = upower.call(QStringLiteral("/org/freedesktop/UPower"), QStringLiteral("org.freedesktop.DBus.Mock"),
                                           QStringLiteral("SetupDisplayDevice"),
                                           {2u, state, percent, percent, 100.0, 0.0, qint64(3600), qint64(0), true, QString(), 1u});
        const QDBusMessage b = upower.call(QStringLiteral("/org/freedesktop/UPower"), QStringLiteral("org.freedesktop.DBus.Properties"),
                                           QStringLiteral("Set"),
                                           {QStringLiteral("org.freedesktop.UPower"), QStringLiteral("OnBattery"),
                                            QVariant::fromValue(QDBusVariant(onBattery))});
        return a.type() == QDBusMessage::ReplyMessage && b.type() == QDBusMessage::ReplyMessage;
    }

private slots:
    void initTestCase()
    {
        if (!test::WifiSim::onPrivateBus())
            QSKIP("needs a private bus standing in for the system bus (private-bus.sh)");
        m_logind = std::make_unique<DbusMock>(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"));
        QVERIFY(m_logind->ready());
    }
    void cleanupTestCase() { m_logind.reset(); }

    // Held from YES on, through the transfer, the burn and the wait after the resets;
    // let go once both units are back with their new build.
    void inhibitorFromTheAnswerUntilTheUnitsAreBack()
    {
        KitWindow w({"--units", "2", "--reboot-ms", "3000", "--burn-ms", "2000"});
        QVERIFY(w.dlg);
        QTRY_VERIFY_WITH_TIMEOUT(w.unitsConnected(), 8000);
        QCOMPARE(logindInhibitors(*m_logind), QStringList());
        UpgradeFlow *flow = w.dlg->upgradeFlow();
        const SleepInhibitor &inhibitor = w.dlg->upgradeAwake()->inhibitor();
        bool askedAtStart = false, heldAtResets = false;
        connect(flow, &UpgradeFlow::upgradeStarted, this, [&] { askedAtStart = inhibitor.wanted(); });
        connect(flow, &UpgradeFlow::upgradeCompleted, this, [&] { heldAtResets = inhibitor.held(); });
        QSignalSpy verified(flow, &UpgradeFlow::verificationEnded);
        BoxAnswers answers([](const QString &) { return BoxAnswers::Yes; });
        QTest::mouseClick(w.page()->updateButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(logindInhibitors(*m_logind), QStringList{ours()}, 20000);
        QVERIFY(askedAtStart);

        QTRY_COMPARE_WITH_TIMEOUT(verified.size(), 1, 60000);
        QVERIFY(verified.at(0).at(0).toBool());
        QVERIFY(heldAtResets);
        QCOMPARE(answers.texts, (QStringList{UpgradeBoxes::kConfirmText, UpgradeBoxes::kFinishedText}));
        QTRY_COMPARE_WITH_TIMEOUT(logindInhibitors(*m_logind), QStringList(), 10000);
        QVERIFY(!inhibitor.held());
    }

    // Every other end lets it go: a unit that stops in its burn ends the upgrade, the
    // window is closed in the middle of the burn (YES to its question), or SIGTERM
    // closes it (last of all: it ends every box of the process for good).
    void inhibitorLetGoAtEveryEnd_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("failed") << "failed";
        QTest::newRow("window closed") << "closed";
    }
    void inhibitorLetGoAtEveryEnd()
    {
        QFETCH(QString, end);
        KitWindow w({"--units", "2", "--reboot-ms", "2000", "--burn-ms", "30000"});
        QVERIFY(w.dlg);
        QTRY_VERIFY_WITH_TIMEOUT(w.unitsConnected(), 8000);
        UpgradeFlow *flow = w.dlg->upgradeFlow();
        if (end == "failed")
            flow->setStageDeadlineMs(1000);
        QSignalSpy failed(flow, &UpgradeFlow::upgradeFailed);
        QSignalSpy stopped(flow, &UpgradeFlow::upgradeStopped);
        BoxAnswers answers([](const QString &) { return BoxAnswers::Yes; });
        QTest::mouseClick(w.page()->updateButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.kit.events("image accepted").size() == 2, 20000);
        QCOMPARE(logindInhibitors(*m_logind), QStringList{ours()});

        if (end == "failed") {
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        } else if (end == "closed") {
            w.dlg->close();
            QCOMPARE(stopped.size(), 1);
        } else {
            // SIGTERM: the window closes without a question (the program ends next).
            w.dlg->terminate();
            QTRY_VERIFY_WITH_TIMEOUT(!w.dlg->isVisible(), 10000);
        }
        QVERIFY(end == "terminated" || !flow->running());
        QTRY_COMPARE_WITH_TIMEOUT(logindInhibitors(*m_logind), QStringList(), 10000);
    }

    // Before the upgrade's question: on a discharging battery below 30 % the window
    // asks first, naming the charge, with NO as the answer the keyboard starts on; NO
    // or Escape end there (nothing sent, nothing held), YES goes on to the usual
    // question. No UPower, mains power or enough charge: only the usual question.
    // (The usual question is answered NO here: reaching it is the point.)
    void batteryQuestion_data()
    {
        QTest::addColumn<bool>("upower");
        QTest::addColumn<bool>("onBattery");
        QTest::addColumn<double>("percent");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("goesOn");
        QTest::newRow("no UPower") << false << false << 0.0 << int(BoxAnswers::No) << false << true;
        QTest::newRow("on mains at 18 %") << true << false << 18.0 << int(BoxAnswers::No) << false << true;
        QTest::newRow("on battery at 80 %") << true << true << 80.0 << int(BoxAnswers::No) << false << true;
        QTest::newRow("on battery at 18 %, NO") << true << true << 18.0 << int(BoxAnswers::No) << true << false;
        QTest::newRow("on battery at 18 %, Escape") << true << true << 18.0 << int(BoxAnswers::Escape) << true << false;
        QTest::newRow("on battery at 18 %, YES") << true << true << 18.0 << int(BoxAnswers::Yes) << true << true;
    }
    void batteryQuestion()
    {
        QFETCH(bool, upower);
        QFETCH(bool, onBattery);
        QFETCH(double, percent);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, goesOn);
        std::unique_ptr<DbusMock> power;
        if (upower) {
            power = std::make_unique<DbusMock>(QStringLiteral("upower"), QStringLiteral("org.freedesktop.UPower"));
            QVERIFY(power->ready());
            QVERIFY(setPower(*power, onBattery, onBattery ? 2u : 1u, percent));
        }
        KitWindow w({"--units", "2"});
        QVERIFY(w.dlg);
        QTRY_VERIFY_WITH_TIMEOUT(w.unitsConnected(), 8000);
        UpgradeFlow *flow = w.dlg->upgradeFlow();
        QSignalSpy cancelled(flow, &UpgradeFlow::upgradeCancelled);
        const QString lowText = PowerQuestion::kLowBatteryText.arg(18);
        BoxAnswers answers([&](const QString &text) {
            return text == lowText ? BoxAnswers::Answer(answer) : BoxAnswers::No;
        });
        QTest::mouseClick(w.page()->updateButton(), Qt::LeftButton);
        QCOMPARE(cancelled.size(), 1);

        QStringList expected;
        if (asked)
            expected << lowText;
        if (goesOn)
            expected << UpgradeBoxes::kConfirmText;
        QCOMPARE(answers.texts, expected);
        if (asked)
            QVERIFY(answers.noFirst.value(0));
        QVERIFY(lowText.startsWith(QStringLiteral("The battery is at 18 %.")));
        QVERIFY(!w.dlg->upgradeAwake()->inhibitor().wanted());
        QTest::qWait(200);
        QCOMPARE(w.kit.received(juvc::JUVC_TYPE_FW_UPDATE).size(), 0);
        QCOMPARE(logindInhibitors(*m_logind), QStringList());
    }

    // Last: SIGTERM ends every box of the process for good.
    void inhibitorLetGoWhenTerminated_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("terminated") << "terminated";
    }
    void inhibitorLetGoWhenTerminated() { inhibitorLetGoAtEveryEnd(); }
};

QTEST_MAIN(TstWindowPower)
#include "tst_window_power.moc"
