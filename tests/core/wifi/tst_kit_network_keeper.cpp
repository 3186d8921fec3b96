// Keeping the kit's network through the units' reboot: what the start of an upgrade
// remembers, and what a look during the wait asks of the WLAN service, against an
// in-memory one.
#include "fake_wlan.h"
#include "core/wifi/kit_network_keeper.h"

#include <QTest>

using namespace qv;
using namespace qvtest;

namespace {

const QByteArray kKit("JQZ-5A21");
const QByteArray kHome("Home Office");
constexpr uint32_t kConnected = kWlanNetworkHasProfile | kWlanNetworkConnected;

QString profileText(const QString &name, const QString &ssid)
{
    WlanProfile p;
    p.name = name;
    p.ssidName = ssid;
    p.connectionType = QStringLiteral("ESS");
    p.connectionMode = QStringLiteral("manual");
    p.authentication = QStringLiteral("WPA2PSK");
    p.encryption = QStringLiteral("AES");
    return renderWlanProfile(p);
}

// One interface; `kit` and `home` say how each network is listed: "" not in reach,
// "seen" in reach, "active" in reach and run by the interface; "foreign seen" and
// "foreign active" give the kit's name to an access point without the kit's BSSID
// prefix. `profiles` are stored as name, SSID, name, SSID, ...
void setUp(FakeWlan &w, const QString &kit, const QString &home, const QStringList &profiles)
{
    FakeInterface &i = w.addInterface(QStringLiteral("wlan0"));
    const auto list = [&i](const QByteArray &ssid, const QString &how, std::array<uint8_t, 6> bssid) {
        if (how.isEmpty())
            return;
        i.add(ssid, 80, 0, bssid);
        i.add(ssid, 80, how.endsWith(QLatin1String("active")) ? kConnected : kWlanNetworkHasProfile, bssid);
    };
    list(kKit, kit, kit.startsWith(QLatin1String("foreign")) ? kOtherBssid : kKitBssid);
    list(kHome, home, kOtherBssid);
    for (int k = 0; k + 1 < profiles.size(); k += 2)
        w.profiles.emplace_back(profiles.at(k), profileText(profiles.at(k), profiles.at(k + 1)));
}

} // namespace

class TestKitNetworkKeeper : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The start of an upgrade: the kit's network is remembered only when the interface
    // runs it, with the profile that joins it again.
    void remembered_data()
    {
        QTest::addColumn<QString>("kit");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QStringList>("profiles");
        QTest::addColumn<QByteArray>("ssid");
        QTest::addColumn<QString>("profile");
        const QStringList usual{"Home Office", "Home Office", "JQZ-5A21", "JQZ-5A21"};
        QTest::newRow("kit active") << "active" << "seen" << usual << kKit << "JQZ-5A21";
        QTest::newRow("its profile named otherwise")
            << "active" << "seen" << QStringList{"Home Office", "Home Office", "Camera kit", "JQZ-5A21"} << kKit
            << "Camera kit";
        QTest::newRow("the profile named as the network first")
            << "active" << "" << QStringList{"JQZ-5A21 1", "JQZ-5A21", "JQZ-5A21", "JQZ-5A21"} << kKit << "JQZ-5A21";
        QTest::newRow("home active") << "seen" << "active" << usual << QByteArray() << "";
        QTest::newRow("nothing active") << "seen" << "seen" << usual << QByteArray() << "";
        QTest::newRow("kit's name without the kit's access point") << "foreign active" << "seen" << usual << QByteArray() << "";
        QTest::newRow("no profile of the kit")
            << "active" << "seen" << QStringList{"Home Office", "Home Office"} << QByteArray() << "";
    }
    void remembered()
    {
        QFETCH(QString, kit);
        QFETCH(QString, home);
        QFETCH(QStringList, profiles);
        QFETCH(QByteArray, ssid);
        QFETCH(QString, profile);
        FakeWlan w;
        setUp(w, kit, home, profiles);
        std::unique_ptr<WlanClient> client;
        QCOMPARE(w.open(&client), kWlanOk);
        const ActiveKitNetwork found = FindActiveKitNetwork(*client, QStringLiteral("wlan0"));
        QCOMPARE(found.ssid, ssid);
        QCOMPARE(found.profile, profile);
        QVERIFY(w.log.empty());
    }

    // A look during the wait: the kit's profile is asked to connect only when the
    // interface runs something else (or nothing) and the kit is in reach again, and
    // nothing is ever stored, changed or deleted.
    void look_data()
    {
        QTest::addColumn<QString>("kit");
        QTest::addColumn<QString>("home");
        QTest::addColumn<bool>("mayRequest");
        QTest::addColumn<bool>("inReach");
        QTest::addColumn<QByteArray>("active");
        QTest::addColumn<bool>("requested");
        QTest::newRow("still on the kit") << "active" << "seen" << true << true << kKit << false;
        QTest::newRow("home joined, kit back") << "seen" << "active" << true << true << kHome << true;
        QTest::newRow("home joined, kit away") << "" << "active" << true << false << kHome << false;
        QTest::newRow("no network, kit back") << "seen" << "seen" << true << true << QByteArray() << true;
        QTest::newRow("asked a moment ago") << "seen" << "active" << false << true << kHome << false;
        QTest::newRow("kit's name from another access point")
            << "foreign seen" << "active" << true << false << kHome << false;
    }
    void look()
    {
        QFETCH(QString, kit);
        QFETCH(QString, home);
        QFETCH(bool, mayRequest);
        QFETCH(bool, inReach);
        QFETCH(QByteArray, active);
        QFETCH(bool, requested);
        FakeWlan w;
        setUp(w, kit, home, {"Home Office", "Home Office", "Camera kit", "JQZ-5A21"});
        std::unique_ptr<WlanClient> client;
        QCOMPARE(w.open(&client), kWlanOk);
        const KitNetworkLook l = LookAfterKitNetwork(*client, QStringLiteral("wlan0"), {kKit, "Camera kit"}, mayRequest);
        QVERIFY(l.reading.read);
        QCOMPARE(l.reading.kitInReach, inReach);
        QCOMPARE(l.reading.activeSsid, active);
        QCOMPARE(l.requested, requested);
        QCOMPARE(l.accepted, requested);
        const std::vector<QString> log = requested ? std::vector<QString>{"connect Camera kit"} : std::vector<QString>{};
        QCOMPARE(w.log, log);
    }

    void lookWithoutNetworkList()
    {
        FakeWlan w;
        setUp(w, "seen", "active", {"JQZ-5A21", "JQZ-5A21"});
        w.interfaces.front().networksError = kWlanServiceNotActive;
        std::unique_ptr<WlanClient> client;
        QCOMPARE(w.open(&client), kWlanOk);
        const KitNetworkLook l = LookAfterKitNetwork(*client, QStringLiteral("wlan0"), {kKit, "JQZ-5A21"}, true);
        QVERIFY(!l.reading.read);
        QVERIFY(!l.requested);
        QVERIFY(w.log.empty());
    }
};

QTEST_GUILESS_MAIN(TestKitNetworkKeeper)
#include "tst_kit_network_keeper.moc"
