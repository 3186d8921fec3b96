// quorvane-cli's Wi-Fi commands against python3-dbusmock's NetworkManager on a
// private bus (run through tests/core/wifi/private-bus.sh): the JSON scan, the hint
// when the service is absent, and a join whose support log holds no pass phrase.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs the built command line program as a child process and judges it by its exit code, standard
// output and standard error. A test usually calls startMock() first, which puts a fresh mock
// NetworkManager with three access points on the bus, then cli() once or more, and cleanup() takes
// the mock away again. The mock's networks and profiles therefore end with each test, while the
// folders under m_home, with the support log, last for the whole run. serviceAbsent() leaves the
// mock out on purpose and needs the name to be free.
const QString kNm = QStringLiteral("org.freedesktop.NetworkManager");
const QString kDevice = QStringLiteral("/org/freedesktop/NetworkManager/Devices/wlan0");

// Polls every 50 ms, for up to 15 s, until the name's presence on the bus equals `present`; false
// means the time ran out. It serves both directions: true after starting the mock, false after
// stopping it.
bool waitForService(bool present)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000) {
        if (QDBusConnection::systemBus().interface()->isServiceRegistered(kNm).value() == present)
            return true;
        QTest::qWait(50);
    }
    return false;
}

// Blocks until the mock answers. A refused call comes back as an error message, not as an
// exception, so callers have to check the reply's type. The default path suits the template's own
// helpers; replacing a method of NetworkManager needs that object's path instead.
QDBusMessage mockCall(const QString &method, const QVariantList &args, const QString &path = "/org/freedesktop")
{
    QDBusMessage m = QDBusMessage::createMethodCall(kNm, path, "org.freedesktop.DBus.Mock", method);
    m.setArguments(args);
    return QDBusConnection::systemBus().call(m);
}

// A code still at -1 means that the program did not start or did not end in time, as cli() fills
// the fields only after a finished run.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

} // namespace

class TestCliWifi : public QObject {
    Q_OBJECT

private:
    QProcess m_mock;
    // Shared by all tests of the run, so the log read in one test may also hold lines of earlier
    // commands.
    QTemporaryDir m_home;

    // Points the config, state and data folders into m_home, so that the user's own settings and
    // logs are neither read nor changed. Blocking here is fine because the mock is a process of
    // its own and goes on answering.
    Run cli(const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", m_home.path() + "/config");
        env.insert("XDG_STATE_HOME", m_home.path() + "/state");
        env.insert("XDG_DATA_HOME", m_home.path() + "/data");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QV_CLI), args);
        Run r;
        // On a timeout the Run goes back with code -1 and empty texts, and QProcess kills the
        // child as `p` is destroyed.
        if (!p.waitForFinished(60000))
            return r;
        r.code = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    void startMock()
    {
        m_mock.setProgram(QStringLiteral("/usr/bin/python3"));
        m_mock.setArguments({"-m", "dbusmock", "--template", "networkmanager"});
        m_mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_mock.start();
        QVERIFY(m_mock.waitForStarted());
        // A started process does not own its bus name yet; a call made before that would fail.
        QVERIFY(waitForService(true));
        QDBusMessage r = mockCall("AddWiFiDevice", {"wlan0", "wlan0", 30});
        QVERIFY2(r.type() == QDBusMessage::ReplyMessage, qPrintable(r.errorMessage()));
        const uint wpa2Psk = 0x108;
        struct Ap {
            const char *name, *ssid, *bssid;
            uchar strength;
        };
        // Two kit networks and a foreign one. The foreign one is the strongest (95) and has JQZ in
        // its name, so a filter by signal or by a loose name match would let it through.
        for (const Ap &ap : {Ap{"kit", "JQZ-5A21", "02:7B:3D:00:00:01", 72}, Ap{"kit2", "JQZ-77B0", "02:7B:3D:00:00:09", 40},
                             Ap{"foreign", "Cafe JQZ", "00:11:22:33:44:55", 95}}) {
            // The argument types must match the mock's D-Bus signature: the u suffixes give
            // unsigned integers, and fromValue keeps the strength a byte where a plain conversion
            // would make it an int.
            r = mockCall("AddAccessPoint", {kDevice, ap.name, ap.ssid, ap.bssid, 2u, 2437u, 54000u,
                                            QVariant::fromValue(ap.strength), wpa2Psk});
            QVERIFY2(r.type() == QDBusMessage::ReplyMessage, qPrintable(r.errorMessage()));
        }
    }

