// Online upgrade end to end: the update server offers a newer package, the command
// line downloads it and the simulated kit ends up running it; a package that names
// one image for both units never reaches them; a download killed part-way leaves
// nothing the next command keeps.
#include "support/sim_process.h"
#include "core/update/update_fixture.h"

#include <QDir>
#include <tuple>
#include <csignal>
#include <sys/types.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using qv::test::SimProcess;
using qvtest::UpdateServer;

namespace {

QByteArray makeImage(const QString &dir, const QString &name, int size, int seed)
{
    const QString out = dir + "/img.bin";
    QProcess p;
    p.start(QStringLiteral(QV_UIMAGE_WRITER),
            {"--name", name, "--size", QString::number(size), "--seed", QString::number(seed), out});
    p.waitForFinished(10000);
    QFile f(out);
    f.open(QIODevice::ReadOnly);
    const QByteArray data = f.readAll();
    f.remove();
    return data;
}

// The command line's surroundings: its own data and settings folders and, when given,
// the update server.
QProcessEnvironment cliEnvironment(const QString &home, const UpdateServer *server = nullptr)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    if (server) {
        env.insert("QUORVANE_UPDATE_HOST", server->host());
        env.insert("QUORVANE_PROBE_URL", server->url("/"));
    }
    return env;
}

QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Build 2.1.0.250512 announced on `server`. Its images hold `imageBuild` (a server
// that lies when it is another); `rxFolder` "/drip/" makes the RX image trickle in, a
// byte every 0.2 s, so that its download is still running when the command is
// interrupted or killed.
void offerNewerBuild(UpdateServer &server, const QString &scratch, const QString &imageBuild = "2.1.0.250512",
                     const QString &rxFolder = "/")
{
    server.put("QXR05/QXR05R-2.1.0.250512.bin", makeImage(scratch, "KZT407:RX:" + imageBuild, 3000, 5));
    server.put("QXR05/QXR05T-2.1.0.250512.bin", makeImage(scratch, "KZT407:TX:" + imageBuild, 3000, 6));
    server.put("QXR05/UpdateInfoQXR05.ini",
               "[RX]\nFileName=QXR05R-2.1.0.250512.bin\n[TX]\nFileName=QXR05T-2.1.0.250512.bin\n");
    server.put("QXR05/updateinfoQXR05.txt",
               ("Version = 2.1.0.250512\nRX_PathName = " + server.url(rxFolder + "QXR05/QXR05R-2.1.0.250512.bin")
                + "\nTX_PathName = " + server.url("/QXR05/QXR05T-2.1.0.250512.bin") + "\n")
                   .toUtf8());
}

void offerSlowNewerBuild(UpdateServer &server, const QString &scratch)
{
    offerNewerBuild(server, scratch, "2.1.0.250512", "/drip/");
}

} // namespace

