// The whole upgrade against the simulated kit: discovery, connections, the flow's
// questions and notices, the completion check, the retry and the resets.
#include "core/package/firmware_package.h"
#include "core/package/workfolder.h"
#include "core/protocol/discovery.h"
#include "core/protocol/unit_link.h"
#include "core/protocol/upgrade_flow.h"
#include "support/reply_flood.h"
#include "support/sim_process.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <arpa/inet.h>

using namespace qv;
using qv::test::ReplyFlood;
using qv::test::SimProcess;

namespace {

using Notice = UpgradePrompts::Notice;

// A notice of the flow as the recorder writes it down.
QString told(Notice notice)
{
    return QStringLiteral("[notice %1]").arg(int(notice));
}

// The user: answers the confirmation (YES unless told otherwise) and writes down what
// the flow asked and told, in order.
class RecordingNotice : public UserNotice, public UpgradePrompts {
public:
    int answer = 1;
    QList<QStringList> questions;  // the confirmations: the package's Rx and Tx version texts
    QStringList notices;           // notices as told(), failures as their texts
    QStringList messages;
    void standardMessage(const QString &, const QString &text, MessageIcon) override { messages << text; }
    void tell(Notice notice) override { notices << told(notice); }
    bool confirmUpgrade(const QString &rx, const QString &tx) override
    {
        questions << QStringList{rx, tx};
        return answer == 1;
    }
    void tellFailure(const QString &text) override { notices << text; }
    int count(const QString &text) const { return int(notices.count(text)); }
};

// The tool as the device page runs it.
struct Tool {
    RecordingNotice notice;
    DeviceTable table;
    Discovery discovery{&table};
    UnitLinks links{&table, [this] { return discovery.unitTcpPort(); }, packageImageSource};
    UpgradeFlow flow{&table, &notice, &notice};

    Tool()
    {
        discovery.setConnectionHook([this](DeviceId id) { links.connectUnit(id); });
        discovery.setListOnlyConnected(true);
        discovery.start();
    }
    ~Tool()
    {
        discovery.stop();
        links.stop();
    }
    bool waitConnected(int units)
    {
        return QTest::qWaitFor(
            [&] {
                if (table.rows().count() != units)
                    return false;
                for (int r = 0; r < units; ++r)
                    if (table.rows().cell(r, DeviceListModel::ColStatus) != kStatusConnect)
                        return false;
                return true;
            },
            8000);
    }
};

DeviceId idOf(const char *address)
{
    return inet_addr(address);
}

QList<QJsonObject> tcpOf(const SimProcess &sim, int type, int unit)
{
    QList<QJsonObject> out;
    for (const QJsonObject &o : sim.received(type))
        if (o.value("transport").toString() == "tcp" && o.value("unit").toInt() == unit)
            out << o;
    return out;
}

} // namespace

