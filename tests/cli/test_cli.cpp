// quorvane-cli as a user runs it, against the simulated kit.
#include "support/sim_process.h"

#include <QProcess>
#include <QTest>

using qv::test::SimProcess;

namespace {

struct Run {
    int code = -1;
    QString out;
    QString err;
};

Run cli(const QStringList &args, int timeoutMs = 60000)
{
    QProcess p;
    p.start(QStringLiteral(QV_CLI), args);
    Run r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT
private slots:
    void helpListsCommands()
    {
        const Run r = cli({"--help"});
        QCOMPARE(r.code, 0);
        for (const char *c : {"discover", "package", "upgrade", "check-update", "wifi-scan", "wifi-connect"})
            QVERIFY2(r.out.contains(QLatin1String(c)), c);
        QCOMPARE(cli({"no-such-command"}).code, 2);
    }

    void discoverRejectsBadSeconds_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("not a number") << QStringList{"discover", "--seconds", "ten"};
        QTest::newRow("negative") << QStringList{"discover", "--seconds", "-1"};
        QTest::newRow("missing value") << QStringList{"discover", "--seconds"};
    }
    void discoverRejectsBadSeconds()
    {
        QFETCH(QStringList, args);
        const Run r = cli(args);
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.contains("--seconds"));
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
        // Printed on change only: the first table, once both are listed, and the final one.
        QVERIFY(r.out.count("Device Type") <= 3);
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
