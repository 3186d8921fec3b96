// upgrade --yes through the reboot of a kit whose network comes from its units: the
// kit's network drops while they reboot, the simulated NetworkManager joins Home
// Office, and the tool joins the kit's network again to verify the units. Runs on a
// private bus (private-bus.sh) inside a private network namespace.
#include "support/kit_wifi_sim.h"
#include "support/program_run.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using qv::test::KitWifiSim;

namespace {

using Run = qv::test::ProgramRun;

Run cli(const QStringList &args, int timeoutMs = 180000)
{
    return qv::test::runProgram(QStringLiteral(QV_CLI), args, QProcessEnvironment::systemEnvironment(), timeoutMs);
}

QList<QJsonObject> jsonEvents(const QString &out, const QString &name)
{
    QList<QJsonObject> found;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.value(QLatin1String("event")).toString() == name)
            found << o;
    }
    return found;
}

const QStringList kUnits{"--units", "2", "--reboot-ms", "3000", "--burn-ms", "1000"};

} // namespace

class TestCliKitNetwork : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (qgetenv("DBUS_SYSTEM_BUS_ADDRESS").isEmpty()
            || qgetenv("DBUS_SYSTEM_BUS_ADDRESS") != qgetenv("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("needs a private bus: run through tests/core/wifi/private-bus.sh");
    }

    // Joined, upgraded; during the reboot Home Office takes over; the tool says so,
    // joins the kit's network again and hears both units back with their new build.
    void regainsTheKitsNetwork()
    {
        KitWifiSim kit(kUnits);
        QVERIFY2(kit.ready(), "the kit's network did not start (is this a private network namespace?)");
        QCOMPARE(kit.network(), QStringList{"active Home Office"});
        const Run join = cli({"wifi-connect", "JQZ-5A21"});
        QCOMPARE(join.code, 0);
        QTRY_VERIFY(kit.network().contains("linkUp JQZ-5A21"));

        const Run up = cli({"upgrade", "--yes", "--json"});
        QVERIFY2(up.code == 0, qPrintable(up.out + up.err));
        const QList<QJsonObject> rejoining = jsonEvents(up.out, "rejoiningKitNetwork");
        QCOMPARE(rejoining.size(), 1);
        QCOMPARE(rejoining[0].value("network").toString(), QStringLiteral("JQZ-5A21"));
        QCOMPARE(rejoining[0].value("instead").toString(), QStringLiteral("Home Office"));
        QVERIFY(rejoining[0].value("accepted").toBool());
        QVERIFY2(up.err.contains("quorvane-cli upgrade: This computer joined Home Office while the units restarted: "
                                 "joining the kit's network JQZ-5A21 again.\n"),
                 qPrintable(up.err));
        // Joined again, said at the next look unless the units were back before it.
        const bool rejoinedSaid = up.err.contains("quorvane-cli upgrade: Joined the kit's network JQZ-5A21 again.\n");
        QCOMPARE(jsonEvents(up.out, "kitNetworkRejoined").size(), rejoinedSaid ? 1 : 0);

        const QString version = kit.unitEvents("back").value(0).value("version").toString();
        const QList<QJsonObject> verified = jsonEvents(up.out, "verified");
        QCOMPARE(verified.size(), 2);
        for (const QJsonObject &v : verified)
            QCOMPARE(v.value("firmwareVersion").toString(), version);
        // The rejoin came in the wait, after the network had dropped and Home Office was joined.
        QCOMPARE(kit.network(), (QStringList{"active Home Office", "active JQZ-5A21", "linkUp JQZ-5A21",
                                             "apGone JQZ-5A21", "disconnected JQZ-5A21", "linkDown JQZ-5A21",
                                             "active Home Office", "apBack JQZ-5A21", "active JQZ-5A21",
                                             "linkUp JQZ-5A21"}));
    }

    // The simulation is not kind: a kit whose network stays away after the reboot is
    // not heard, though its units are up again, and the upgrade ends "did not come back".
    void kitOutOfReachIsNotHeard()
    {
        KitWifiSim kit(kUnits, {"--kit-never-back"});
        QVERIFY(kit.ready());
        QCOMPARE(cli({"wifi-connect", "JQZ-5A21"}).code, 0);
        QTRY_VERIFY(kit.network().contains("linkUp JQZ-5A21"));

        const Run up = cli({"upgrade", "--yes", "--wait-seconds", "12"});
        QCOMPARE(up.code, 6);
        QCOMPARE(up.err.count("did not come back within 12 s"), 2);  // an error: on stderr
        QCOMPARE(kit.unitEvents("back").size(), 2);
        QVERIFY2(!up.err.contains("joining"), qPrintable(up.err));
        QCOMPARE(kit.network().mid(3), (QStringList{"apGone JQZ-5A21", "disconnected JQZ-5A21", "linkDown JQZ-5A21",
                                                   "active Home Office"}));
    }
};

QTEST_GUILESS_MAIN(TestCliKitNetwork)
#include "test_cli_kit_network.moc"