class TestOnlineUpgrade : public QObject {
    Q_OBJECT
private slots:
    void downloadsThenUpgrades()
    {
        QTemporaryDir scratch;
        UpdateServer server;
        QVERIFY(server.start());
        const QByteArray rx = makeImage(scratch.path(), "KZT407:RX:2.1.0.250512", 300000, 5);
        const QByteArray tx = makeImage(scratch.path(), "KZT407:TX:2.1.0.250512", 310000, 6);
        QVERIFY(rx.size() == 300064 && tx.size() == 310064);
        server.put("QXR05/QXR05R-2.1.0.250512.bin", rx);
        server.put("QXR05/QXR05T-2.1.0.250512.bin", tx);
        server.put("QXR05/UpdateInfoQXR05.ini",
                   "[RX]\r\nFileName=QXR05R-2.1.0.250512.bin\r\n[TX]\r\nFileName=QXR05T-2.1.0.250512.bin\r\n");
        server.put("QXR05/updateinfoQXR05.txt",
                   ("Date = 2025-05-12\nVersion = 2.1.0.250512\nRX_PathName = "
                    + server.url("/QXR05/QXR05R-2.1.0.250512.bin") + "\nRX_Size = 300064\nTX_PathName = "
                    + server.url("/QXR05/QXR05T-2.1.0.250512.bin") + "\nTX_Size = 310064\n")
                       .toUtf8());

        SimProcess kit({"--units", "2", "--reboot-ms", "1500"});
        QVERIFY(kit.ready());

        QTemporaryDir home;
        QProcess cli;
        cli.setProcessEnvironment(cliEnvironment(home.path(), &server));

        // The check alone finds the newer build and says how to get it.
        cli.start(QStringLiteral(QV_CLI), {"check-update"});
        QVERIFY(cli.waitForFinished(30000));
        const QString check = QString::fromUtf8(cli.readAllStandardOutput());
        QVERIFY2(cli.exitCode() == 0, qPrintable(check + cli.readAllStandardError()));
        QVERIFY2(check.contains("Decision:            newer firmware 2.1.0.250512 is available\n"
                                "To get it:           quorvane-cli upgrade --online"),
                 qPrintable(check));
        cli.start(QStringLiteral(QV_CLI), {"check-update", "--json"});
        QVERIFY(cli.waitForFinished(30000));
        const QJsonObject doc = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
        QCOMPARE(doc["decision"].toString(), QStringLiteral("newer"));
        QCOMPARE(doc["howToGetIt"].toString(), QStringLiteral("quorvane-cli upgrade --online"));
        QCOMPARE(doc["latest"]["version"].toString(), QStringLiteral("2.1.0.250512"));
        QCOMPARE(doc["latest"]["txSize"].toInteger(), qint64(310064));
        QCOMPARE(doc["version"].toInt(), 2);
        QCOMPARE(doc["localBuild"].toString(), QStringLiteral("250411"));
        QCOMPARE(doc["probe"]["ok"].toBool(), true);

        cli.start(QStringLiteral(QV_CLI), {"upgrade", "--online", "--yes", "--timeout", "120"});
        QVERIFY(cli.waitForFinished(150000));
        const QString out = QString::fromUtf8(cli.readAllStandardOutput());
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        QVERIFY2(cli.exitCode() == 0, qPrintable(out + err));

        // The downloaded package is the one the units accepted and now run.
        QStringList accepted;
        for (const QJsonObject &e : kit.events("image accepted"))
            accepted << e.value("name").toString();
        accepted.sort();
        QCOMPARE(accepted, (QStringList{"KZT407:RX:2.1.0.250512", "KZT407:TX:2.1.0.250512"}));
        for (const QJsonObject &e : kit.events("reboot"))
            QCOMPARE(e.value("version").toString(), QStringLiteral("2.1.0.250512"));
        QVERIFY2(err.contains("Rx_firmware Version : 2.1.0.250512"), qPrintable(err));  // the question
        QVERIFY(out.contains("KZT407-TX    2.1.0.250512"));
        QFile ini(home.path() + "/QXR05/UpdateInfoQXR05.ini");
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY(ini.readAll().contains("250512"));
    }

    // For a site without internet: `download` fetches the newer package into the
    // working folder, without units, under the same all-or-nothing rule; a server
    // that lies about its images leaves the folder as it was.
    void downloadPreparesASite()
    {
        QTemporaryDir scratch, home;
        const QString work = home.path() + "/QXR05/";
        auto run = [&](const UpdateServer &server, const QStringList &args) {
            QProcess cli;
            cli.setProcessEnvironment(cliEnvironment(home.path(), &server));
            cli.start(QStringLiteral(QV_CLI), args);
            cli.waitForFinished(60000);
            return std::make_tuple(cli.exitCode(), QString::fromUtf8(cli.readAllStandardOutput()),
                                   QString::fromUtf8(cli.readAllStandardError()));
        };

        UpdateServer liar;
        QVERIFY(liar.start());
        offerNewerBuild(liar, scratch.path(), "2.1.0.250600");  // announced as 250512
        auto [code, out, err] = run(liar, {"download"});
        QCOMPARE(code, 1);
        QCOMPARE(out, QString());
        QVERIFY2(err.contains("quorvane-cli download: The download of firmware 2.1.0.250512 failed"), qPrintable(err));
        QCOMPARE(entriesOf(work), QStringList{"UpdateInfoQXR05.ini"});

        UpdateServer server;
        QVERIFY(server.start());
        offerNewerBuild(server, scratch.path());
        std::tie(code, out, err) = run(server, {"download", "--json"});
        QVERIFY2(code == 0, qPrintable(out + err));
        const QJsonObject doc = QJsonDocument::fromJson(out.toUtf8()).object();
        QCOMPARE(doc["version"].toInt(), 2);
        QCOMPARE(doc["downloaded"].toBool(), true);
        QCOMPARE(doc["package"]["build"].toString(), QStringLiteral("250512"));
        QCOMPARE(doc["package"]["rxVersion"].toString(), QStringLiteral("2.1.0.250512"));
        QCOMPARE(entriesOf(work),
                 (QStringList{"QXR05R-2.1.0.250512.bin", "QXR05T-2.1.0.250512.bin", "UpdateInfoQXR05.ini"}));
        // What an upgrade at the site will send, without a server.
        std::tie(code, out, err) = run(liar, {"package", "--json"});
        QCOMPARE(QJsonDocument::fromJson(out.toUtf8())["check"].toString(), QStringLiteral("passed"));

        // Nothing newer the next time: done, nothing fetched, the package kept.
        std::tie(code, out, err) = run(server, {"download"});
        QVERIFY2(code == 0, qPrintable(out + err));
        QVERIFY2(out.startsWith("No newer firmware on the update server"), qPrintable(out));
        QVERIFY2(err.contains("Checking "), qPrintable(err));
        QCOMPARE(entriesOf(work).size(), 3);
    }

