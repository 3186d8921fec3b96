// upgrade --all-kits, an installer's station: three simulated kits, each behind a
// network of its own (scripts/sim-wifi.py --kit, once per kit), their units reachable
// only while that network is joined. The computer starts on Home Office and must be on
// it again at the end. Runs on a private bus inside a private network namespace.
#include "support/program_run.h"
#include "support/sim_process.h"
#include "support/wifi_sim.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using qv::test::SimProcess;
using qv::test::WifiSim;

namespace {

const QString kUpgrades = QStringLiteral("--units 2 --reboot-ms 1000");
const QString kRefuses = QStringLiteral("--units 2 --reboot-ms 1000 --unit role=tx --unit role=rx,behaviour=reject");
const QString kUpToDate =
    QStringLiteral("--units 2 --unit role=tx,version=2.1.0.250411 --unit role=rx,version=2.1.0.250411");

// Three kits: JQZ-5A21 (signal 82), JQZ-3B90 (65) and JQZ-77C4 (47), with the units'
// arguments of each, in that order.
class Station {
public:
    explicit Station(const QStringList &unitArgs)
        : m_wifi(QStringList{"--kit", "JQZ-5A21", "--kit", "JQZ-3B90", "--kit", "JQZ-77C4", "--unit-sim",
                             QStringLiteral(QV_UNIT_SIM), "--events", m_dir.filePath("network.jsonl")}
                 + args(unitArgs))
    {
    }
    bool ready() const { return m_wifi.ready(); }
    // The network's changes in order ("active Home Office", "linkUp JQZ-5A21", ...).
    QStringList network() const
    {
        QStringList out;
        for (const QJsonObject &o : SimProcess::records(m_dir.filePath("network.jsonl")))
            out << o["event"].toString() + ' ' + o["ssid"].toString();
        return out;
    }
    // What the units of kit `index` (0, 1, 2) wrote of an event.
    QList<QJsonObject> unitEvents(int index, const QString &name) const
    {
        return SimProcess::events(m_dir.filePath(QStringLiteral("units%1.jsonl").arg(index)), name);
    }
    const QTemporaryDir &home() const { return m_dir; }
    // The network the computer ran last ("active Home Office"; "disconnected ..." when none).
    QString lastRun() const
    {
        const QStringList changes = network().filter(QRegularExpression("^(active|disconnected) "));
        return changes.isEmpty() ? QString() : changes.last();
    }

private:
    QStringList args(const QStringList &unitArgs)
    {
        QStringList out;
        for (int i = 0; i < unitArgs.size(); ++i)
            out << "--unit-sim-args" << unitArgs.at(i) << "--unit-log" << m_dir.filePath(QStringLiteral("units%1.jsonl").arg(i));
        return out;
    }
    QTemporaryDir m_dir;
    WifiSim m_wifi;
};

using Run = qv::test::ProgramRun;

Run cli(const QTemporaryDir &home, const QStringList &args)
{
    return qv::test::runProgram(QStringLiteral(QV_CLI), args, qv::test::freshHome(home), 240000);
}

QList<QJsonObject> events(const QString &out, const QString &name)
{
    QList<QJsonObject> found;
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o["event"].toString() == name)
            found << o;
    }
    return found;
}

// "ssid result" of each kit's line, in order.
QStringList kitResults(const QString &out)
{
    QStringList r;
    for (const QJsonObject &k : events(out, "kit"))
        r << k["ssid"].toString() + ' ' + k["result"].toString();
    return r;
}

} // namespace

