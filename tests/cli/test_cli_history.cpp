// The upgrade history and the support bundle as a user meets them: runs of
// `quorvane-cli upgrade` against the simulated kit leave their records, `history`
// reads them back (table, JSON, CSV), and `support-bundle` packs what a support desk
// needs and no pass phrase.
#include "core/history/upgrade_history.h"
#include "support/dbus_mock.h"
#include "support/program_run.h"
#include "support/sim_process.h"

#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using qv::test::DbusMock;
using qv::test::SimProcess;

namespace {

using Run = qv::test::ProgramRun;
using qv::test::freshHome;

// The two defaults cover different callers: an upgrade can take minutes, while the Python, tar and
// shell helpers pass a shorter limit. The input bytes are there for a program that reads its data
// from standard input, as the CSV check needs.
Run run(const QString &program, const QStringList &args, const QProcessEnvironment &env, int timeoutMs = 150000,
        const QByteArray &input = {})
{
    return qv::test::runProgram(program, args, env, timeoutMs, input);
}

// QStringLiteral takes a string literal, so the build has to define QV_CLI as a quoted path to the
// tool.
Run cli(const QStringList &args, const QProcessEnvironment &env, int timeoutMs = 150000)
{
    return run(QStringLiteral(QV_CLI), args, env, timeoutMs);
}

// The one place where the history's path is spelled out. It has to match where the tool looks when
// started with the environment from freshHome, since tests both read what the tool wrote here and
// plant records for it to read.
QString historyFile(const QTemporaryDir &home)
{
    return home.path() + "/state/quorvane/history.jsonl";
}

// Text that is not exactly one JSON object gives an empty object, so later lookups yield empty
// arrays and the size checks fail. The warning keeps the raw text in the test's output, to show
// why.
QJsonObject parse(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        qWarning("not one JSON object:\n%s", qPrintable(text));
    return doc.object();
}

// A file that cannot be opened and an empty one give the same result, so a caller that cares about
// the difference checks for existence or for expected content.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Drives the real tool in a temporary home of its own per test or data row, so a count such as
// "one run" is exact. The first test lets real upgrades write the history, the second plants
// records to control awkward values, and the third plants a secret and searches the finished
// archive for it.
class TestCliHistory : public QObject {
    Q_OBJECT
private slots:
    // Each run leaves its records: a verified run, one a unit refuses, and one killed
    // while the units burn (no end written: read as interrupted, each unit too).
    void runsLeaveTheirRecords_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<bool>("kill");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("runResult");
        QTest::addColumn<QStringList>("unitResults");  // "address result" each, address order
        QTest::addColumn<QString>("reasonHas");        // in the failing unit's reason
        QTest::newRow("verified") << QStringList{"--units", "2", "--reboot-ms", "1000"} << false << 0 << "finished"
                                  << QStringList{"127.0.0.11 verified", "127.0.0.12 verified"} << QString();
        // The refusal comes from the receiver alone, yet the other unit does not end as verified:
        // it is recorded as "not checked", and the run as a whole fails with exit code 1.
        QTest::newRow("refused") << QStringList{"--units", "2", "--unit", "role=tx", "--unit", "role=rx,behaviour=reject"}
                                 << false << 1 << "failed"
                                 << QStringList{"127.0.0.11 not checked", "127.0.0.12 failed"}
                                 << "Receiver KZT407-RX (127.0.0.12) refused its firmware file.";
        // The burn is stretched to 30 s so that the kill lands while it is still going on. The -2
        // is no exit code of the tool: it marks that the record holds none.
        QTest::newRow("killed mid-burn") << QStringList{"--units", "2", "--burn-ms", "30000"} << true << -2
                                         << "interrupted"
                                         << QStringList{"127.0.0.11 interrupted", "127.0.0.12 interrupted"} << QString();
    }
    void runsLeaveTheirRecords()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(bool, kill);
        QFETCH(int, exitCode);
        QFETCH(QString, runResult);
        QFETCH(QStringList, unitResults);
        QFETCH(QString, reasonHas);
        SimProcess kit(simArgs);
        QVERIFY(kit.ready());
        QTemporaryDir home;
        const QProcessEnvironment env = freshHome(home);
        if (kill) {
            // Started directly because cli() hands back only a result, and the kill needs the
            // process id while the tool is still running.
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(QV_CLI), {"upgrade", "--yes", "--json"});
            QVERIFY(p.waitForStarted());
            // Killed once a unit burns: no chance to write anything more.
            QElapsedTimer t;
            t.start();
            // Ends on the first of three things: a unit has accepted its image, the tool has
            // exited, or 90 s have passed. The wait of up to 200 ms paces the polling and also
            // lets QProcess notice output and an exit, as no event loop runs here.
            while (t.elapsed() < 90000 && !kit.events("image accepted").size() && p.state() == QProcess::Running)
                p.waitForReadyRead(200);
            // Tells the wanted way out of the loop from the other two. The message carries the
            // process state and its output, so an early exit can be told from a timeout.
            QVERIFY2(!kit.events("image accepted").isEmpty(),
                     qPrintable(QString::number(p.state()) + p.readAllStandardOutput() + p.readAllStandardError()));
            ::kill(pid_t(p.processId()), SIGKILL);
            // Waits until the process is gone, so the history is read only after its last possible
            // write.
            QVERIFY(p.waitForFinished(10000));
        } else {
            const Run r = cli({"upgrade", "--yes", "--json", "--wait-seconds", "20"}, env);
            QVERIFY2(r.code == exitCode, qPrintable(r.out + r.err));
        }

        // The raw mode also holds the file type bits, so the mask keeps just the permissions. 0600
        // means that the owner alone may read and write the history.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(historyFile(home)).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);

        const Run h = cli({"history", "--json"}, env);
        QCOMPARE(h.code, 0);
        const QJsonArray runs = parse(h.out)["runs"].toArray();
        QCOMPARE(runs.size(), 1);
        const QJsonObject r = runs.first().toObject();
        QCOMPARE(r["result"].toString(), runResult);
        QCOMPARE(r["ended"].toBool(), !kill);
        // The default matters: a killed run has no end record, and a plain toInt() would turn the
        // absent code into 0, which looks like success.
        QCOMPARE(r["end"].toObject()["exitCode"].toInt(-2), kill ? -2 : exitCode);
        const QJsonObject start = r["start"].toObject();
        QCOMPARE(start["frontEnd"].toString(), QStringLiteral("quorvane-cli"));
        const QJsonObject package = start["package"].toObject();
        QCOMPARE(package["source"].toString(), QStringLiteral("built-in"));
        for (const QJsonValue &image : package["images"].toArray())
            QCOMPARE(image["sha256"].toString().size(), 64);
        // Sorted before comparing, so the order of the units in the record does not matter. The
        // addresses differ only in their last digit, so sorting as text gives the address order of
        // the expected list.
        QStringList got;
        QJsonArray units = r["units"].toArray();
        for (const QJsonValue &u : units)
            got << u["address"].toString() + " " + u["result"].toString();
        got.sort();
        QCOMPARE(got, unitResults);
        for (const QJsonValue &u : units) {
            QCOMPARE(u["buildBefore"].toString(), QStringLiteral("2.1.0.250301"));
            QVERIFY(u["mac"].toString().startsWith("02:7B:3D"));
            if (u["result"] == "verified") {
                QCOMPARE(u["buildSent"].toString(), QStringLiteral("2.1.0.250411"));
                QCOMPARE(u["buildAfter"].toString(), QStringLiteral("2.1.0.250411"));
            }
            // Only the refused row has a failed unit, so this is where its expected reason is
            // checked against the right unit and not just somewhere in the run.
            if (u["result"] == "failed")
                QVERIFY2(u["reason"].toString().contains(reasonHas), qPrintable(u["reason"].toString()));
        }

        // The support log: each unit's end with its reason; the discovery passes'
        // lines only around a failure.
        if (!kill) {
            const QString log = QString::fromUtf8(readAll(home.path() + "/state/quorvane/quorvane-cli.log"));
            QVERIFY2(log.contains(QStringLiteral("upgrade ended: %1, exit code %2").arg(runResult).arg(exitCode)),
                     qPrintable(log.right(3000)));
            for (const QString &unit : unitResults)
                QVERIFY2(log.contains(QStringLiteral("(%1, 02:7B:3D").arg(unit.section(' ', 0, 0)) + "")
                             && log.contains(": " + unit.section(' ', 1)),
                         qPrintable(unit));
            if (!reasonHas.isEmpty())
                QVERIFY2(log.contains(": failed: " + reasonHas), qPrintable(log.right(3000)));
            // Compared as equal, not merely checked for presence: a run with exit code 0 must lack
            // these lines, and one with any other code must have them.
            QCOMPARE(log.contains("written out because"), exitCode != 0);
            QCOMPARE(log.contains("recvfrom : "), exitCode != 0);
        }

        // The table and one unit's story.
        const Run table = cli({"history"}, env);
        QCOMPARE(table.code, 0);
        QVERIFY2(table.out.contains(runResult) && table.out.contains("KZT407-RX"), qPrintable(table.out));
        // Found by role, not by position, since the order of the units array is not relied on.
        QString rxMac;
        for (const QJsonValue &u : units)
            if (u["role"] == "Receiver")
                rxMac = u["mac"].toString();
        // Written as another tool might: lower case, dashes.
        const Run one = cli({"history", "--json", "--unit", rxMac.toLower().replace(':', '-')}, env);
        QCOMPARE(one.code, 0);
        const QJsonArray mine = parse(one.out)["runs"].toArray();
        QCOMPARE(mine.size(), 1);
        // The run has two units, so a single one here shows that the filter also trims the units
        // inside a matching run. The name then proves that the right one was kept.
        QCOMPARE(mine.first()["units"].toArray().size(), 1);
        QCOMPARE(mine.first()["units"].toArray().first()["name"].toString(), QStringLiteral("KZT407-RX"));
    }

    // The CSV reads back through Python's csv module to the very values of the JSON,
    // with fields that need quoting; lines that are not records (cut short by a crash,
    // garbage, a record without a run) are skipped with a warning, never a crash.
    void csvParsesBackAndBadLinesAreSkipped()
    {
        QTemporaryDir home;
        const QProcessEnvironment env = freshHome(home);
        qv::history::HistoryWriter w(historyFile(home));
        const QString id = "run-a";
        // The network name holds a comma, double quotes and a line break, the characters that
        // force a CSV field to be quoted.
        QVERIFY(w.appendRunStart({{"type", "run-start"}, {"run", id}, {"time", "2026-01-02T03:04:05.000Z"},
                                  {"tool", "2.0.25.723"}, {"frontEnd", "quorvane"},
                                  {"kitNetwork", "Kit, \"north\" wing\nfloor 2"},
                                  {"package", QJsonObject{{"source", "folder"}, {"build", "250411"}}}}));
        // The empty buildAfter has to come back as an empty field without shifting the columns
        // after it. The unit's duration differs from the run's, so a mix-up of the two would show.
        QVERIFY(w.append({{"type", "unit"}, {"run", id}, {"role", "Receiver"}, {"name", "RX \"one\""},
                          {"mac", "02:7B:3D:00:00:02"}, {"address", "127.0.0.12"}, {"buildBefore", "2.1.0.250301"},
                          {"buildSent", "2.1.0.250411"}, {"buildAfter", ""}, {"result", "failed"},
                          {"reason", "stopped while burning, at 40 %"}, {"durationMs", 61234}}));
        QVERIFY(w.append({{"type", "run-end"}, {"run", id}, {"result", "failed"}, {"exitCode", 1}, {"durationMs", 62000}}));
        {
            // The inner scope closes the file, which flushes the planted lines before the tool is
            // started.
            QFile f(historyFile(home));
            QVERIFY(f.open(QIODevice::Append));
            f.write("this is not json\n{\"type\":\"unit\",\"result\":\"verified\"}\n[1,2]\n");
            // A second run whose start line was cut short by a power loss.
            f.write("{\"type\":\"run-start\",\"run\":\"run-b\",\"ti");
        }
        const Run h = cli({"history", "--json"}, env);
        QCOMPARE(h.code, 0);
        // One warning for each planted line: plain text, a unit without a run, an array instead of
        // an object, and the start record cut off in the middle. The last also has no line end.
        QCOMPARE(h.err.count("skipped"), 4);
        const QJsonArray runs = parse(h.out)["runs"].toArray();
        // Only run-a counts. Nothing of run-b could be read, so it must not appear as an
        // interrupted run.
        QCOMPARE(runs.size(), 1);

        const Run csv = cli({"history", "--csv"}, env);
        QCOMPARE(csv.code, 0);
        // The CSV goes in through standard input. newline='' stops Python from translating line
        // ends, so the csv module itself tells a break inside a quoted field from the end of a
        // row.
        const Run py = run("python3",
                           {"-c", "import csv, io, json, sys\n"
                                  "rows = list(csv.DictReader(io.StringIO(sys.stdin.read(), newline='')))\n"
                                  "print(json.dumps(rows))"},
                           env, 30000, csv.out.toUtf8());
        QVERIFY2(py.code == 0, qPrintable(py.err));
        const QJsonArray rows = QJsonDocument::fromJson(py.out.toUtf8()).array();
        // One unit makes one row, although the row spans two text lines because of the break in
        // the network name.
        QCOMPARE(rows.size(), 1);
        const QJsonObject row = rows.first().toObject();
        const QStringList columns = qv::history::csvColumns();
        // DictReader files surplus fields under an extra key and merges columns of the same name,
        // so either mistake changes this count.
        QCOMPARE(row.keys().size(), columns.size());
        // Durations are stored in milliseconds and shown in seconds with one decimal: 62000
        // becomes "62.0" and 61234 becomes "61.2".
        const QList<QPair<QString, QString>> expected = {
            {"run_id", "run-a"},
            {"started_utc", "2026-01-02T03:04:05.000Z"},
            {"front_end", "quorvane"},
            {"kit_network", "Kit, \"north\" wing\nfloor 2"},
            {"package_source", "folder"},
            {"run_result", "failed"},
            {"exit_code", "1"},
            {"run_seconds", "62.0"},
            {"unit_name", "RX \"one\""},
            {"unit_mac", "02:7B:3D:00:00:02"},
            {"build_after", ""},
            {"unit_result", "failed"},
            {"unit_reason", "stopped while burning, at 40 %"},
            {"unit_seconds", "61.2"},
        };
        for (const auto &[column, value] : expected)
            QVERIFY2(row[column].toString() == value, qPrintable(column + ": " + row[column].toString()));
    }

    // The bundle holds the logs, the history, the package description, the images'
    // checksums and the versions (NetworkManager's asked over D-Bus); a pass phrase
    // planted in the settings, in a stored profile text and in the logs is nowhere in
    // it; a log too long is cut, and the manifest says so.
    void supportBundle()
    {
        // Has to be up before the tool runs and stay alive until it ends, because the tool asks it
        // for the version.
        DbusMock nm(QStringLiteral("networkmanager"), QStringLiteral("org.freedesktop.NetworkManager"));
        QVERIFY(nm.ready());
        // The expected version is read from the mock itself, so the test does not depend on the
        // number it reports. Get wraps its answer in a variant, hence the second unwrapping.
        const QDBusMessage version = nm.call("/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Properties", "Get",
                                             {"org.freedesktop.NetworkManager", "Version"});
        const QString nmVersion = version.arguments().value(0).value<QDBusVariant>().variant().toString();
        // A failed call would leave the text empty, and the later search for "NetworkManager: "
        // plus nothing would then prove little.
        QVERIFY(!nmVersion.isEmpty());

        QTemporaryDir home;
        const QProcessEnvironment env = freshHome(home);
        // Planted in the settings, a log and the history. The shell command at the end of the test
        // spells it out again, so the two have to change together.
        const QByteArray secret = "Planted-Pass-9931";
        QDir().mkpath(home.path() + "/config/Quorvane");
        QFile settings(home.path() + "/config/Quorvane/quorvane.conf");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[wifi]\npassPhrase=" + secret + "\n");
        settings.close();
        const QString state = home.path() + "/state/quorvane";
        QDir().mkpath(state);
        QFile log(state + "/quorvane.log");
        QVERIFY(log.open(QIODevice::WriteOnly));
        // A stored profile's text, its key written out, and the phrase on a line of its own.
        log.write(QByteArray(3 * 1024 * 1024, 'x') + "\n");
        // Written after the 3 MiB of filler, so these lines fall in the part of the log that
        // survives the cut and have to be cleaned there. This key differs from the phrase in the
        // settings, so replacing the known phrase alone would not remove it.
        log.write("profile: <WLANProfile><keyMaterial>OtherKey-553</keyMaterial></WLANProfile>\n");
        log.write("joined with " + secret + "\n");
        log.write("last line of the old log\n");
        log.close();
        // Here the phrase stands in an ordinary field, the network's name, so the history needs
        // the same cleaning as the logs.
        QVERIFY(qv::history::HistoryWriter(state + "/history.jsonl").append({{"type", "run-end"}, {"run", "r1"},
                                                                             {"result", "finished"},
                                                                             {"kitNetwork", QString::fromLatin1(secret)}}));

        const QString bundle = home.path() + "/bundle.tar.gz";
        const Run r = cli({"support-bundle", bundle, "--json"}, env, 60000);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        const QJsonObject doc = parse(r.out);
        QVERIFY(doc["bytes"].toInt() > 0 && doc["bytes"].toInt() < 4 * 1024 * 1024);
        // Only the oversized log may be listed as cut; the short history has to go in whole.
        QCOMPARE(doc["cut"].toArray().size(), 1);

        const QString out = home.path() + "/out";
        QDir().mkpath(out);
        QCOMPARE(run("tar", {"xzf", bundle, "-C", out}, env, 30000).code, 0);
        const QString top = out + "/quorvane-support/";
        for (const char *name : {"MANIFEST.txt", "versions.txt", "images.sha256", "package/built-in-UpdateInfoQXR05.ini",
                                 "history/history.jsonl", "logs/quorvane.log"})
            QVERIFY2(QFile::exists(top + name), name);
        const QString versions = QString::fromUtf8(readAll(top + "versions.txt"));
        QVERIFY2(versions.contains("NetworkManager: " + nmVersion) && versions.contains("Qt: ")
                     && versions.contains("kernel: Linux"),
                 qPrintable(versions));
        QCOMPARE(QString::fromUtf8(readAll(top + "images.sha256")).count("built-in image"), 2);
        // The cut takes the beginning and keeps the end, where the most recent lines are.
        QVERIFY(readAll(top + "logs/quorvane.log").endsWith("last line of the old log\n"));
        QVERIFY(QString::fromUtf8(readAll(top + "MANIFEST.txt")).contains("quorvane.log: its first"));
        // An exact size, so a change in the length of the built-in description has to be followed
        // here.
        QCOMPARE(readAll(top + "package/built-in-UpdateInfoQXR05.ini").size(), 76);

        // Nowhere: not in any file inside, nor in the archive's bytes as they are.
        QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            const QByteArray bytes = readAll(it.next());
            ++files;
            QVERIFY2(!bytes.contains(secret) && !bytes.contains("OtherKey-553"), qPrintable(it.filePath()));
        }
        // Six files are named above, so fewer would mean that the search for the secrets had
        // looked at too little.
        QVERIFY(files >= 6);
        // Searches the unpacked tar stream itself, which includes headers and names that the
        // extracted contents do not show. The printed count is compared, not the exit code,
        // because grep exits with 1 when it finds nothing.
        const Run raw = run("sh", {"-c", "zcat '" + bundle + "' | grep -c -e Planted-Pass-9931 -e OtherKey-553"}, env, 30000);
        QCOMPARE(raw.out.trimmed(), QStringLiteral("0"));
    }
};

// The tests need no window or display, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestCliHistory)
#include "test_cli_history.moc"
