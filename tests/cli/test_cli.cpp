// quorvane-cli as a user runs it: its command line, its JSON documents and its
// support log, against the simulated kit.
#include "support/program_run.h"
#include "support/reply_flood.h"
#include "support/sim_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using qv::test::SimProcess;
using qv::test::ReplyFlood;

namespace {

using Run = qv::test::ProgramRun;
using qv::test::freshHome;

Run cli(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
        int timeoutMs = 60000)
{
    return qv::test::runProgram(QStringLiteral(QV_CLI), args, env, timeoutMs);
}

QJsonObject parseDocument(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qWarning("not one JSON object: %s\n%s", qPrintable(error.errorString()), qPrintable(text));
    return doc.object();
}

// A running `quorvane-cli upgrade --json`, read line by line as it goes.
class LiveUpgrade {
public:
    LiveUpgrade(const QStringList &args, const QProcessEnvironment &env)
    {
        m_proc.setProcessEnvironment(env);
        m_proc.start(QStringLiteral(QV_CLI), args);
        m_proc.waitForStarted();
    }
    ~LiveUpgrade()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished();
        }
    }
    // Waits (bounded) for an event line for which `match` is true; false at the end
    // of the output or when the bound passes.
    bool waitFor(const std::function<bool(const QJsonObject &)> &match, int timeoutMs = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            while (m_proc.canReadLine()) {
                const QByteArray line = m_proc.readLine();
                m_lines << QString::fromUtf8(line).trimmed();
                if (match(QJsonDocument::fromJson(line).object()))
                    return true;
            }
            if (m_proc.state() == QProcess::NotRunning)
                return false;
            m_proc.waitForReadyRead(200);
        }
        return false;
    }
    bool waitForEvent(const QString &event, int timeoutMs = 60000)
    {
        return waitFor([&](const QJsonObject &o) { return o["event"].toString() == event; }, timeoutMs);
    }
    void signal(int sig) { ::kill(pid_t(m_proc.processId()), sig); }
    // Waits for the end; the exit code, -2 for a crash or a signal, -1 when still running.
    int finish(int timeoutMs = 60000)
    {
        if (!m_proc.waitForFinished(timeoutMs))
            return -1;
        waitFor([](const QJsonObject &) { return false; }, 0);
        for (const QByteArray &line : m_proc.readAllStandardOutput().split('\n'))
            if (!line.trimmed().isEmpty())
                m_lines << QString::fromUtf8(line).trimmed();
        return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -2;
    }
    QStringList lines() const { return m_lines; }
    QString err() { return m_err += QString::fromUtf8(m_proc.readAllStandardError()); }
    QProcess &process() { return m_proc; }

private:
    QProcess m_proc;
    QStringList m_lines;
    QString m_err;
};