class TestCliStation : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!WifiSim::onPrivateBus())
            QSKIP("needs a private bus (private-bus.sh) standing in for the system bus");
    }

    // Every kit in reach, strongest first, each upgraded and verified on its own
    // network; Home Office again at the end.
    void threeKitsOneAfterAnother()
    {
        Station station({kUpgrades, kUpgrades, kUpgrades});
        QVERIFY(station.ready());
        const Run r = cli(station.home(), {"upgrade", "--all-kits", "--yes", "--json", "--wait-seconds", "30"});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QCOMPARE(kitResults(r.out), (QStringList{"JQZ-5A21 finished", "JQZ-3B90 finished", "JQZ-77C4 finished"}));
        for (int kit = 0; kit < 3; ++kit) {
            QCOMPARE(station.unitEvents(kit, "image accepted").size(), 2);
            QCOMPARE(station.unitEvents(kit, "reboot").size(), 2);
        }
        const QJsonObject summary = events(r.out, "summary").value(0);
        QCOMPARE(summary["result"].toString(), QStringLiteral("finished"));
        QCOMPARE(summary["kits"].toArray().size(), 3);
        QCOMPARE(summary["networkBefore"].toString(), QStringLiteral("Home Office"));
        QCOMPARE(summary["networkRestored"].toBool(), true);
        // Each kit's units are its own: six different MAC addresses were verified.
        QSet<QString> macs;
        for (const QJsonValue &k : summary["kits"].toArray())
            for (const QJsonValue &u : k["units"].toArray())
                macs << u["mac"].toString();
        QCOMPARE(macs.size(), 6);
        QCOMPARE(events(r.out, "verified").size(), 6);
        const QStringList network = station.network();
        QTRY_COMPARE_WITH_TIMEOUT(station.lastRun(), QStringLiteral("active Home Office"), 5000);
        QVERIFY(network.indexOf("linkUp JQZ-5A21") < network.indexOf("linkUp JQZ-3B90"));
        QVERIFY(network.indexOf("linkUp JQZ-3B90") < network.indexOf("linkUp JQZ-77C4"));
    }

    // A kit that fails is recorded and the others are done; a kit already up to date is
    // skipped and recorded as such; the run ends with an exit code of its own. As text:
    // a table per kit as it ends, then the summary table.
    void failingAndUpToDateKits()
    {
        Station station({kUpgrades, kRefuses, kUpToDate});
        QVERIFY(station.ready());
        const Run r = cli(station.home(), {"upgrade", "--all-kits", "--yes", "--wait-seconds", "30"});
        if (!r.out.contains("Kit JQZ-77C4"))
            qWarning("%s\n%s", qPrintable(r.out.right(1500)), qPrintable(r.err.right(2500)));
        QVERIFY2(r.code == 9, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains("Kit JQZ-5A21: upgraded in ") && r.out.contains("Kit JQZ-3B90: FAILED (failed) in ")
                     && r.out.contains("Kit JQZ-77C4: up to date, skipped in "),
                 qPrintable(r.out));
        const QStringList lines = r.out.split('\n');
        const int head = int(lines.indexOf(QRegularExpression("^Kit network +Result +Time +Units$")));
        QVERIFY2(head > 0 && lines.size() > head + 3, qPrintable(r.out));
        QVERIFY(lines.at(head + 1).startsWith("JQZ-5A21") && lines.at(head + 1).contains("upgraded"));
        QVERIFY(lines.at(head + 2).startsWith("JQZ-3B90") && lines.at(head + 2).contains("FAILED"));
        QVERIFY(lines.at(head + 3).startsWith("JQZ-77C4") && lines.at(head + 3).contains("skipped"));
        QCOMPARE(station.unitEvents(2, "image accepted").size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(station.lastRun(), QStringLiteral("active Home Office"), 5000);

        // The history holds a run per kit, with its network, the failure and the skip.
        const Run history = cli(station.home(), {"history", "--json"});
        QCOMPARE(history.code, 0);
        QMap<QString, QString> runs;  // kit network -> result
        QMap<QString, QStringList> unitResults;
        for (const QJsonValue &run : QJsonDocument::fromJson(history.out.toUtf8())["runs"].toArray()) {
            const QString kit = run["start"]["kitNetwork"].toString();
            runs.insert(kit, run["result"].toString());
            for (const QJsonValue &u : run["units"].toArray())
                unitResults[kit] << u["result"].toString();
        }
        QCOMPARE(runs.value("JQZ-5A21"), QStringLiteral("finished"));
        QCOMPARE(runs.value("JQZ-3B90"), QStringLiteral("failed"));
        QCOMPARE(runs.value("JQZ-77C4"), QStringLiteral("upToDate"));
        QVERIFY2(unitResults.value("JQZ-3B90").contains("failed"), qPrintable(history.out));
        QCOMPARE(unitResults.value("JQZ-77C4"), (QStringList{"left alone", "left alone"}));
    }

    // --max-failures 1 stops after the first failed kit; --kits leaves the others out.
    void maxFailuresAndKitsNamed()
    {
        Station station({kRefuses, kUpgrades, kUpgrades});
        QVERIFY(station.ready());
        const Run r = cli(station.home(), {"upgrade", "--all-kits", "--kits", "JQZ-5A21,JQZ-77C4", "--max-failures", "1",
                                           "--yes", "--json"});
        QVERIFY2(r.code == 9, qPrintable(r.out + r.err));
        QCOMPARE(kitResults(r.out), QStringList{"JQZ-5A21 failed"});
        QCOMPARE(events(r.out, "summary").value(0)["result"].toString(), QStringLiteral("maxFailures"));
        QVERIFY2(r.err.contains("--max-failures 1"), qPrintable(r.err));
        const QStringList network = station.network();
        QVERIFY(!network.contains("active JQZ-3B90") && !network.contains("active JQZ-77C4"));
        QTRY_COMPARE_WITH_TIMEOUT(station.lastRun(), QStringLiteral("active Home Office"), 5000);
    }
};

QTEST_GUILESS_MAIN(TestCliStation)
#include "test_cli_station.moc"