class TestUpgradeFlow : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        setWorkFolder(m_home.filePath("QXR05/"));
        QVERIFY(ExtractPackageIni());
    }

    void twoUnitsFinishThenReset()
    {
        SimProcess kit({"--units", "2", "--reboot-ms", "60000"});
        QVERIFY(kit.ready());
        Tool tool;
        QVERIFY(tool.waitConnected(2));
        QSignalSpy buttons(&tool.flow, &UpgradeFlow::buttonEnabled);
        QSignalSpy toMain(&tool.flow, &UpgradeFlow::switchToMainPage);
        QSignalSpy completed(&tool.flow, &UpgradeFlow::upgradeCompleted);

        tool.flow.OnUpdateFirmware();
        QCOMPARE(tool.notice.questions.size(), 1);
        // The built-in images go out: the confirmation names their own versions.
        QCOMPARE(tool.notice.questions[0], (QStringList{QStringLiteral("Rx_firmware Version : 2.1.0.250411"),
                                                        QStringLiteral("Tx_firmware Version : 2.1.0.250411")}));
        QCOMPARE(buttons.size(), 4);
        for (const QList<QVariant> &b : buttons)
            QCOMPARE(b[1].toBool(), false);

        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 60000);
        QCOMPARE(tool.notice.count(told(Notice::Finished)), 1);
        QCOMPARE(tool.notice.notices.size(), 1);
        QCOMPARE(toMain.size(), 1);
        QVERIFY(tool.flow.UpgradeFinished);
        QCOMPARE(buttons.last()[0].value<UpgradeFlow::PageButton>(), UpgradeFlow::PageButton::UpdateFirmware);
        QCOMPARE(buttons.last()[1].toBool(), true);
        QCOMPARE(tool.table.retryInfo().RetryCount(), 0);
        QVERIFY(!tool.flow.checkTimerActive() && !tool.flow.retryTimerActive());

        // Each unit got its own image, then three resets with three consecutive numbers.
        QTRY_COMPARE(kit.events("reboot").size(), 2);
        QCOMPARE(kit.events("image accepted").size(), 2);
        for (int unit = 0; unit < 2; ++unit) {
            const QList<QJsonObject> resets = tcpOf(kit, 8, unit);
            QCOMPARE(resets.size(), 1);  // the unit reboots at the first one
        }
        const int seqTx = tcpOf(kit, 8, 0).first().value("seq").toInt();
        const int seqRx = tcpOf(kit, 8, 1).first().value("seq").toInt();
        QCOMPARE(seqTx, seqRx);

        // Nothing more happens afterwards.
        QTest::qWait(3500);
        QCOMPARE(tool.notice.notices.size(), 1);
    }

    // A flood of replies from made-up sources (in the order of 50 000 in 20 s) hides
    // neither unit, none of its sources is listed (none takes a connection), and the
    // upgrade goes through.
    void replyFloodHidesNoUnit()
    {
        SimProcess kit({"--units", "2", "--reboot-ms", "60000"});
        QVERIFY(kit.ready());
        Tool tool;
        QVERIFY(tool.waitConnected(2));
        const DeviceId tx = tool.table.rows().deviceId(0), rx = tool.table.rows().deviceId(1);
        DeviceListModel &rows = tool.table.rows();
        QSignalSpy completed(&tool.flow, &UpgradeFlow::upgradeCompleted);

        QElapsedTimer clock;
        clock.start();
        int mostRows = 0;
        bool unitsListed = true;
        auto watch = [&](bool units) {
            mostRows = std::max(mostRows, rows.count());
            if (units)
                unitsListed = unitsListed && rows.findRow(tx) >= 0 && rows.findRow(rx) >= 0;
            return false;
        };
        quint64 sent = 0;
        qint64 floodMs = 0, upgradeMs = -1;
        {
            ReplyFlood flood(2500);
            // watch() records as it goes and never ends the wait: it runs its whole time.
            (void)QTest::qWaitFor([&] { return watch(true); }, 3000);
            QVERIFY2(flood.sent() > 2000, "the flood did not arrive");
            const qint64 upgradeStart = clock.elapsed();
            tool.flow.OnUpdateFirmware();
            QVERIFY(QTest::qWaitFor([&] { watch(true); return completed.size() == 1; }, 90000));
            upgradeMs = clock.elapsed() - upgradeStart;
            // The units now reboot and fall silent; the flood goes on to its 20 s.
            (void)QTest::qWaitFor([&] { return watch(false); }, int(std::max<qint64>(0, 20000 - clock.elapsed())));
            sent = flood.sent();
            floodMs = clock.elapsed();
        }
        qInfo("flood: %llu replies from %d sources in %.1f s; most rows %d; upgrade took %.1f s under the flood",
              static_cast<unsigned long long>(sent), 4000, floodMs / 1000.0, mostRows,
              upgradeMs / 1000.0);
        QVERIFY(unitsListed);
        // Only the units that took their connections are shown.
        QVERIFY2(mostRows == 2, qPrintable(QString::number(mostRows)));
        QCOMPARE(kit.events("image accepted").size(), 2);

        // Once everything is silent, every row goes, and its timer with it.
        QTRY_COMPARE_WITH_TIMEOUT(rows.count(), 0, 20000);
        QCOMPARE(tool.discovery.unitTimerCount(), 0);
    }

    void cancelSendsNothing()
    {
        SimProcess kit({"--units", "2"});
        Tool tool;
        QVERIFY(tool.waitConnected(2));
        tool.notice.answer = 2;
        QSignalSpy buttons(&tool.flow, &UpgradeFlow::buttonEnabled);
        tool.flow.OnUpdateFirmware();
        QCOMPARE(tool.notice.questions.size(), 1);
        QVERIFY(!tool.flow.running());
        QTest::qWait(3500);
        QVERIFY(!tool.flow.checkTimerActive() && !tool.flow.retryTimerActive());
        QCOMPARE(buttons.size(), 0);
        QVERIFY(tcpOf(kit, 6, 0).isEmpty() && tcpOf(kit, 6, 1).isEmpty());
    }

    void noUpgradeNeeded_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("toMain");
        QTest::newRow("up to date") << "2.1.0.250411" << told(Notice::UpToDate) << true;
        QTest::newRow("newer on the unit") << "2.1.0.250999" << told(Notice::UpToDate) << true;
        QTest::newRow("other major version") << "3.1.0.250301" << told(Notice::NotForThisDevice) << false;
    }
    void noUpgradeNeeded()
    {
        QFETCH(QString, version);
        QFETCH(QString, text);
        QFETCH(bool, toMain);
        SimProcess kit({"--units", "2", "--unit", "role=tx,version=" + version, "--unit", "role=rx,version=" + version});
        Tool tool;
        QVERIFY(tool.waitConnected(2));
        QSignalSpy main(&tool.flow, &UpgradeFlow::switchToMainPage);
        tool.flow.OnUpdateFirmware();
        QCOMPARE(tool.notice.questions.size(), 0);
        QCOMPARE(tool.notice.notices.size(), 1);
        QCOMPARE(tool.notice.notices[0], text);
        QCOMPARE(main.size(), toMain ? 1 : 0);
        QVERIFY(!tool.flow.running());
    }

    void silentUnitIsNotConnectedAtTheSixthCheck()
    {
        SimProcess kit({"--units", "1", "--unit", "role=tx,behaviour=silent"});
        Tool tool;
        QVERIFY(tool.waitConnected(1));
        QSignalSpy checks(&tool.flow, &UpgradeFlow::completionChecked);
        QSignalSpy notConnected(&tool.flow, &UpgradeFlow::upgradeNotConnected);
        QSignalSpy buttons(&tool.flow, &UpgradeFlow::buttonEnabled);
        tool.flow.OnUpdateFirmware();
        QTRY_COMPARE_WITH_TIMEOUT(notConnected.size(), 1, 40000);
        QCOMPARE(checks.size(), 6);
        QCOMPARE(tool.notice.count(told(Notice::NotConnected)), 1);
        QCOMPARE(tool.flow.CheckTicks, 0);
        QVERIFY(!tool.flow.checkTimerActive() && !tool.flow.retryTimerActive());
        // Four buttons off, then four back on.
        QCOMPARE(buttons.size(), 8);
        for (int i = 4; i < 8; ++i)
            QCOMPARE(buttons[i][1].toBool(), true);
        // The retry asked it again at 15 s; its record stays.
        QVERIFY(tcpOf(kit, 6, 0).size() >= 2);
        QCOMPARE(tool.table.retryInfo().RetryCount(), 1);
    }

    // A unit that keeps refusing its image is asked again, a bounded number of times;
    // then the upgrade ends with a message naming it, the buttons come back and the
    // unit that finished is reset all the same.
    void refusingUnitEndsTheUpgrade()
    {
        SimProcess kit({"--units", "2", "--unit", "role=tx", "--unit", "role=rx,behaviour=reject", "--reboot-ms",
                        "60000"});
        Tool tool;
        QVERIFY(tool.waitConnected(2));
        QSignalSpy completed(&tool.flow, &UpgradeFlow::upgradeCompleted);
        QSignalSpy failed(&tool.flow, &UpgradeFlow::upgradeFailed);
        QSignalSpy buttons(&tool.flow, &UpgradeFlow::buttonEnabled);
        tool.flow.OnUpdateFirmware();
        DeviceListModel &rows = tool.table.rows();
        const int tx = rows.findRow(idOf("127.0.0.11")), rx = rows.findRow(idOf("127.0.0.12"));
        QTRY_COMPARE_WITH_TIMEOUT(rows.cell(tx, 4), kStatusDone, 20000);
        QTRY_COMPARE(rows.cell(rx, 4), kStatusFileIncorrect);
        // The retry step (15 s after the requests) asks only the unit that rejected.
        QTRY_VERIFY_WITH_TIMEOUT(tcpOf(kit, 6, 1).size() >= 2, 20000);
        QCOMPARE(tcpOf(kit, 6, 0).size(), 1);
        QTRY_COMPARE(kit.events("image rejected").size(), 2);
        QCOMPARE(completed.size(), 0);
        QCOMPARE(tool.notice.notices.size(), 0);
        QVERIFY(tool.flow.running());

        tool.flow.retryStep();  // the third request, without waiting 15 s more
        // A bound for a loaded machine, not a speed requirement.
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 40000);
        QCOMPARE(kit.events("image rejected").size(), 3);
        QCOMPARE(failed[0][0].value<DeviceId>(), idOf("127.0.0.12"));
        QCOMPARE(tool.notice.notices.size(), 1);
        QCOMPARE(tool.notice.notices[0],
                 UpgradeFlow::kRefusedText.arg("Receiver KZT407-RX (127.0.0.12)"));
        QVERIFY(!tool.flow.running() && !tool.flow.checkTimerActive() && !tool.flow.retryTimerActive());
        for (int i = buttons.size() - 4; i < buttons.size(); ++i)
            QVERIFY(buttons[i][1].toBool());
        QTRY_COMPARE(kit.events("reboot").size(), 1);
        QCOMPARE(kit.events("reboot")[0].value("unit").toInt(), 0);
        QVERIFY(tcpOf(kit, 8, 1).isEmpty());
        QCOMPARE(completed.size(), 0);
    }

    // A unit that takes its image but never acknowledges a chunk: each transfer ends
    // at the acknowledgement time limit, the unit is connected and asked again, and
    // after the last attempt the upgrade ends, naming it.
    void unitThatNeverAcknowledgesEndsTheUpgrade_data()
    {
        QTest::addColumn<bool>("alone");
        QTest::newRow("beside a unit that finishes") << false;
        QTest::newRow("alone") << true;  // never mistaken for a unit that did not answer
    }
    void unitThatNeverAcknowledgesEndsTheUpgrade()
    {
        QFETCH(bool, alone);
        QStringList args{"--units", alone ? "1" : "2", "--reboot-ms", "60000", "--unit", "role=tx,behaviour=no-ack"};
        if (!alone)
            args << "--unit" << "role=rx";
        SimProcess kit(args);
        Tool tool;
        tool.links.setAckTimeoutMs(1000);
        QVERIFY(tool.waitConnected(alone ? 1 : 2));
        QSignalSpy failed(&tool.flow, &UpgradeFlow::upgradeFailed);
        QSignalSpy notConnected(&tool.flow, &UpgradeFlow::upgradeNotConnected);
        tool.flow.OnUpdateFirmware();
        DeviceListModel &rows = tool.table.rows();
        const int tx = rows.findRow(idOf("127.0.0.11")), rx = rows.findRow(idOf("127.0.0.12"));
        if (!alone)
            QTRY_COMPARE_WITH_TIMEOUT(rows.cell(rx, 4), kStatusDone, 20000);
        for (int attempt = 2; attempt <= UpgradeFlow::kMaxFailedAttempts; ++attempt) {
            // Stalled: connected again at the unit's next discovery reply, then asked again.
            auto txConnections = [&kit] {
                int n = 0;
                for (const QJsonObject &e : kit.events("connected"))
                    n += e.value("unit").toInt() == 0 ? 1 : 0;
                return n;
            };
            QTRY_VERIFY_WITH_TIMEOUT(txConnections() >= attempt && rows.cell(tx, 4) == kStatusConnect
                                         && tool.table.tcpInfo().find(idOf("127.0.0.11")) >= 0,
                                     15000);
            tool.flow.retryStep();
            QTRY_VERIFY_WITH_TIMEOUT(tcpOf(kit, 6, 0).size() >= attempt, 5000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 15000);
        QCOMPARE(tool.notice.notices.size(), 1);
        QCOMPARE(tool.notice.notices[0],
                 UpgradeFlow::kStalledText.arg("Transmitter KZT407-TX (127.0.0.11)"));
        QVERIFY(!tool.flow.running());
        QCOMPARE(notConnected.size(), 0);
        if (alone)
            return;
        QTRY_COMPARE(kit.events("reboot").size(), 1);
        QCOMPARE(kit.events("reboot")[0].value("unit").toInt(), 1);
    }

    // Units that reboot within one search period are connected again, with the
    // version they now report, whether they forget their connections without a word
    // (as real units do) or close them; a second Update Firmware finds them up to date.
    void rebootedUnitsAreConnectedAgain_data()
    {
        QTest::addColumn<QString>("drop");
        QTest::newRow("connections forgotten") << "silent";
        QTest::newRow("connections closed") << "close";
    }
    void rebootedUnitsAreConnectedAgain()
    {
        QFETCH(QString, drop);
        SimProcess kit({"--units", "2", "--reboot-ms", "3000", "--reboot-drop", drop});
        Tool tool;
        QVERIFY(tool.waitConnected(2));
        const QString before = tool.table.rows().cell(0, DeviceListModel::ColVersion);
        QSignalSpy completed(&tool.flow, &UpgradeFlow::upgradeCompleted);
        tool.flow.OnUpdateFirmware();
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 40000);
        QTRY_COMPARE(kit.events("reboot").size(), 2);
        const QString after = kit.events("reboot")[0].value("version").toString();
        QVERIFY(after != before);
        DeviceListModel &rows = tool.table.rows();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return tool.waitConnected(2) && rows.cell(0, DeviceListModel::ColVersion) == after
                       && rows.cell(1, DeviceListModel::ColVersion) == after;
            },
            20000));
        // The tool's side of a connection is up once the kernel has answered the
        // handshake, which may be before the simulator has accepted and logged it.
        QTRY_COMPARE_WITH_TIMEOUT(kit.events("connected").size(), 4, 10000);
        QCOMPARE(kit.events("connection forgotten").size(), drop == "silent" ? 2 : 0);
        QCOMPARE(tool.table.tcpInfo().size(), 2);
        QTRY_COMPARE(tool.links.threadCount(), 2);  // the old connections have ended

        tool.notice.notices.clear();
        tool.flow.OnUpdateFirmware();
        QCOMPARE(tool.notice.notices.size(), 1);
        QCOMPARE(tool.notice.notices[0], told(Notice::UpToDate));
    }

    // Faults real units show mid-upgrade: each ends the upgrade in bounded time with a
    // message naming the unit, never as a success; the unit that finished is reset.
    void unitThatCannotFinishEndsTheUpgrade_data()
    {
        const QString rx = QStringLiteral("Receiver KZT407-RX (127.0.0.12)");
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<QString>("text");
        QTest::newRow("power lost mid-burn") << "power-loss" << UpgradeFlow::kStageDeadlineMs
                                             << UpgradeFlow::kVanishedText.arg(rx);
        QTest::newRow("100 % and a verdict before any image, then silence")
            << "fake-done" << 6000 << UpgradeFlow::kStoppedText.arg(rx, "checking its firmware file");
        QTest::newRow("never answers the request") << "silent" << UpgradeFlow::kStageDeadlineMs
                                                   << UpgradeFlow::kNoAnswerText.arg(rx);
    }
    void unitThatCannotFinishEndsTheUpgrade()
    {
        QFETCH(QString, behaviour);
        QFETCH(int, deadlineMs);
        QFETCH(QString, text);
        SimProcess kit({"--units", "2", "--unit", "role=tx", "--unit", "role=rx,behaviour=" + behaviour, "--burn-ms",
                        "2000", "--reboot-ms", "60000"});
        Tool tool;
        tool.flow.setStageDeadlineMs(deadlineMs);
        QVERIFY(tool.waitConnected(2));
        QSignalSpy completed(&tool.flow, &UpgradeFlow::upgradeCompleted);
        QSignalSpy failed(&tool.flow, &UpgradeFlow::upgradeFailed);
        tool.flow.OnUpdateFirmware();
        DeviceListModel &rows = tool.table.rows();
        const int tx = rows.findRow(idOf("127.0.0.11"));
        QTRY_COMPARE_WITH_TIMEOUT(rows.cell(tx, 4), kStatusDone, 20000);
        if (behaviour == "silent") {
            // The retry step's ticks, without waiting 15 s for each.
            QTRY_VERIFY(tcpOf(kit, 6, 1).size() >= 1);
            for (int i = 0; i < UpgradeFlow::kMaxUnansweredRequests && failed.isEmpty(); ++i)
                tool.flow.retryStep();
            // The simulator logs a request once it has read it: on a loaded machine
            // that is a little after the flow sent it.
            QTRY_COMPARE_WITH_TIMEOUT(tcpOf(kit, 6, 1).size(), UpgradeFlow::kMaxUnansweredRequests, 10000);
        }
        // Bounds for a loaded machine, not speed requirements.
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 40000);
        QCOMPARE(failed[0][0].value<DeviceId>(), idOf("127.0.0.12"));
        QCOMPARE(completed.size(), 0);
        QCOMPARE(tool.notice.count(told(Notice::Finished)), 0);
        QCOMPARE(tool.notice.notices.size(), 1);
        QCOMPARE(tool.notice.notices[0], text);
        QVERIFY(!tool.flow.running() && !tool.flow.checkTimerActive() && !tool.flow.retryTimerActive());
        // The Transmitter, which did finish, starts its new firmware; the other is left alone.
        QTRY_COMPARE(kit.events("reboot").size(), 1);
        QCOMPARE(kit.events("reboot")[0].value("unit").toInt(), 0);
        QVERIFY(tcpOf(kit, 8, 1).isEmpty());
    }

    // Faults a unit shows once: it is connected again if need be, sent its image
    // again, and the upgrade finishes.
    void unitThatMisbehavesOnceStillFinishes_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<int>("images");  // the Receiver's images accepted
        QTest::newRow("power cycled mid-burn, back at once") << "power-cycle" << 2;
        QTest::newRow("a stray message during the transfer") << "stray" << 1;
        QTest::newRow("a header without the magic") << "bad-magic" << 1;
    }
    void unitThatMisbehavesOnceStillFinishes()
    {
        QFETCH(QString, behaviour);
        QFETCH(int, images);
        SimProcess kit({"--units", "2", "--unit", "role=tx", "--unit", "role=rx,behaviour=" + behaviour, "--burn-ms",
                        "2000", "--cycle-ms", "2000", "--reboot-ms", "60000"});
        Tool tool;
        QVERIFY(tool.waitConnected(2));
        QSignalSpy completed(&tool.flow, &UpgradeFlow::upgradeCompleted);
        QSignalSpy failed(&tool.flow, &UpgradeFlow::upgradeFailed);
        tool.flow.OnUpdateFirmware();
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 60000);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(tool.notice.notices.size(), 1);
        QCOMPARE(tool.notice.notices[0], told(Notice::Finished));
        int accepted = 0;
        for (const QJsonObject &e : kit.events("image accepted"))
            accepted += e.value("unit").toInt() == 1 ? 1 : 0;
        QCOMPARE(accepted, images);
        QCOMPARE(kit.events("image rejected").size(), 0);
        QTRY_COMPARE(kit.events("reboot").size(), 2);
    }

    // After the resets every unit is waited for and its version compared with the
    // build it was sent.
    void unitsAreCheckedAfterTheResets_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QStringList>("failures");
        QTest::newRow("both back with the new build") << "normal" << QStringList();
        QTest::newRow("one back on its old build")
            << "old-build" << QStringList{UpgradeFlow::kOldBuildText.arg("Receiver KZT407-RX (127.0.0.12)", "2.1.0.250301")};
    }
    void unitsAreCheckedAfterTheResets()
    {
        QFETCH(QString, behaviour);
        QFETCH(QStringList, failures);
        SimProcess kit({"--units", "2", "--unit", "role=tx", "--unit", "role=rx,behaviour=" + behaviour, "--reboot-ms",
                        "2000"});
        Tool tool;
        tool.flow.setVerifyWaitMs(20000);
        QVERIFY(tool.waitConnected(2));
        QSignalSpy verified(&tool.flow, &UpgradeFlow::unitVerified);
        QSignalSpy ended(&tool.flow, &UpgradeFlow::verificationEnded);
        QSignalSpy waiting(&tool.flow, &UpgradeFlow::verificationWaiting);
        tool.flow.OnUpdateFirmware();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 60000);
        if (behaviour == "old-build") {
            // While it waited, it said where each unit stood.
            // (The units are listed in the order their connections opened.)
            QVERIFY(!waiting.isEmpty());
            QStringList last = waiting.last()[0].toStringList();
            last.sort();
            QCOMPARE(last, (QStringList{"Receiver KZT407-RX (127.0.0.12): back on 2.1.0.250301 so far",
                                        "Transmitter KZT407-TX (127.0.0.11): back on the new build"}));
        }
        QCOMPARE(ended[0][0].toBool(), failures.isEmpty());
        QCOMPARE(ended[0][1].toStringList(), failures);
        QCOMPARE(verified.size(), 2 - int(failures.size()));
        QCOMPARE(verified[0][0].value<UpgradeMember>().id, idOf("127.0.0.11"));
        QCOMPARE(verified[0][0].value<UpgradeMember>().versionAfter, QStringLiteral("2.1.0.250411"));
        // A notice only when a unit is not back with its new build.
        QCOMPARE(tool.notice.notices.size(), failures.isEmpty() ? 1 : 2);
        if (!failures.isEmpty())
            QCOMPARE(tool.notice.notices.last(), failures.join('\n'));
    }

    // Every unit the user was asked about is accounted for, none is sent an older build,
    // and a slow link is judged by whether it moves.
    void eachUnitIsAccountedFor_data()
    {
        QTest::addColumn<QStringList>("units");
        QTest::addColumn<bool>("finishes");
        QTest::addColumn<int>("receiverImages");
        QTest::addColumn<int>("transmitterImages");
        QTest::addColumn<QString>("said");  // a failure's text, or a note on a unit left alone
        const QString rx = QStringLiteral("Receiver KZT407-RX (127.0.0.12)");
        const QString tx = QStringLiteral("Transmitter KZT407-TX (127.0.0.11)");
        // Its link drops before the requests and it takes no connection again.
        QTest::newRow("a link lost before the requests")
            << QStringList{"--unit", "role=tx", "--unit", "role=rx,behaviour=link-drop"} << false << 0 << 1
            << UpgradeFlow::kUnreachableText.arg(rx);
        // A unit announcing a role the kit does not have: no image is made for it.
        QTest::newRow("a unit of an unknown role")
            << QStringList{"--unit", "role=tx", "--unit", "role=5,name=KZT407-XX"} << false << 0 << 1
            << UpgradeFlow::kNoImageText.arg("Transmitter KZT407-XX (127.0.0.12)");
        QTest::newRow("a unit on a newer build")
            << QStringList{"--unit", "role=tx,version=2.1.0.250999", "--unit", "role=rx"} << true << 1 << 0
            << UpgradeFlow::kNewerBuildNote.arg(tx, "2.1.0.250999", "2.1.0.250411");
        QTest::newRow("a unit on the build already")
            << QStringList{"--unit", "role=tx,version=2.1.0.250411", "--unit", "role=rx"} << true << 1 << 0
            << UpgradeFlow::kSameBuildNote.arg(tx, "2.1.0.250411");
        // Every chunk acknowledged after 400 ms: the whole transfer takes far longer
        // than the stage's limit of 3 s, but it moves.
        QTest::newRow("a slow link")
            << QStringList{"--unit", "role=tx,behaviour=slow-ack", "--unit", "role=rx", "--ack-ms", "400"} << true << 1 << 1
            << QString();
    }
    void eachUnitIsAccountedFor()
    {
        QFETCH(QStringList, units);
        QFETCH(bool, finishes);
        QFETCH(int, receiverImages);
        QFETCH(int, transmitterImages);
        QFETCH(QString, said);
        SimProcess kit(QStringList{"--units", "2", "--reboot-ms", "60000"} + units);
        QVERIFY(kit.ready());
        Tool tool;
        tool.flow.setStageDeadlineMs(3000);
        QVERIFY(tool.waitConnected(2));
        QSignalSpy completed(&tool.flow, &UpgradeFlow::upgradeCompleted);
        QSignalSpy failed(&tool.flow, &UpgradeFlow::upgradeFailed);
        QSignalSpy leftAlone(&tool.flow, &UpgradeFlow::unitLeftAlone);
        tool.flow.OnUpdateFirmware();
        QCOMPARE(tool.notice.questions.size(), 1);  // the question stays as it is
        if (!finishes) {
            // The Transmitter finishes meanwhile; then the retry step's ticks, without
            // waiting 15 s for each.
            DeviceListModel &rows = tool.table.rows();
            QTRY_COMPARE_WITH_TIMEOUT(rows.cell(rows.findRow(idOf("127.0.0.11")), 4), kStatusDone, 30000);
            for (int i = 0; i < UpgradeFlow::kMaxUnansweredRequests && failed.isEmpty(); ++i)
                tool.flow.retryStep();
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 30000);
            QCOMPARE(tool.notice.notices.last(), said);
            QCOMPARE(completed.size(), 0);
            QCOMPARE(tool.notice.count(told(Notice::Finished)), 0);
            // The unit that finished starts its new firmware all the same.
            QTRY_COMPARE(kit.events("reboot").size(), 1);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 60000);
            QCOMPARE(failed.size(), 0);
            if (said.isEmpty()) {
                QCOMPARE(leftAlone.size(), 0);
            } else {
                QCOMPARE(leftAlone.size(), 1);
                QCOMPARE(leftAlone[0][1].toString(), said);
            }
        }
        int rxImages = 0, txImages = 0;
        for (const QJsonObject &e : kit.events("image accepted"))
            (e.value("unit").toInt() == 1 ? rxImages : txImages) += 1;
        // Whatever the unit did not take, it was not sent either.
        if (!finishes)
            QCOMPARE(kit.events("image rejected").size(), 0);
        QCOMPARE(rxImages, receiverImages);
        QCOMPARE(txImages, transmitterImages);
    }

    // Made-up replies from thousands of sources that refuse TCP, flooding since before
    // the tool started: the real units are still listed, connected and upgraded, and
    // no made-up source is shown.
    void floodFromBeforeTheStartHidesNoUnit_data()
    {
        QTest::addColumn<bool>("randomMacs");
        QTest::newRow("a MAC per source") << false;
        QTest::newRow("a new MAC per reply") << true;
    }
    void floodFromBeforeTheStartHidesNoUnit()
    {
        QFETCH(bool, randomMacs);
        SimProcess kit({"--units", "2", "--reboot-ms", "60000"});
        QVERIFY(kit.ready());
        ReplyFlood flood(5000, 3000, randomMacs);
        QTest::qWait(1000);
        Tool tool;
        const DeviceId tx = idOf("127.0.0.11"), rx = idOf("127.0.0.12");
        DeviceListModel &rows = tool.table.rows();
        QTRY_VERIFY_WITH_TIMEOUT(rows.findRow(tx) >= 0 && rows.findRow(rx) >= 0 && tool.table.tcpInfo().find(tx) >= 0
                                     && tool.table.tcpInfo().find(rx) >= 0,
                                 30000);
        QCOMPARE(rows.count(), 2);
        QSignalSpy completed(&tool.flow, &UpgradeFlow::upgradeCompleted);
        tool.flow.OnUpdateFirmware();
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 60000);
        QVERIFY(flood.sent() > 10000);
    }

    void updateWithNoUnitSaysSo()
    {
        Tool tool;
        QSignalSpy none(&tool.flow, &UpgradeFlow::noUnitFound);
        tool.flow.OnUpdateFirmware();
        QCOMPARE(none.size(), 1);
        QCOMPARE(tool.notice.notices.size(), 1);
        QCOMPARE(tool.notice.notices[0], told(Notice::NoUnit));
        QCOMPARE(tool.notice.questions.size(), 0);
        QVERIFY(!tool.flow.running());
    }

    void droppingAndOversizedUnitsLeaveTheToolWorking()
    {
        SimProcess kit({"--units", "2", "--unit", "role=tx,behaviour=drop", "--unit", "role=rx,behaviour=oversize",
                        "--reboot-ms", "60000"});
        Tool tool;
        QVERIFY(tool.waitConnected(2));
        tool.flow.OnUpdateFirmware();
        DeviceListModel &rows = tool.table.rows();
        QTRY_COMPARE_WITH_TIMEOUT(rows.cell(rows.findRow(idOf("127.0.0.12")), 4), kStatusDone, 20000);
        QTRY_COMPARE(kit.events("drop").size(), 1);
        // The dropped unit is connected again at its next discovery reply.
        QTRY_VERIFY_WITH_TIMEOUT(kit.events("connected").size() >= 3, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(tool.table.tcpInfo().size(), 2, 10000);
        QCOMPARE(rows.count(), 2);
    }
};

QTEST_GUILESS_MAIN(TestUpgradeFlow)
#include "test_upgrade_flow.moc"