QString readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT
private slots:
    // --help names every command, every option of each, every exit code and the log,
    // with the descriptions in one column.
    void helpListsEverything()
    {
        const Run r = cli({"--help"});
        QCOMPARE(r.code, 0);
        const QList<QPair<QString, QStringList>> commands = {
            {"discover", {"--seconds N", "--count N", "--json"}},
            {"package", {"--json"}},
            {"upgrade", {"--yes", "--online", "--no-wait", "--wait-seconds N", "--discover-seconds N", "--timeout S",
                         "--allow-battery", "--notify", "--all-kits", "--kits SSID,...", "--max-failures N",
                         "--wait-for-kits S", "--json"}},
            {"check-update", {"--json"}},
            {"download", {"--json"}},
            {"wifi-scan", {"--json"}},
            {"wifi-connect NAME", {"--wait-seconds N", "--json"}},
            {"history", {"--csv", "--unit MAC", "--json"}},
            {"support-bundle [FILE]", {"--json"}},
        };
        const QStringList lines = r.out.split('\n');
        int descriptionColumn = -1;
        for (const auto &[command, options] : commands) {
            int at = int(lines.indexOf(QRegularExpression("^  " + QRegularExpression::escape(command) + " +\\S.*")));
            QVERIFY2(at >= 0, qPrintable(command + "\n" + r.out));
            const int column = int(QRegularExpression("^  \\S+( \\S+)? +").match(lines[at]).capturedLength());
            if (descriptionColumn < 0)
                descriptionColumn = column;
            QCOMPARE(column, descriptionColumn);
            // The command's options follow it, each with its description in the same column.
            for (const QString &option : options) {
                ++at;
                QVERIFY2(lines.value(at).startsWith("      " + option + "  "), qPrintable(lines.value(at)));
                QVERIFY(lines[at].size() > descriptionColumn && lines[at][descriptionColumn - 1] == ' '
                        && lines[at][descriptionColumn] != ' ');
            }
        }
        for (const char *common : {"-v, --verbose", "-q, --quiet", "-h, --help", "--version"})
            QVERIFY2(r.out.contains(QRegularExpression("\\n  " + QRegularExpression::escape(common) + " +\\S")), common);
        for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 130})
            QVERIFY2(r.out.contains(QRegularExpression(QStringLiteral("\\n  %1 +\\S").arg(code))), qPrintable(r.out));
        QVERIFY(r.out.contains(QRegularExpression("\\n  2 +usage")));
        QVERIFY(r.out.contains(QRegularExpression("\\n  8 +in use")));
        QVERIFY(r.out.contains("/quorvane/quorvane-cli.log"));

        const Run one = cli({"upgrade", "--help"});
        QCOMPARE(one.code, 0);
        QVERIFY(one.out.contains("--discover-seconds N") && !one.out.contains("wifi-scan"));
        // "help COMMAND" is the same text; each command lists only the exit codes it can return.
        QCOMPARE(cli({"help", "upgrade"}).out, one.out);
        for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 130})
            QVERIFY2(one.out.contains(QRegularExpression(QStringLiteral("\\n  %1 +\\S").arg(code))), qPrintable(one.out));
        const Run discover = cli({"help", "discover"});
        QCOMPARE(discover.code, 0);
        for (int code : {0, 1, 2, 8})
            QVERIFY(discover.out.contains(QRegularExpression(QStringLiteral("\\n  %1 +\\S").arg(code))));
        for (int code : {3, 4, 5, 6, 7, 9, 130})
            QVERIFY2(!discover.out.contains(QRegularExpression(QStringLiteral("\\n  %1 +\\S").arg(code))), qPrintable(discover.out));
        QCOMPARE(cli({"--version"}).out, QStringLiteral("quorvane-cli " QUORVANE_VERSION "\n"));
    }

    // Wrong command lines end with exit code 2, a reason and a hint, and do nothing.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no command") << QStringList{} << "no command";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command 'frobnicate'";
        QTest::newRow("unknown option alone") << QStringList{"--bogus"} << "bogus";
        QTest::newRow("unknown option") << QStringList{"discover", "--bogus"} << "bogus";
        QTest::newRow("another command's option") << QStringList{"package", "--yes"} << "yes";
        QTest::newRow("value option of another command") << QStringList{"discover", "--timeout", "3"} << "timeout";
        QTest::newRow("bad value before the command") << QStringList{"--seconds", "ten", "discover"} << "--seconds";
        QTest::newRow("not a number") << QStringList{"discover", "--seconds", "ten"} << "--seconds";
        QTest::newRow("negative") << QStringList{"discover", "--seconds", "-1"} << "--seconds";
        QTest::newRow("missing value") << QStringList{"discover", "--seconds"} << "seconds";
        QTest::newRow("count zero") << QStringList{"discover", "--count", "0"} << "--count";
        QTest::newRow("discover wait zero") << QStringList{"upgrade", "--discover-seconds", "0"} << "--discover-seconds";
        QTest::newRow("extra argument") << QStringList{"package", "now"} << "extra argument 'now'";
        QTest::newRow("extra after NAME") << QStringList{"wifi-connect", "JQZ-1", "JQZ-2"} << "extra argument 'JQZ-2'";
        QTest::newRow("missing NAME") << QStringList{"wifi-connect"} << "NAME";
        QTest::newRow("help of no command") << QStringList{"help", "frobnicate"} << "unknown command 'frobnicate'";
        QTest::newRow("bad wait for a network") << QStringList{"wifi-connect", "JQZ-1", "--wait-seconds", "0"}
                                                << "--wait-seconds";
        QTest::newRow("misspelt option") << QStringList{"wifi-scan", "--jsn"} << "unknown option '--jsn'";
        QTest::newRow("short option") << QStringList{"-x", "discover"} << "unknown option '-x'";
        QTest::newRow("value missing") << QStringList{"discover", "--count"} << "option '--count' needs a value";
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        const Run r = cli(args);
        QCOMPARE(r.code, 2);
        // One wording, in the shell's style: "quorvane-cli: " and a lower-case reason
        // without a full stop, then the help to read.
        const QStringList lines = r.err.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).startsWith("quorvane-cli: ") && lines.at(0).contains(reason), qPrintable(r.err));
        QVERIFY2(lines.at(0).at(14).isLower() || lines.at(0).at(14) == '-', qPrintable(lines.at(0)));
        QVERIFY2(!lines.at(0).endsWith('.'), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).startsWith("Try 'quorvane-cli"), qPrintable(r.err));
        QCOMPARE(r.out, QString());
    }

    void discoverListsTheKit()
    {
        SimProcess kit({"--units", "2"});
        QVERIFY(kit.ready());
        const Run r = cli({"discover", "--seconds", "3"});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split('\n');
        // The last table printed: the headings, then one line per unit.
        const int head = int(lines.lastIndexOf(QRegularExpression("^Device Type +Device Name +Firmware Version +MAC Address +Status.*")));
        QVERIFY2(head >= 0, qPrintable(r.out));
        QVERIFY(lines.value(head + 1).startsWith("Transmitter  KZT407-TX    2.1.0.250301      02:7B:3D:10:00:01"));
        QVERIFY(lines.value(head + 2).startsWith("Receiver     KZT407-RX    2.1.0.250301      02:7B:3D:10:00:02"));
        // One table, at the end; each unit as it was heard is news on stderr.
        QCOMPARE(r.out.count("Device Type"), 1);
        QVERIFY2(r.err.contains("Found Transmitter KZT407-TX (127.0.0.11)"), qPrintable(r.err));
        QCOMPARE(r.err.count("Found Receiver"), 1);

        // --count ends the search once that many units are listed (long before
        // --seconds), and --json gives them as one document.
        const Run counted = cli({"discover", "--count", "2", "--seconds", "3600", "--json"});
        QCOMPARE(counted.code, 0);
        const QJsonArray units = parseDocument(counted.out).value("units").toArray();
        QCOMPARE(units.size(), 2);
        QCOMPARE(units[0]["type"].toString(), QStringLiteral("Transmitter"));
        QCOMPARE(units[0]["mac"].toString(), QStringLiteral("02:7B:3D:10:00:01"));
        QCOMPARE(units[0]["version"].toString(), QStringLiteral("2.1.0.250301"));
        QCOMPARE(units[1]["name"].toString(), QStringLiteral("KZT407-RX"));
        QCOMPARE(units[1]["address"].toString(), QStringLiteral("127.0.0.12"));
        QCOMPARE(parseDocument(counted.out)["version"].toInt(), 2);

        // Options may stand before the command. Fewer units than --count is a failure:
        // the table of those found on stdout, what is missing on stderr.
        const Run fewer = cli({"--seconds", "3", "discover", "--count", "3"});
        QCOMPARE(fewer.code, 1);
        QVERIFY2(fewer.out.contains("KZT407-RX"), qPrintable(fewer.out));
        QVERIFY2(fewer.err.contains("2 of 3 units found in 3 s"), qPrintable(fewer.err));

        // -q: the result only, one table and nothing on stderr.
        const Run quiet = cli({"-q", "discover", "--seconds", "3"});
        QCOMPARE(quiet.code, 0);
        QCOMPARE(quiet.out.count("Device Type"), 1);
        QVERIFY(quiet.out.contains("KZT407-TX"));
        QCOMPARE(quiet.err, QString());
    }

    // Nobody answers: discover and upgrade say so and end with exit code 1.
    void noUnitInReach()
    {
        const Run text = cli({"discover", "--seconds", "1"});
        QCOMPARE(text.code, 1);
        QVERIFY2(text.err.contains("no unit found in 1 s"), qPrintable(text.err));
        // What to check: the kit's Wi-Fi, and the port the units answer on.
        QVERIFY2(text.err.contains("joined the kit's Wi-Fi") && text.err.contains("UDP port 55550"), qPrintable(text.err));
        QVERIFY2(!text.out.contains("no unit found", Qt::CaseInsensitive), qPrintable(text.out));
        const Run json = cli({"discover", "--seconds", "1", "--json"});
        QCOMPARE(json.code, 1);
        QCOMPARE(parseDocument(json.out).value("units").toArray().size(), 0);

        const Run upgrade = cli({"upgrade", "--yes", "--discover-seconds", "1"});
        QCOMPARE(upgrade.code, 1);
        QVERIFY2(upgrade.err.contains("no unit found") && upgrade.err.contains("UDP port 55550"), qPrintable(upgrade.err));
        QCOMPARE(cli({"-q", "discover", "--seconds", "1"}).err, QStringLiteral("quorvane-cli discover: no unit found in 1 s\n"));
        const Run upgradeJson = cli({"upgrade", "--yes", "--discover-seconds", "1", "--json"});
        QCOMPARE(upgradeJson.code, 1);
        const QStringList events = upgradeJson.out.trimmed().split('\n');
        const QJsonObject summary = parseDocument(events.last());
        QCOMPARE(summary["event"].toString(), QStringLiteral("summary"));
        QCOMPARE(summary["result"].toString(), QStringLiteral("noUnitFound"));
        QCOMPARE(summary["exitCode"].toInt(), 1);
    }

    // A fresh working folder holds no package images: the built-in ones are used,
    // which is no failure.
    void packageOnAFreshFolder()
    {
        QTemporaryDir home;
        const QProcessEnvironment env = freshHome(home);
        const Run text = cli({"package"}, env);
        QCOMPARE(text.code, 0);
        QVERIFY2(text.out.contains("Check:                no image files in the working folder, the built-in images are used"),
                 qPrintable(text.out));
        QVERIFY(!text.out.contains("failed"));

        const Run json = cli({"package", "--json"}, env);
        QCOMPARE(json.code, 0);
        const QJsonObject doc = parseDocument(json.out);
        QCOMPARE(doc["check"].toString(), QStringLiteral("noImages"));
        QCOMPARE(doc["usesBuiltInImages"].toBool(), true);
        QCOMPARE(doc["workFolder"].toString(), home.path() + "/data/QXR05/");
        QCOMPARE(doc["rxFileName"].toString(), QStringLiteral("QXR05R-2.1.0.250411.bin"));
        QCOMPARE(doc["builtInImages"]["tx"].toString(), QStringLiteral("KZT407:TX:2.1.0.250411"));
        QCOMPARE(doc["rxVersion"].toString(), QStringLiteral("2.1.0.250411"));
        QCOMPARE(doc["txVersion"].toString(), QStringLiteral("2.1.0.250411"));
        QCOMPARE(doc["version"].toInt(), 2);

        // A damaged image file in the folder is a failed check.
        QFile bad(home.path() + "/data/QXR05/QXR05R-2.1.0.250411.bin");
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write(QByteArray(4096, 'x'));
        bad.close();
        QCOMPARE(parseDocument(cli({"package", "--json"}, env).out)["check"].toString(), QStringLiteral("failed"));
    }

    // The whole upgrade as JSON lines: every line one document, the question answered,
    // the transfer's progress, the resets, the units back, a summary last; and nothing
    // that only makes sense in a window. The same under a flood of made-up replies from
    // before the start: only the kit's two units are listed and upgraded.
    void upgradeAsJsonLines_data()
    {
        QTest::addColumn<bool>("flooded");
        QTest::newRow("quiet network") << false;
        QTest::newRow("flood from before the start") << true;
    }
    void upgradeAsJsonLines()
    {
        QFETCH(bool, flooded);
        std::unique_ptr<ReplyFlood> flood;
        if (flooded) {
            flood = std::make_unique<ReplyFlood>(5000, 3000, true);
            QTest::qWait(1000);
        }
        SimProcess kit({"--units", "2", "--reboot-ms", "1000"});
        QVERIFY(kit.ready());
        QTemporaryDir home;
        const Run r = cli({"upgrade", "--yes", "--json", "--timeout", "120"}, freshHome(home), 150000);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QStringList kinds;
        QHash<QString, int> lastPercent;
        QJsonObject last;
        for (const QString &line : r.out.trimmed().split('\n')) {
            last = parseDocument(line);
            QVERIFY2(!last.isEmpty(), qPrintable(line));
            const QString kind = last["event"].toString();
            QCOMPARE(last["version"].toInt(), 2);
            // A burn's percentage is a number beside the status text, wherever a status is.
            QJsonArray statuses = last["units"].toArray();
            if (kind == "status")
                statuses.append(last);
            for (const QJsonValue &s : statuses) {
                const QString status = s["status"].toString();
                QCOMPARE(s.toObject().contains("percent"), status.endsWith('%'));
                if (status.endsWith('%'))
                    QCOMPARE(status, QStringLiteral("%1 %").arg(s["percent"].toInt()));
            }
            if (kinds.isEmpty() || kinds.last() != kind)
                kinds << kind;
            if (kind == "progress") {
                const QString unit = last["address"].toString();
                QVERIFY(last["percent"].toInt() >= lastPercent.value(unit, 0));
                lastPercent[unit] = last["percent"].toInt();
            }
        }
        QCOMPARE(lastPercent.value("127.0.0.11"), 100);
        QCOMPARE(lastPercent.value("127.0.0.12"), 100);
        for (const char *kind : {"searching", "units", "question", "progress", "status", "resetsSent", "back", "summary"})
            QVERIFY2(kinds.contains(kind), qPrintable(kinds.join(' ')));
        QVERIFY(kinds.indexOf("question") < kinds.indexOf("progress"));
        QCOMPARE(kinds.last(), QStringLiteral("summary"));
        QCOMPARE(last["result"].toString(), QStringLiteral("finished"));
        QCOMPARE(last["units"].toArray().size(), 2);
        QVERIFY(!r.out.contains("click", Qt::CaseInsensitive));
        QVERIFY(!flooded || flood->sent() > 10000);
    }

    // A unit back on its old build after the resets: the upgrade did not take, and the
    // exit code says so, naming the unit and the build it runs.
    void upgradeThatDidNotTake()
    {
        SimProcess kit({"--units", "2", "--unit", "role=tx", "--unit", "role=rx,behaviour=old-build", "--reboot-ms",
                        "1000"});
        QVERIFY(kit.ready());
        QTemporaryDir home;
        const Run r = cli({"upgrade", "--yes", "--json", "--wait-seconds", "12"}, freshHome(home), 150000);
        QVERIFY2(r.code == 6, qPrintable(r.out + r.err));
        const QStringList lines = r.out.trimmed().split('\n');
        QStringList verified;
        QJsonObject notVerified;
        for (const QString &line : lines) {
            const QJsonObject o = parseDocument(line);
            if (o["event"] == "verified")
                verified << o["address"].toString() + " " + o["firmwareVersion"].toString();
            if (o["event"] == "notVerified")
                notVerified = o;
        }
        QCOMPARE(verified, QStringList{"127.0.0.11 2.1.0.250411"});
        const QString failure = notVerified["units"].toArray().first().toString();
        QVERIFY2(failure.contains("Receiver KZT407-RX (127.0.0.12)") && failure.contains("2.1.0.250301"),
                 qPrintable(failure));
        const QJsonObject summary = parseDocument(lines.last());
        QCOMPARE(summary["result"].toString(), QStringLiteral("notVerified"));
        QCOMPARE(summary["exitCode"].toInt(), 6);
    }

    // No terminal and no --yes: the question finds standard input ended; it is
    // answered no, and standard error says how to answer it up front.
    void questionWithoutAnAnswer()
    {
        SimProcess kit({"--units", "2"});
        QVERIFY(kit.ready());
        QTemporaryDir home;
        QProcess p;
        p.setProcessEnvironment(freshHome(home));
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(QStringLiteral(QV_CLI), {"upgrade"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 5);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains("Continue? [y/N]") && err.contains("use --yes"), qPrintable(err));
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), QString());
    }

    // SIGINT, SIGTERM or SIGHUP (a closed terminal) before any image goes out ends the
    // upgrade at once, in order: the summary line last, exit code 130, the support log
    // closed.
    void signalBeforeAnyImageStopsAtOnce_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void signalBeforeAnyImageStopsAtOnce()
    {
        QFETCH(int, signal);
        QTemporaryDir home;
        LiveUpgrade run({"upgrade", "--yes", "--json", "--discover-seconds", "120"}, freshHome(home));
        QVERIFY(run.waitForEvent("searching"));
        run.signal(signal);
        QCOMPARE(run.finish(30000), 130);  // far less than the 120 s of discovery
        const QJsonObject summary = parseDocument(run.lines().last());
        QCOMPARE(summary["event"].toString(), QStringLiteral("summary"));
        QCOMPARE(summary["result"].toString(), QStringLiteral("interrupted"));
        QCOMPARE(summary["exitCode"].toInt(), 130);
        QVERIFY2(run.err().contains("interrupted"), qPrintable(run.err()));
        QVERIFY(readFile(home.path() + "/state/quorvane/quorvane-cli.log").contains("upgrade: exit code 130"));
    }

    // A reader that goes away (`| head`) stops nothing: the upgrade goes on to the
    // resets and its own end, and the support log says the output was closed.
    void closedOutputStopsNothing()
    {
        SimProcess kit({"--units", "2", "--reboot-ms", "1000"});
        QVERIFY(kit.ready());
        QTemporaryDir home;
        QProcess p;
        p.setProcessEnvironment(freshHome(home));
        p.start("bash", {"-c", QStringLiteral("'%1' upgrade --yes --json --wait-seconds 30 | head -4 >/dev/null; "
                                              "echo \"exit ${PIPESTATUS[0]}\"").arg(QV_CLI)});
        QVERIFY(p.waitForFinished(150000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(out.trimmed() == "exit 0", qPrintable(out + p.readAllStandardError()));
        QCOMPARE(kit.events("image accepted").size(), 2);
        QCOMPARE(kit.events("reboot").size(), 2);
        const QString log = readFile(home.path() + "/state/quorvane/quorvane-cli.log");
        QVERIFY2(log.contains("standard output can no longer be written"), qPrintable(log.right(2000)));
        QVERIFY(log.contains("upgrade: exit code 0"));
    }

    // While the units burn their image a first Ctrl-C only warns and the upgrade goes
    // on; a second one stops it. Nothing is reported done: no resets, no unit back.
    void ctrlCWhileUnitsBurnNeedsASecondOne()
    {
        SimProcess kit({"--units", "2", "--burn-ms", "30000"});
        QVERIFY(kit.ready());
        QTemporaryDir home;
        LiveUpgrade run({"upgrade", "--yes", "--json"}, freshHome(home));
        QVERIFY(run.waitForEvent("progress"));
        run.signal(SIGINT);
        QTRY_VERIFY_WITH_TIMEOUT(run.err().contains("stopping now may leave a unit without working firmware"), 20000);
        // It goes on: the units' burn progress is still reported after the warning.
        QVERIFY(run.waitFor([](const QJsonObject &o) {
            return o["event"] == "status" && o["status"].toString().endsWith('%');
        }));
        QCOMPARE(run.process().state(), QProcess::Running);
        run.signal(SIGINT);
        QCOMPARE(run.finish(30000), 130);
        const QJsonObject summary = parseDocument(run.lines().last());
        QCOMPARE(summary["result"].toString(), QStringLiteral("interrupted"));
        QCOMPARE(summary["units"].toArray().size(), 2);
        for (const QString &line : run.lines()) {
            const QString event = parseDocument(line)["event"].toString();
            QVERIFY2(event != "resetsSent" && event != "verified" && event != "back", qPrintable(line));
        }
        for (const QJsonValue &unit : summary["units"].toArray())
            QVERIFY2(!unit["status"].toString().contains("finished", Qt::CaseInsensitive),
                     qPrintable(unit["status"].toString()));
    }

    // The same as text: the run ends with the units' table, where each unit stands,
    // and nothing says the units are back. Standard output holds that result alone:
    // the search, the question, the lines of the units and the warning go to stderr.
    void interruptedTextRunEndsWithTheTable()
    {
        SimProcess kit({"--units", "2", "--burn-ms", "30000"});
        QVERIFY(kit.ready());
        QTemporaryDir home;
        LiveUpgrade run({"upgrade", "--yes"}, freshHome(home));
        QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QRegularExpression("\\d %\\n")), 60000);
        run.signal(SIGINT);
        QTRY_VERIFY_WITH_TIMEOUT(run.err().contains("stopping now may leave a unit without working firmware"), 20000);
        run.signal(SIGINT);
        QCOMPARE(run.finish(30000), 130);
        const QStringList lines = run.lines();
        QVERIFY2(lines.size() == 3, qPrintable(lines.join('\n')));
        const QStringList table = lines;
        QVERIFY2(table.at(0).contains("Device Type") && table.at(0).contains("Status"), qPrintable(table.at(0)));
        // Each unit's row, with where it stood (a percentage, or its image's check).
        QVERIFY2(table.at(1).contains("KZT407-") && table.at(2).contains("KZT407-"),
                 qPrintable(table.join('\n')));
        QVERIFY2(!lines.join('\n').contains("back with"), qPrintable(lines.join('\n')));
        const QString err = run.err();
        for (const char *news : {"Searching for the kit's units", "Continue? [y/N] yes (--yes)", "sending image",
                                 "Device Type"})
            QVERIFY2(err.contains(news), qPrintable(err));
    }

    // One copy of the tool owns the kit: a second command that would touch it is
    // refused, named the holder, while the first runs, whatever runtime folder it has;
    // commands that only read run beside it; the kit is free once the first has ended.
    void secondCopyIsRefused()
    {
        QTemporaryDir home;
        const QProcessEnvironment env = freshHome(home);
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(QStringLiteral(QV_CLI), {"discover", "--seconds", "20"});
        QVERIFY(first.waitForStarted());
        const QString lockFile = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/KZT407.lock";
        // The file outlives its holders: wait for the first copy's own line.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(lockFile) == QStringLiteral("quorvane-cli %1\n").arg(first.processId()), 10000);
        const QString holder = QStringLiteral("in use by quorvane-cli (pid %1)").arg(first.processId());

        // Another login or session: a runtime folder of its own, or none at all (then
        // a folder of the user's own in the temp folder).
        QTemporaryDir otherRun;
        QProcessEnvironment otherSession = env;
        otherSession.insert("XDG_RUNTIME_DIR", otherRun.path());
        QProcessEnvironment noRuntime = env;
        noRuntime.remove("XDG_RUNTIME_DIR");
        noRuntime.insert("TMPDIR", otherRun.path());
        for (const QProcessEnvironment &e : {env, otherSession, noRuntime}) {
            for (const QStringList &args : {QStringList{"discover", "--seconds", "1"}, QStringList{"wifi-connect", "JQZ-5A21"}}) {
                const Run second = cli(args, e);
                QCOMPARE(second.code, 8);  // a code of its own: scripts can wait and try again
                QVERIFY2(second.err.contains(holder), qPrintable(second.err));
            }
        }
        // The fallback folder is the user's alone, made so.
        const QFileInfo own(otherRun.path() + QStringLiteral("/quorvane-%1").arg(::getuid()));
        QVERIFY(own.isDir());
        QCOMPARE(own.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());

        // Reading commands do not need the kit.
        const Run package = cli({"package"}, otherSession);
        QVERIFY2(package.code == 0, qPrintable(package.err));
        const Run scan = cli({"wifi-scan"}, otherSession);
        QVERIFY2(!scan.err.contains("in use"), qPrintable(scan.err));

        first.kill();
        QVERIFY(first.waitForFinished());
        // Released by the kernel, whoever asks next.
        const Run after = cli({"discover", "--seconds", "1"}, otherSession);
        QVERIFY2(!after.err.contains("in use"), qPrintable(after.err));
    }

    // Without a runtime folder, a fallback folder that someone else could have made or
    // entered is not used: the command says why and touches nothing.
    void fallbackFolderMustBeTheUsersOwn()
    {
        QTemporaryDir home;
        QTemporaryDir tmp;
        QProcessEnvironment env = freshHome(home);
        env.remove("XDG_RUNTIME_DIR");
        env.insert("TMPDIR", tmp.path());
        const QString folder = tmp.path() + QStringLiteral("/quorvane-%1").arg(::getuid());
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7777)));
        const Run r = cli({"discover", "--seconds", "1"}, env);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("is not a folder of this user's alone"), qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(folder + "/KZT407.lock"));
    }

    // Another user (root through sudo beside a user's upgrade, or the other way round)
    // meets the machine's lock too.
    void anotherUserIsRefused()
    {
        const QStringList asNobody{"--reuid=65534", "--regid=65534", "--clear-groups", "--", QStringLiteral(QV_CLI)};
        QProcess probe;
        probe.start("setpriv", asNobody + QStringList{"--version"});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            QSKIP("the program cannot be run as another user here (setpriv, or a build folder others cannot enter)");
        QTemporaryDir shared;  // stands in for /run/lock
        QTemporaryDir nobodyHome;
        for (const QString &dir : {shared.path(), nobodyHome.path()})
            QVERIFY(QFile::setPermissions(dir, QFile::Permissions(0x7777)) && ::chmod(QFile::encodeName(dir), 01777) == 0);
        QProcessEnvironment nobody = freshHome(nobodyHome);
        nobody.remove("XDG_RUNTIME_DIR");
        nobody.insert("TMPDIR", nobodyHome.path());
        nobody.insert("QUORVANE_LOCK_DIR", shared.path());
        QProcess first;
        first.setProcessEnvironment(nobody);
        first.start("setpriv", asNobody + QStringList{"discover", "--seconds", "20"});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(nobodyHome.path() + "/quorvane-65534/KZT407.lock"), 10000);

        QTemporaryDir home;
        QProcessEnvironment root = freshHome(home);
        root.insert("QUORVANE_LOCK_DIR", shared.path());
        Run second;
        // The first copy takes its locks a moment after it has made its folder.
        QTRY_VERIFY_WITH_TIMEOUT((second = cli({"discover", "--seconds", "1"}, root)).code == 8, 10000);
        QVERIFY2(second.err.contains(QStringLiteral("in use by quorvane-cli (pid ")), qPrintable(second.err));
        first.kill();
        QVERIFY(first.waitForFinished());
    }

    // On a terminal the units' lines are redrawn in place; the trace stays off the
    // console without -v but the support log gets it, with no secret in it.
    void upgradeOnATerminalAndTheSupportLog()
    {
        SimProcess kit({"--units", "2", "--reboot-ms", "1000"});
        QVERIFY(kit.ready());
        QTemporaryDir home;
        const QProcessEnvironment env = freshHome(home);
        // script(1) gives the command a terminal of its own.
        QProcess p;
        p.setProcessEnvironment(env);
        p.start("script", {"-qfec", QStringLiteral(QV_CLI) + " upgrade --yes --no-wait --timeout 120", "/dev/null"});
        QVERIFY(p.waitForFinished(150000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(p.exitCode() == 0, qPrintable(out));
        QVERIFY2(out.contains("\x1b[2A"), qPrintable(out));  // back over the two unit lines
        QVERIFY(out.contains(QRegularExpression("Transmitter KZT407-TX \\(127\\.0\\.0\\.11\\) +\\[#{24}\\] 100 %")));
        QVERIFY(out.contains("Device upgrade finished."));
        QVERIFY(!out.contains("click", Qt::CaseInsensitive));
        QVERIFY(!out.contains("recvfrom"));

        const QString logPath = home.path() + "/state/quorvane/quorvane-cli.log";
        const QString log = readFile(logPath);
        QVERIFY2(log.contains("quorvane-cli upgrade --yes --no-wait --timeout 120"), qPrintable(log.left(2000)));
        QVERIFY(log.contains("exit code 0"));
        QVERIFY(log.count('\n') > 20);  // the protocol's trace, not only the frame
        QVERIFY(!log.contains("5092813046"));
        QCOMPARE(QFileInfo(logPath).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

        // -v: the same trace on the console as well.
        const Run verbose = cli({"-v", "discover", "--count", "2", "--seconds", "30"}, env);
        QCOMPARE(verbose.code, 0);
        QVERIFY2(verbose.err.contains("recvfrom : "), qPrintable(verbose.err.left(2000)));
        const Run quiet = cli({"discover", "--count", "2", "--seconds", "30"}, env);
        QVERIFY2(!quiet.err.contains("recvfrom"), qPrintable(quiet.err));
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
