// The NetworkManager backend, the kit network logic on top of it and the wifi
// commands, against python3-dbusmock's networkmanager template. Runs inside
// private-bus.sh, where the "system bus" is a private bus of its own.
#include "capture.h"
#include "platform/settings.h"
#include "platform/wlan_nm.h"
#include "core/wifi/kit_wifi.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace qv;
using namespace qvtest;

namespace {

// Serves as the bus name in call() and also as the interface name of the root object when its
// properties are read.
const QString kNm = QStringLiteral("org.freedesktop.NetworkManager");
// The object path the mock gives to the device added in init(). The backend uses the same path as
// its interface identifier, so it is passed to the client calls as well.
const QString kDevice = QStringLiteral("/org/freedesktop/NetworkManager/Devices/wlan0");
using Settings = QMap<QString, QVariantMap>;

QDBusConnection bus()
{
    return QDBusConnection::systemBus();
}

// Blocks until the reply arrives. A failure comes back as a message of error type and not as an
// exception, so callers that depend on success must check the type.
QDBusMessage call(const QString &path, const QString &iface, const QString &method, const QVariantList &args = {})
{
    QDBusMessage m = QDBusMessage::createMethodCall(kNm, path, iface, method);
    m.setArguments(args);
    return bus().call(m);
}

// Get wraps the value in a D-Bus variant, hence the two steps of unwrapping. A reply without
// arguments gives an invalid QVariant.
QVariant dbusProperty(const QString &path, const QString &iface, const QString &name)
{
    const QDBusMessage r = call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                {iface, name});
    return r.arguments().isEmpty() ? QVariant() : r.arguments().first().value<QDBusVariant>().variant();
}

// The array of paths inside the variant is still in its marshalled form and has to be decoded with
// qdbus_cast.
QList<QDBusObjectPath> paths(const QVariant &v)
{
    return qdbus_cast<QList<QDBusObjectPath>>(v.value<QDBusArgument>());
}

QList<QDBusObjectPath> storedConnections()
{
    const QDBusMessage r = call("/org/freedesktop/NetworkManager/Settings", "org.freedesktop.NetworkManager.Settings",
                                "ListConnections");
    return qdbus_cast<QList<QDBusObjectPath>>(r.arguments().value(0));
}

QList<QDBusObjectPath> activeConnections()
{
    return paths(dbusProperty("/org/freedesktop/NetworkManager", kNm, "ActiveConnections"));
}

// Polls every 50 ms for up to 15 seconds until the name is on the bus or gone from it, depending
// on the argument. A timeout only shows in the return value, so calls belong inside QVERIFY.
bool waitForService(bool present)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000) {
        if (bus().interface()->isServiceRegistered(kNm).value() == present)
            return true;
        QTest::qWait(50);
    }
    return false;
}

} // namespace

// Each test that needs the bus gets a mock process of its own: init() starts and fills it,
// cleanup() ends it. Stored profiles and active connections therefore do not carry over from one
// test to the next, and tests may count them from zero.
class TestWifiNm : public QObject {
    Q_OBJECT

private:
    QProcess m_mock;
    QTemporaryDir m_config;

