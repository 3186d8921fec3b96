// quorvane-cli upgrade and the computer's power, against the simulated kit and
// python3-dbusmock's logind and upower templates on a private bus: the battery table
// (exit 7 with a hint, --allow-battery, mains, enough charge, no UPower), the logind
// inhibitor held until the units are back, and the upgrade going on without logind.
#include "core/protocol/juvc_wire.h"
#include "support/dbus_mock.h"
#include "support/sim_process.h"
#include "support/wifi_sim.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <csignal>

using qv::test::DbusMock;
using qv::test::logindInhibitors;
using qv::test::SimProcess;

namespace {

const QString kOurs =
    QStringLiteral("sleep:shutdown:idle:handle-lid-switch|Quorvane|Upgrading the kit's firmware|block");

// `quorvane-cli upgrade --json ...` with fresh folders, read event by event.
class Upgrade {
public:
    Upgrade(const QTemporaryDir &home, const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &folder : {QStringLiteral("data"), QStringLiteral("config"), QStringLiteral("state")})
            env.insert(QStringLiteral("XDG_%1_HOME").arg(folder.toUpper()), home.path() + QLatin1Char('/') + folder);
        m_proc.setProcessEnvironment(env);
        m_proc.start(QStringLiteral(QV_CLI), QStringList{QStringLiteral("upgrade"), QStringLiteral("--json")} + args);
        m_proc.waitForStarted();
        m_proc.closeWriteChannel();  // the question, unless --yes, is answered no
    }
    ~Upgrade()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished();
        }
    }
    // Waits (bounded) for an event of that name; false when the output ends first.
    bool waitFor(const QString &event, int timeoutMs = 60000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            while (m_proc.canReadLine()) {
                const QJsonObject o = QJsonDocument::fromJson(m_proc.readLine()).object();
                events << o;
                if (o[QStringLiteral("event")].toString() == event)
                    return true;
            }
            if (m_proc.state() == QProcess::NotRunning || t.elapsed() >= timeoutMs)
                return false;
            m_proc.waitForReadyRead(200);
        }
    }
    // Waits (bounded) until standard error holds `text`.
    bool waitForError(const QString &text)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000 && m_proc.state() == QProcess::Running) {
            err += QString::fromUtf8(m_proc.readAllStandardError());
            if (err.contains(text))
                return true;
            m_proc.waitForReadyRead(200);
        }
        return false;
    }
    // The exit code once ended (-1 when still running after the bound).
    int finish()
    {
        if (!m_proc.waitForFinished(120000))
            return -1;
        waitFor(QString(), 0);  // the lines still unread
        err += QString::fromUtf8(m_proc.readAllStandardError());
        return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -2;
    }
    QJsonObject event(const QString &name) const
    {
        for (const QJsonObject &o : events)
            if (o[QStringLiteral("event")].toString() == name)
                return o;
        return {};
    }
    void signal(int sig) { ::kill(pid_t(m_proc.processId()), sig); }

    QList<QJsonObject> events;
    QString err;

private:
    QProcess m_proc;
};

} // namespace

