// quorvane-cli's Wi-Fi commands against python3-dbusmock's NetworkManager on a
// private bus (run through tests/core/wifi/private-bus.sh): the JSON scan, the hint
// when the service is absent, and a join whose support log holds no pass phrase.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kNm = QStringLiteral("org.freedesktop.NetworkManager");
const QString kDevice = QStringLiteral("/org/freedesktop/NetworkManager/Devices/wlan0");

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

QDBusMessage mockCall(const QString &method, const QVariantList &args)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kNm, "/org/freedesktop", "org.freedesktop.DBus.Mock", method);
    m.setArguments(args);
    return QDBusConnection::systemBus().call(m);
}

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
    QTemporaryDir m_home;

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
        QVERIFY(waitForService(true));
        QDBusMessage r = mockCall("AddWiFiDevice", {"wlan0", "wlan0", 30});
        QVERIFY2(r.type() == QDBusMessage::ReplyMessage, qPrintable(r.errorMessage()));
        const uint wpa2Psk = 0x108;
        struct Ap {
            const char *name, *ssid, *bssid;
            uchar strength;
        };
        for (const Ap &ap : {Ap{"kit", "JQZ-5A21", "02:7B:3D:00:00:01", 72}, Ap{"kit2", "JQZ-77B0", "02:7B:3D:00:00:09", 40},
                             Ap{"foreign", "Cafe JQZ", "00:11:22:33:44:55", 95}}) {
            r = mockCall("AddAccessPoint", {kDevice, ap.name, ap.ssid, ap.bssid, 2u, 2437u, 54000u,
                                            QVariant::fromValue(ap.strength), wpa2Psk});
            QVERIFY2(r.type() == QDBusMessage::ReplyMessage, qPrintable(r.errorMessage()));
        }
    }

private slots:
    void initTestCase()
    {
        const QByteArray system = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (system.isEmpty() || system != qgetenv("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("needs a private bus: run through tests/core/wifi/private-bus.sh");
        QVERIFY(m_home.isValid());
    }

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
        QCOMPARE(networks.size(), 2);
        QCOMPARE(networks[0]["ssid"].toString(), QStringLiteral("JQZ-5A21"));
        QCOMPARE(networks[0]["strength"].toString(), QStringLiteral("strong"));
        QCOMPARE(networks[0]["signal"].toInt(), 72);
        QCOMPARE(networks[1]["strength"].toString(), QStringLiteral("medium"));

        // The join writes the pass phrase into NetworkManager; the trace of it goes to
        // the console (-v) and the support log, neither of which may show it.
        const Run join = cli({"-v", "wifi-connect", "JQZ-5A21"});
        QCOMPARE(join.code, 0);
        QCOMPARE(join.out, QStringLiteral("JQZ-5A21: profile stored, connect requested\n"));
        QVERIFY2(join.err.contains("WlanSetProfile"), qPrintable(join.err));
        QFile log(m_home.path() + "/state/quorvane/quorvane-cli.log");
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        QVERIFY(logged.contains("WlanSetProfile"));
        for (const QByteArray &text : {logged, join.err.toUtf8(), join.out.toUtf8()})
            QVERIFY(!text.contains("5092813046"));
    }

    // No NetworkManager: the platform's error line, then what it means.
    void serviceAbsent()
    {
        QVERIFY(waitForService(false));
        const Run text = cli({"wifi-scan"});
        QCOMPARE(text.code, 1);
        QCOMPARE(text.out, QStringLiteral("WlanOpenHandle failed with error: 1062\n"
                                          "The NetworkManager service could not be reached: is it installed and "
                                          "running (systemctl status NetworkManager)?\n"));
        const Run json = cli({"wifi-scan", "--json"});
        QCOMPARE(json.code, 1);
        const QJsonObject doc = QJsonDocument::fromJson(json.out.toUtf8()).object();
        QCOMPARE(doc["networks"].toArray().size(), 0);
        QCOMPARE(doc["error"].toString(), QStringLiteral("WlanOpenHandle failed with error: 1062"));
        QVERIFY(doc["hint"].toString().contains("NetworkManager service could not be reached"));
        QCOMPARE(cli({"wifi-connect", "JQZ"}).out.count("could not be reached"), 1);
    }
};

QTEST_GUILESS_MAIN(TestCliWifi)
#include "test_cli_wifi.moc"