    // The argument types have to match the mock's method: the numbers are unsigned and the
    // strength is a single byte, which fromValue preserves. A failed check in here leaves only
    // this helper; the caller goes on, though the test is already marked as failed.
    void addAccessPoint(const QString &name, const QString &ssid, const QString &bssid, uchar strength, uint security)
    {
        const QDBusMessage r = call("/org/freedesktop", "org.freedesktop.DBus.Mock", "AddAccessPoint",
                                    {kDevice, name, ssid, bssid, 2u, 2437u, 54000u, QVariant::fromValue(strength), security});
        QVERIFY2(r.type() == QDBusMessage::ReplyMessage, qPrintable(r.errorMessage()));
    }

private slots:
    void initTestCase()
    {
        // Both addresses must be set and equal, as private-bus.sh arranges. Otherwise the tests
        // might reach the machine's real system bus and store connections in its NetworkManager.
        const QByteArray system = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (system.isEmpty() || system != qgetenv("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("needs a private bus: run through tests/wifi/private-bus.sh");
        QVERIFY(bus().isConnected());
        QVERIFY(m_config.isValid());
        // Child processes inherit this variable, so the command line tool in commandLine() uses
        // the same empty settings as the test itself.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        // Needed before qdbus_cast can decode the nested map that GetSettings returns.
        qDBusRegisterMetaType<Settings>();
    }

    // A Wi-Fi device that sees one kit network (two access points), one foreign
    // network and one open network that carries the kit's name and prefix.
    void init()
    {
        if (QTest::currentTestFunction() == QLatin1String("securityMapping"))
            return;  // needs no bus
        m_mock.setProgram(QStringLiteral("/usr/bin/python3"));
        m_mock.setArguments({"-m", "dbusmock", "--template", "networkmanager"});
        m_mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_mock.start();
        QVERIFY(m_mock.waitForStarted());
        // A started process is not yet a usable service. The calls below would fail if they were
        // sent before the mock owns its bus name.
        QVERIFY(waitForService(true));
        const QDBusMessage r =
            call("/org/freedesktop", "org.freedesktop.DBus.Mock", "AddWiFiDevice", {"wlan0", "wlan0", 30});
        QVERIFY2(r.type() == QDBusMessage::ReplyMessage, qPrintable(r.errorMessage()));
        const uint wpa2Psk = 0x108;  // PSK key management, CCMP pairwise
        // The foreign network is the strongest and has the marker in its name, so only its BSSID
        // keeps it out. The open one has the right name and prefix and fails by its security value
        // 0.
        addAccessPoint("foreign", "Cafe JQZ", "00:11:22:33:44:55", 95, wpa2Psk);
        addAccessPoint("kit", "JQZ-5A21", "02:7B:3D:00:00:01", 30, wpa2Psk);
        addAccessPoint("open", "JQZ-Open", "02:7B:3D:00:00:02", 90, 0);
        // The second access point of the kit is stronger than the first, 72 against 30, and is
        // added later. The scan must report 72 and not the value it saw first.
        addAccessPoint("kit2", "JQZ-5A21", "02:7B:3D:00:00:03", 72, wpa2Psk);
    }

    void cleanup()
    {
        // The process is not running after securityMapping, which skips it, or after
        // serviceAbsent, which ends it itself.
        if (m_mock.state() != QProcess::NotRunning) {
            m_mock.terminate();
            m_mock.waitForFinished(5000);
        }
        // Waits until the name is gone. Otherwise the next init() could take the old registration
        // for its new mock and send calls to a process that is ending.
        QVERIFY(waitForService(false));
    }

    void scanListsTheKitNetwork()
    {
        KitNetworkListModel list;
        qint32 found = 0;
        StdoutCapture out;
        QVERIFY(CheckWifiAndScan(systemWlanService(), list, found));
        QCOMPARE(out.text(), QString());
        QCOMPARE(list.RowCount(), 1);
        QCOMPARE(list.row(0).text, QStringLiteral("JQZ-5A21"));
        QCOMPARE(list.row(0).quality, 72u);  // the stronger of its two access points
        // Quality 72 is above the bound of 68. The first access point's 30 would have given the
        // weak icon.
        QCOMPARE(list.row(0).iconId, kIconSignalStrong);
        QCOMPARE(found, 1);
    }

    void connectStoresOneProfileAndActivates()
    {
        std::vector<KitConnectStep> steps;
        // The name is passed in lower case and still selects the network, as the comparison
        // ignores case.
        QVERIFY(ConnectKitNetwork(systemWlanService(), QStringLiteral("jqz-5a21"), &steps));
        QCOMPARE(steps.size(), size_t(1));
        QVERIFY(steps[0].profileWritten && steps[0].connectAccepted);

        const QList<QDBusObjectPath> stored = storedConnections();
        QCOMPARE(stored.size(), 1);
        const QDBusMessage r = call(stored[0].path(), "org.freedesktop.NetworkManager.Settings.Connection", "GetSettings");
        const Settings s = qdbus_cast<Settings>(r.arguments().value(0));
        QCOMPARE(s["connection"]["id"].toString(), QStringLiteral("JQZ-5A21"));
        QCOMPARE(s["connection"]["type"].toString(), QStringLiteral("802-11-wireless"));
        // The counterpart of the connection mode "manual" in the profile text: the kit is not to
        // be joined unasked.
        QCOMPARE(s["connection"]["autoconnect"].toBool(), false);
        QCOMPARE(s["802-11-wireless"]["ssid"].toByteArray(), QByteArray("JQZ-5A21"));
        QCOMPARE(s["802-11-wireless"]["mode"].toString(), QStringLiteral("infrastructure"));
        QCOMPARE(s["802-11-wireless-security"]["key-mgmt"].toString(), QStringLiteral("wpa-psk"));
        // The mock hands the key back, which makes this check possible. NetworkManager itself
        // leaves secrets out of a GetSettings reply.
        QCOMPARE(s["802-11-wireless-security"]["psk"].toString(), settings::kitPassPhrase());

        QList<QDBusObjectPath> active = activeConnections();
        QCOMPARE(active.size(), 1);
        const QString ac = active[0].path();
        const QString acIface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
        // The active connection must refer to the profile that was just stored and, below, run on
        // wlan0. A second, separately created profile would fail here.
        QCOMPARE(dbusProperty(ac, acIface, "Connection").value<QDBusObjectPath>().path(), stored[0].path());
        QCOMPARE(paths(dbusProperty(ac, acIface, "Devices")).value(0).path(), kDevice);

        // Joined: the list holds the network once without flags and once for its
        // stored profile, flagged as connected.
        std::unique_ptr<WlanClient> client;
        QCOMPARE(systemWlanService().open(&client), uint32_t(kWlanOk));
        std::vector<WlanAvailableNetwork> networks;
        QCOMPARE(client->availableNetworks(kDevice, &networks), uint32_t(kWlanOk));
        QStringList entries;
        for (const WlanAvailableNetwork &n : networks)
            entries << QStringLiteral("%1/%2").arg(QString::fromLatin1(n.ssid)).arg(n.flags);
        // Flags 3 means that both bits are set, connected and has a profile. The scan skips that
        // entry and keeps the one with flags 0.
        QCOMPARE(entries, QStringList({"Cafe JQZ/0", "JQZ-5A21/0", "JQZ-5A21/3", "JQZ-Open/0"}));

        // ... so the scan still offers it: choosing the kit again after a join works.
        KitNetworkListModel list;
        qint32 found = 0;
        QVERIFY(CheckWifiAndScan(systemWlanService(), list, found));
        QCOMPARE(list.RowCount(), 1);
        QCOMPARE(list.row(0).text, QStringLiteral("JQZ-5A21"));

        // The second pass finds the stored profile by name and only connects, once
        // per list entry of the network.
        steps.clear();
        QVERIFY(ConnectKitNetwork(systemWlanService(), QStringLiteral("JQZ-5A21"), &steps));
        // Two steps for one network, because the connect pass does not look at the flags and so
        // takes both list entries.
        QCOMPARE(steps.size(), size_t(2));
        for (const KitConnectStep &s : steps)
            QVERIFY(s.profileFound && !s.profileWritten && s.connectAccepted);
        QCOMPARE(storedConnections().size(), 1);
    }

    void profileTextCarriesNoSecret()
    {
        // Stores the profile first, since the mock of this test starts without any.
        QVERIFY(ConnectKitNetwork(systemWlanService(), QStringLiteral("JQZ-5A21")));
        std::unique_ptr<WlanClient> c;
        QCOMPARE(systemWlanService().open(&c), uint32_t(kWlanOk));
        QString text;
        QCOMPARE(c->profileText(kDevice, QStringLiteral("JQZ-5A21"), &text), uint32_t(kWlanOk));
        QVERIFY(text.contains("<name>JQZ-5A21</name>"));
        QVERIFY(text.contains("<connectionMode>manual</connectionMode>"));
        QVERIFY(text.contains("<authentication>WPA2PSK</authentication><encryption>AES</encryption>"));
        // The text read back differs from the one that was written: name, mode and security values
        // are there, while the whole shared key block is missing.
        QVERIFY(!text.contains(settings::kitPassPhrase()));
        QVERIFY(!text.contains("sharedKey"));
    }

    void commandLine()
    {
        QProcess cli;
        cli.start(QStringLiteral(QV_CLI), {"wifi-scan"});
        QVERIFY(cli.waitForFinished(30000));
        const QString scan = QString::fromUtf8(cli.readAllStandardOutput());
        QCOMPARE(cli.exitCode(), 0);
        // With the multiline option ^ matches at the start of any line, so the row may come after
        // other output. The name must be followed by spaces and the word for a quality of 68 or
        // more.
        QVERIFY2(scan.contains(QRegularExpression("^JQZ-5A21 +strong", QRegularExpression::MultilineOption)),
                 qPrintable(scan));
        QVERIFY(!scan.contains("Cafe") && !scan.contains("JQZ-Open"));

        cli.start(QStringLiteral(QV_CLI), {"wifi-connect", "JQZ-5A21"});
        QVERIFY(cli.waitForFinished(30000));
        const QString connect = QString::fromUtf8(cli.readAllStandardOutput());
        QCOMPARE(cli.exitCode(), 0);
        // The exact text matters: it states that the profile was new and that the join was
        // accepted. The bus is then asked for the same facts.
        QCOMPARE(connect, QStringLiteral("JQZ-5A21: profile stored, joined\n"));
        QCOMPARE(storedConnections().size(), 1);
        QCOMPARE(activeConnections().size(), 1);
    }

    void serviceAbsent()
    {
        // Ends the mock in the middle of the test. The wait below is needed so that the calls find
        // no owner of the name, not one that is about to leave.
        m_mock.terminate();
        m_mock.waitForFinished(5000);
        QVERIFY(waitForService(false));
        KitNetworkListModel list;
        list.AddRow({"JQZ-old", kIconSignalStrong, 90});
        qint32 found = 1;
        StdoutCapture out;
        QVERIFY(!CheckWifiAndScan(systemWlanService(), list, found));
        QVERIFY(!ConnectKitNetwork(systemWlanService(), QStringLiteral("JQZ")));
        // One line from the scan and one from the connect pass, each failing at the open step with
        // 1062.
        QCOMPARE(out.text(), QStringLiteral("WlanOpenHandle failed with error: 1062\n"
                                            "WlanOpenHandle failed with error: 1062\n"));
        QCOMPARE(list.RowCount(), 1);
    }

    // A NetworkManager that stops answering gives the failure path within a few
    // seconds, not the bus's 25 s per call (the bound is what is tested; the margin
    // is wide).
    void hungServiceFailsInBoundedTime()
    {
        ::kill(pid_t(m_mock.processId()), SIGSTOP);
        KitNetworkListModel list;
        qint32 found = 0;
        StdoutCapture out;
        QElapsedTimer t;
        t.start();
        // The stopped process still owns its bus name, so opening succeeds and the first step that
        // waits for an answer fails. That is why the line expected below names the interfaces and
        // not the handle.
        const bool scanned = CheckWifiAndScan(systemWlanService(), list, found);
        const qint64 ms = t.elapsed();
        ::kill(pid_t(m_mock.processId()), SIGCONT);
        // Checks start only after the mock has been resumed. A failing one leaves the function,
        // and a process that is still stopped would not act on the terminate request in cleanup().
        QVERIFY(!scanned);
        QCOMPARE(out.text(), QStringLiteral("WlanEnumInterfaces failed with error: 1062\n"));
        // The limit of 20 seconds is below a single default timeout of 25, so even one call
        // without a shorter timeout of its own would fail the test.
        QVERIFY2(ms < 20000, qPrintable(QString::number(ms)));
    }

    // Access point security flags as default authentication and cipher.
    void securityMapping_data()
    {
        QTest::addColumn<uint>("flags");
        QTest::addColumn<uint>("wpa");
        QTest::addColumn<uint>("rsn");
        QTest::addColumn<uint>("auth");
        QTest::addColumn<uint>("cipher");
        // The values add up from single bits: 0x188 is 0x100 for PSK, 0x80 for CCMP as group
        // cipher and 0x8 for CCMP as pairwise cipher.
        QTest::newRow("RSN PSK CCMP") << 1u << 0u << 0x188u << dot11::kAuthRsnaPsk << dot11::kCipherCcmp;
        // Both sets of flags are present. RSN is preferred to WPA, and of the pairwise bits in
        // 0x10C, 0x8 for CCMP and 0x4 for TKIP, the stronger cipher is chosen.
        QTest::newRow("RSN and WPA PSK, TKIP+CCMP") << 1u << 0x144u << 0x10Cu << dot11::kAuthRsnaPsk << dot11::kCipherCcmp;
        QTest::newRow("RSN 802.1X TKIP") << 1u << 0u << 0x204u << dot11::kAuthRsna << dot11::kCipherTkip;
        QTest::newRow("WPA PSK TKIP") << 1u << 0x144u << 0u << dot11::kAuthWpaPsk << dot11::kCipherTkip;
        QTest::newRow("WPA 802.1X CCMP") << 1u << 0x208u << 0u << dot11::kAuthWpa << dot11::kCipherCcmp;
        // Without WPA or RSN flags the privacy bit is all there is to go by, and it means WEP with
        // open authentication. With that bit cleared, the next row gives no cipher.
        QTest::newRow("privacy only: WEP") << 1u << 0u << 0u << dot11::kAuthOpen << dot11::kCipherWep;
        QTest::newRow("open") << 0u << 0u << 0u << dot11::kAuthOpen << dot11::kCipherNone;
        // 0x488 has the SAE bit 0x400 but not the PSK bit 0x100. The result is an authentication
        // for which profileValues expects no profile.
        QTest::newRow("SAE only") << 1u << 0u << 0x488u << dot11::kAuthWpa3Sae << dot11::kCipherCcmp;
        // Only the key management bit is set. The cipher is reported as unknown and not guessed
        // from the authentication.
        QTest::newRow("PSK, no known pairwise") << 1u << 0u << 0x100u << dot11::kAuthRsnaPsk << dot11::kCipherUnknown;
    }

    void securityMapping()
    {
        QFETCH(uint, flags);
        QFETCH(uint, wpa);
        QFETCH(uint, rsn);
        QFETCH(uint, auth);
        QFETCH(uint, cipher);
        uint32_t a = 0, c = 0;
        nm::authAndCipher(flags, wpa, rsn, &a, &c);
        QCOMPARE(a, auth);
        QCOMPARE(c, cipher);
    }
};

QTEST_GUILESS_MAIN(TestWifiNm)
#include "tst_wifi_nm.moc"