private slots:
    void initTestCase()
    {
        // Equal addresses are the sign of the private bus. The empty check is needed because two
        // unset variables would compare equal too. A failure here keeps the tests from running.
        const QByteArray system = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (system.isEmpty() || system != qgetenv("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("needs a private bus: run through tests/core/wifi/private-bus.sh");
        QVERIFY(m_home.isValid());
    }

    // Runs after every test and every data row, also after a failed one. Waiting for the name to
    // go keeps the next startMock() from taking the old mock for its new one.
    void cleanup()
    {
        if (m_mock.state() != QProcess::NotRunning) {
            m_mock.terminate();
            m_mock.waitForFinished(5000);
        }
        QVERIFY(waitForService(false));
    }

    void scanAsJsonThenJoinWithoutLeakingThePassPhrase()
    {
        startMock();
        const Run scan = cli({"wifi-scan", "--json"});
        QCOMPARE(scan.code, 0);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(scan.out.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(scan.out));
        const QJsonArray networks = doc.object()["networks"].toArray();
        // Two of the three access points: Cafe JQZ is left out.
        QCOMPARE(networks.size(), 2);
        QCOMPARE(networks[0]["ssid"].toString(), QStringLiteral("JQZ-5A21"));
        QCOMPARE(networks[0]["strength"].toString(), QStringLiteral("strong"));
        QCOMPARE(networks[0]["signal"].toInt(), 72);
        QCOMPARE(networks[1]["strength"].toString(), QStringLiteral("medium"));

        // The join writes the pass phrase into NetworkManager; the trace of it goes to
        // the console (-v) and the support log, neither of which may show it.
        const Run join = cli({"-v", "wifi-connect", "JQZ-5A21"});
        QCOMPARE(join.code, 0);
        // Compared whole, which also shows that -v adds nothing to standard output.
        QCOMPARE(join.out, QStringLiteral("JQZ-5A21: profile stored, joined\n"));
        // Proves that the trace was written; without it, finding no pass phrase below would mean
        // nothing. The log gets the same check.
        QVERIFY2(join.err.contains("WlanSetProfile"), qPrintable(join.err));
        QFile log(m_home.path() + "/state/quorvane/quorvane-cli.log");
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        QVERIFY(logged.contains("WlanSetProfile"));
        for (const QByteArray &text : {logged, join.err.toUtf8(), join.out.toUtf8()})
            QVERIFY(!text.contains("5092813046"));
    }

    // A name is typed, not picked: only the kit network of exactly that SSID is
    // joined, and the command waits until NetworkManager runs it.
    void connectTakesTheExactName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("part of two names") << "JQZ";
        QTest::newRow("another letter case") << "jqz-5a21";
        // This network is in reach, so it is refused for not being a kit's, not for being absent.
        QTest::newRow("not a kit network") << "Cafe JQZ";
    }
    void connectTakesTheExactName()
    {
        QFETCH(QString, name);
        startMock();
        const Run r = cli({"wifi-connect", name});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.contains(QStringLiteral("no kit network named \"%1\"").arg(name)), qPrintable(r.err));
        QVERIFY2(r.err.contains("Kit networks in reach: JQZ-5A21, JQZ-77B0"), qPrintable(r.err));
        // Nothing was stored or joined.
        QVERIFY(!cli({"-v", "wifi-connect", name}).err.contains("WlanSetProfile"));
        const Run scan = cli({"wifi-scan", "--json"});
        QCOMPARE(QJsonDocument::fromJson(scan.out.toUtf8()).object()["networks"].toArray().size(), 2);
    }

    // Joined is what NetworkManager reports, within --wait-seconds; a connection that
    // never becomes active is a failure, and --json says how far it got.
    void connectWaitsUntilJoined()
    {
        startMock();
        const Run joined = cli({"wifi-connect", "JQZ-77B0", "--json"});
        QCOMPARE(joined.code, 0);
        QJsonObject doc = QJsonDocument::fromJson(joined.out.toUtf8()).object();
        QCOMPARE(doc["ssid"].toString(), QStringLiteral("JQZ-77B0"));
        QCOMPARE(doc["joined"].toBool(), true);
        QCOMPARE(doc["profile"].toString(), QStringLiteral("stored"));

        // From now on NetworkManager accepts a request but never activates anything.
        QDBusMessage r = mockCall("AddMethod",
                                  {kNm, "ActivateConnection", "ooo", "o",
                                   "ret = dbus.ObjectPath('/org/freedesktop/NetworkManager/ActiveConnection/99')"},
                                  "/org/freedesktop/NetworkManager");
        // Must have worked: with the template's own method still in place the next join could
        // succeed. The replacement returns the path of a connection that nobody created.
        QVERIFY2(r.type() == QDBusMessage::ReplyMessage, qPrintable(r.errorMessage()));
        // The 2 s bound ends the command long before the 60 s limit in cli().
        const Run stuck = cli({"wifi-connect", "JQZ-5A21", "--wait-seconds", "2", "--json"});
        QCOMPARE(stuck.code, 1);
        doc = QJsonDocument::fromJson(stuck.out.toUtf8()).object();
        QCOMPARE(doc["joined"].toBool(), false);
        // Together with joined = false this tells an accepted request that led nowhere from one
        // never made.
        QCOMPARE(doc["connectRequested"].toBool(), true);
        QVERIFY2(doc["error"].toString().contains("not joined within 2 s"), qPrintable(stuck.out));
        QVERIFY2(stuck.err.contains("not joined within 2 s"), qPrintable(stuck.err));
    }

    // Completion in plain bash, without the bash-completion package: commands, and the
    // kit networks in reach for wifi-connect (options before the command skipped).
    void completionOffersKitNetworks()
    {
        startMock();
        // Calls the completion function as bash would, with the last word as the one being
        // completed: for "quorvane-cli" and "wifi-c" COMP_CWORD is 1. The result is one candidate
        // per entry.
        auto complete = [](const QStringList &words) {
            QProcess bash;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("PATH", QFileInfo(QStringLiteral(QV_CLI)).absolutePath() + ":" + env.value("PATH"));
            bash.setProcessEnvironment(env);
            QString script = QStringLiteral("source '%1' || exit 9; COMP_WORDS=(").arg(QStringLiteral(QV_COMPLETION));
            // The quotes keep an empty word as an element of its own, which the bare
            // "wifi-connect" case needs; a word must not hold a single quote itself.
            for (const QString &w : words)
                script += "'" + w + "' ";
            script += QStringLiteral("); COMP_CWORD=%1; _quorvane_cli; printf '%s\\n' \"${COMPREPLY[@]}\"").arg(words.size() - 1);
            bash.start("bash", {"--norc", "--noprofile", "-c", script});
            bash.waitForFinished(30000);
            // With no candidates printf still writes one empty line, which SkipEmptyParts drops.
            return QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        };
        QCOMPARE(complete({"quorvane-cli", "wifi-c"}), QStringList{"wifi-connect"});
        QCOMPARE(complete({"quorvane-cli", "wifi-connect", ""}), (QStringList{"JQZ-5A21", "JQZ-77B0"}));
        // The option and its value 5 are passed over, then JQZ-7 fits JQZ-77B0 but not JQZ-5A21.
        QCOMPARE(complete({"quorvane-cli", "--wait-seconds", "5", "wifi-connect", "JQZ-7"}), QStringList{"JQZ-77B0"});
        QCOMPARE(complete({"quorvane-cli", "help", "wifi-s"}), QStringList{"wifi-scan"});
    }

    // No NetworkManager: what happened and what to do, on stderr.
    void serviceAbsent()
    {
        QVERIFY(waitForService(false));
        const Run text = cli({"wifi-scan"});
        QCOMPARE(text.code, 1);
        QCOMPARE(text.out, QString());
        QCOMPARE(text.err, QStringLiteral("quorvane-cli wifi-scan: NetworkManager is not running or not reachable on "
                                          "the system bus\n"
                                          "Is NetworkManager installed and running (systemctl status NetworkManager)?\n"));
        const Run json = cli({"wifi-scan", "--json"});
        QCOMPARE(json.code, 1);
        const QJsonObject doc = QJsonDocument::fromJson(json.out.toUtf8()).object();
        QCOMPARE(doc["networks"].toArray().size(), 0);
        QCOMPARE(doc["error"].toString(), QStringLiteral("NetworkManager is not running or not reachable on the system bus"));
        QVERIFY(doc["hint"].toString().contains("systemctl status NetworkManager"));
        const Run connect = cli({"wifi-connect", "JQZ-5A21"});
        QCOMPARE(connect.code, 1);
        QCOMPARE(connect.out, QString());
        // The reason is told once, not again by each step of the join.
        QCOMPARE(connect.err.count("not reachable on the system bus"), 1);
        QVERIFY(!(text.err + json.out + connect.err).contains("1062"));
    }
};

// An application without a GUI is enough for the event loop and D-Bus, so no display is needed.
QTEST_GUILESS_MAIN(TestCliWifi)
#include "test_cli_wifi.moc"