class TestCliPower : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!qv::test::WifiSim::onPrivateBus())
            QSKIP("needs a private bus standing in for the system bus (private-bus.sh)");
    }

    // Before the question: on a discharging battery below 30 % the upgrade is refused
    // with exit 7 and a hint, and nothing reaches the units; --allow-battery, mains
    // power, enough charge or no UPower go on to the question (answered no here: exit 5).
    void batteryTable_data()
    {
        QTest::addColumn<bool>("upower");
        QTest::addColumn<bool>("onBattery");
        QTest::addColumn<double>("percent");
        QTest::addColumn<bool>("allowBattery");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("no UPower") << false << false << 0.0 << false << 5;
        QTest::newRow("on mains at 18 %") << true << false << 18.0 << false << 5;
        QTest::newRow("on battery at 80 %") << true << true << 80.0 << false << 5;
        QTest::newRow("on battery at 18 %") << true << true << 18.0 << false << 7;
        QTest::newRow("on battery at 18 %, --allow-battery") << true << true << 18.0 << true << 5;
    }
    void batteryTable()
    {
        QFETCH(bool, upower);
        QFETCH(bool, onBattery);
        QFETCH(double, percent);
        QFETCH(bool, allowBattery);
        QFETCH(int, exitCode);
        std::unique_ptr<DbusMock> power;
        if (upower) {
            power = std::make_unique<DbusMock>(QStringLiteral("upower"), QStringLiteral("org.freedesktop.UPower"),
                                               onBattery ? QStringLiteral("{\"OnBattery\": true}") : QString());
            QVERIFY(power->ready());
            const QDBusMessage set = power->call(
                QStringLiteral("/org/freedesktop/UPower"), QStringLiteral("org.freedesktop.DBus.Mock"),
                QStringLiteral("SetupDisplayDevice"),
                {2u, onBattery ? 2u : 1u, percent, percent, 100.0, 0.0, qint64(3600), qint64(0), true, QString(), 1u});
            QVERIFY2(set.type() == QDBusMessage::ReplyMessage, qPrintable(set.errorMessage()));
        }
        SimProcess kit({"--units", "2"});
        QVERIFY(kit.ready());
        QTemporaryDir home;
        Upgrade run(home, allowBattery ? QStringList{QStringLiteral("--allow-battery")} : QStringList());
        QCOMPARE(run.finish(), exitCode);

        const QJsonObject low = run.event(QStringLiteral("lowBattery"));
        QCOMPARE(run.event(QStringLiteral("question")).isEmpty(), exitCode == 7);
        QCOMPARE(run.event(QStringLiteral("summary"))[QStringLiteral("exitCode")].toInt(), exitCode);
        if (onBattery && percent < 30) {
            QCOMPARE(low[QStringLiteral("percent")].toInt(), 18);
            QCOMPARE(low[QStringLiteral("allowed")].toBool(), allowBattery);
        } else {
            QVERIFY(low.isEmpty());
        }
        if (exitCode == 7) {
            QCOMPARE(run.event(QStringLiteral("summary"))[QStringLiteral("result")].toString(), QStringLiteral("lowBattery"));
            QVERIFY2(run.err.contains(QStringLiteral("battery, at 18 %")), qPrintable(run.err));
            QVERIFY2(run.err.contains(QStringLiteral("Plug in the charger, or use --allow-battery")), qPrintable(run.err));
        }
        QCOMPARE(kit.received(juvc::JUVC_TYPE_FW_UPDATE).size(), 0);
    }

    // Held from the answer through the burn and the wait after the resets, gone once
    // the command ends; the same when SIGTERM stops it in the middle of the burn.
    void inhibitorHeldUntilTheUnitsAreBack()
    {
        DbusMock logind(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"));
        QVERIFY(logind.ready());
        {
            SimProcess kit({"--units", "2", "--burn-ms", "2000", "--reboot-ms", "4000"});
            QVERIFY(kit.ready());
            QTemporaryDir home;
            Upgrade run(home, {QStringLiteral("--yes")});
            QVERIFY(run.waitFor(QStringLiteral("progress")));
            QTRY_COMPARE_WITH_TIMEOUT(logindInhibitors(logind), QStringList{kOurs}, 10000);
            QVERIFY(run.waitFor(QStringLiteral("resetsSent")));
            QCOMPARE(logindInhibitors(logind), QStringList{kOurs});
            QCOMPARE(run.finish(), 0);
            QTRY_COMPARE_WITH_TIMEOUT(logindInhibitors(logind), QStringList(), 10000);
        }
        SimProcess kit({"--units", "2", "--burn-ms", "30000"});
        QVERIFY(kit.ready());
        QTemporaryDir home;
        Upgrade run(home, {QStringLiteral("--yes")});
        QVERIFY(run.waitFor(QStringLiteral("progress")));
        QTRY_COMPARE_WITH_TIMEOUT(logindInhibitors(logind), QStringList{kOurs}, 10000);
        run.signal(SIGTERM);  // only a warning while images go out
        QVERIFY(run.waitForError(QStringLiteral("press Ctrl-C again")));
        QCOMPARE(logindInhibitors(logind), QStringList{kOurs});
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), 130);
        QTRY_COMPARE_WITH_TIMEOUT(logindInhibitors(logind), QStringList(), 10000);
    }

    // --notify: the end as a desktop notification (python3-dbusmock's notification_daemon)
    // naming each unit on a line, critical when a unit refused its image; without a
    // notification service the command ends as it would.
    void notifyAtTheEnd_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<int>("urgency");
        QTest::newRow("upgraded") << "normal" << 0 << "The kit is upgraded" << 1;
        QTest::newRow("refused") << "reject" << 1 << "The upgrade did not finish" << 2;
    }
    void notifyAtTheEnd()
    {
        QFETCH(QString, behaviour);
        QFETCH(int, exitCode);
        QFETCH(QString, summary);
        QFETCH(int, urgency);
        DbusMock daemon(QStringLiteral("notification_daemon"), QStringLiteral("org.freedesktop.Notifications"));
        QVERIFY(daemon.ready());
        SimProcess kit({"--units", "2", "--reboot-ms", "1500", "--unit", "role=tx", "--unit",
                        "role=rx,behaviour=" + behaviour});
        QVERIFY(kit.ready());
        QTemporaryDir home;
        Upgrade run(home, {QStringLiteral("--yes"), QStringLiteral("--notify")});
        QCOMPARE(run.finish(), exitCode);
        const QDBusMessage calls = daemon.call(QStringLiteral("/org/freedesktop/Notifications"),
                                               QStringLiteral("org.freedesktop.DBus.Mock"),
                                               QStringLiteral("GetMethodCalls"), {QStringLiteral("Notify")});
        QCOMPARE(calls.type(), QDBusMessage::ReplyMessage);
        const QDBusArgument list = calls.arguments().constFirst().value<QDBusArgument>();
        QList<QVariantList> notifies;
        list.beginArray();
        while (!list.atEnd()) {
            qulonglong when = 0;
            QVariantList args;
            list.beginStructure();
            list >> when;
            list.beginArray();
            while (!list.atEnd()) {
                QDBusVariant v;
                list >> v;
                args << v.variant();
            }
            list.endArray();
            list.endStructure();
            notifies << args;
        }
        list.endArray();
        QCOMPARE(notifies.size(), 1);
        const QVariantList n = notifies.first();
        QCOMPARE(n.value(0).toString(), QStringLiteral("Quorvane"));
        QCOMPARE(n.value(3).toString(), summary);
        const QStringList lines = n.value(4).toString().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.filter(QStringLiteral("KZT407")).size() == 2, qPrintable(lines.join(" | ")));
        const QVariantMap hints = qdbus_cast<QVariantMap>(n.value(6));
        QCOMPARE(hints.value(QStringLiteral("urgency")).toInt(), urgency);
        QCOMPARE(hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.quorvane.quorvane"));
    }

    // No logind on the bus: the upgrade goes on, and the support log says so once.
    void withoutLogindTheUpgradeGoesOn()
    {
        SimProcess kit({"--units", "2", "--reboot-ms", "1500"});
        QVERIFY(kit.ready());
        QTemporaryDir home;
        Upgrade run(home, {QStringLiteral("--yes")});
        QCOMPARE(run.finish(), 0);
        QFile log(home.path() + QStringLiteral("/state/quorvane/quorvane-cli.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QCOMPARE(text.count(QStringLiteral("No logind inhibitor")), 1);
        // Nor a notification service: --notify only says so in the log.
        Upgrade notified(home, {QStringLiteral("--yes"), QStringLiteral("--notify")});
        QCOMPARE(notified.finish(), 3);
        QFile again(log.fileName());
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(again.readAll()).count(QStringLiteral("No desktop notification")), 1);
    }
};

QTEST_GUILESS_MAIN(TestCliPower)
#include "test_cli_power.moc"