    // A working-folder description that names the Transmitter's image for both units
    // fails the check: each unit gets the built-in image of its own role, and none is
    // refused.
    void oneImageNamedForBothUnits()
    {
        QTemporaryDir scratch, home;
        const QString work = home.path() + "/QXR05/";
        QVERIFY(QDir().mkpath(work));
        const QByteArray tx = makeImage(scratch.path(), "KZT407:TX:2.1.0.250512", 200000, 6);
        QVERIFY(tx.size() == 200064);
        QFile image(work + "QXR05T-2.1.0.250512.bin");
        QVERIFY(image.open(QIODevice::WriteOnly) && image.write(tx) == tx.size());
        image.close();
        QFile ini(work + "UpdateInfoQXR05.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[RX]\nFileName=QXR05T-2.1.0.250512.bin\n[TX]\nFileName=QXR05T-2.1.0.250512.bin\n");
        ini.close();

        SimProcess kit({"--units", "2", "--reboot-ms", "1500"});
        QVERIFY(kit.ready());
        QProcess cli;
        cli.setProcessEnvironment(cliEnvironment(home.path()));
        cli.start(QStringLiteral(QV_CLI), {"upgrade", "--yes", "--timeout", "120"});
        QVERIFY(cli.waitForFinished(150000));
        const QString out = QString::fromUtf8(cli.readAllStandardOutput());
        QVERIFY2(cli.exitCode() == 0, qPrintable(out + cli.readAllStandardError()));

        QStringList accepted;
        for (const QJsonObject &e : kit.events("image accepted"))
            accepted << e.value("name").toString();
        accepted.sort();
        QCOMPARE(accepted, (QStringList{"KZT407:RX:2.1.0.250411", "KZT407:TX:2.1.0.250411"}));
        QCOMPARE(kit.events("image rejected").size(), 0);
    }

    // Ctrl-C (or SIGTERM) in the middle of the download abandons it: the command says
    // so, ends with its summary line and 130, and the working folder keeps its package
    // with no staging folder left.
    void interruptedDownloadEndsInOrder()
    {
        UpdateServer server;
        QVERIFY(server.start());
        QTemporaryDir scratch, home;
        offerSlowNewerBuild(server, scratch.path());
        const QString work = home.path() + "/QXR05/";
        for (int signal : {SIGINT, SIGTERM}) {
            QProcess cli;
            cli.setProcessEnvironment(cliEnvironment(home.path(), &server));
            cli.start(QStringLiteral(QV_CLI), {"upgrade", "--online", "--yes", "--json", "--timeout", "120"});
            QTRY_VERIFY_WITH_TIMEOUT(entriesOf(work).join(' ').contains(".download-"), 30000);
            ::kill(pid_t(cli.processId()), signal);
            QVERIFY(cli.waitForFinished(20000));
            QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
            QCOMPARE(cli.exitCode(), 130);
            const QList<QByteArray> lines = cli.readAllStandardOutput().trimmed().split('\n');
            const QJsonObject summary = QJsonDocument::fromJson(lines.last()).object();
            QCOMPARE(summary["event"].toString(), QStringLiteral("summary"));
            QCOMPARE(summary["result"].toString(), QStringLiteral("interrupted"));
            QVERIFY(cli.readAllStandardError().contains("interrupted"));
            QCOMPARE(entriesOf(work), QStringList{"UpdateInfoQXR05.ini"});
        }
    }

    // A download killed part-way leaves its staging folder; the next command that
    // uses the working folder removes it and keeps the package.
    void killedDownloadLeftNothingBehind()
    {
        UpdateServer server;
        QVERIFY(server.start());
        QTemporaryDir scratch, home;
        offerSlowNewerBuild(server, scratch.path());
        const QString work = home.path() + "/QXR05/";
        QProcess cli;
        cli.setProcessEnvironment(cliEnvironment(home.path(), &server));
        cli.start(QStringLiteral(QV_CLI), {"upgrade", "--online", "--yes", "--timeout", "120"});
        QTRY_VERIFY_WITH_TIMEOUT(entriesOf(work).join(' ').contains(".download-"), 30000);
        cli.kill();
        QVERIFY(cli.waitForFinished(10000));
        QFile ini(work + "UpdateInfoQXR05.ini");
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray builtIn = ini.readAll();
        ini.close();
        QCOMPARE(builtIn.size(), 76);
        QCOMPARE(entriesOf(work).size(), 2);  // the description and the staging folder

        cli.start(QStringLiteral(QV_CLI), {"package"});
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(entriesOf(work), QStringList{"UpdateInfoQXR05.ini"});
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QCOMPARE(ini.readAll(), builtIn);
    }
};

QTEST_GUILESS_MAIN(TestOnlineUpgrade)
#include "test_online_upgrade.moc"
