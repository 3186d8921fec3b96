// The desktop's power services on a private bus, against python3-dbusmock's logind and
// upower templates: the sleep inhibitor taken, held by one close-on-exec descriptor
// and let go (also when the answer comes after the release); going on without logind,
// said once; and what UPower's display device means for an upgrade.
#include "platform/power_status.h"
#include "platform/sleep_inhibitor.h"
#include "support/dbus_mock.h"
#include "support/trace_capture.h"
#include "support/wifi_sim.h"

#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <fcntl.h>

using namespace qv;
using qv::test::DbusMock;
using qv::test::logindInhibitors;

namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kUPower = QStringLiteral("org.freedesktop.UPower");

bool answered(QSignalSpy &spy, bool held)
{
    return (spy.size() == 1 || spy.wait(10000)) && spy.size() == 1 && spy.at(0).at(0).toBool() == held;
}

} // namespace

class TstPowerServices : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DbusMock> m_upower;

private slots:
    void initTestCase()
    {
        if (!qv::test::WifiSim::onPrivateBus())
            QSKIP("needs a private bus standing in for the system bus (private-bus.sh)");
    }

    // No logind on the bus: nothing is held, the caller hears so at once, and the
    // support log is told once however often it is asked.
    void withoutLogindNothingIsHeldAndTheLogSaysSoOnce()
    {
        qv::test::TraceCapture trace;
        SleepInhibitor inhibitor;
        for (int i = 0; i < 2; ++i) {
            QSignalSpy spy(&inhibitor, &SleepInhibitor::answered);
            inhibitor.take(QStringLiteral("test"));
            QVERIFY(answered(spy, false));
            QVERIFY(!inhibitor.held());
            QVERIFY(!inhibitor.wanted());
        }
        QCOMPARE(trace.count(QStringLiteral("No logind inhibitor")), 1);
    }

    void inhibitorIsHeldByOneDescriptorAndLetGo()
    {
        DbusMock logind(QStringLiteral("logind"), kLogind);
        QVERIFY(logind.ready());
        QCOMPARE(logindInhibitors(logind), QStringList());
        {
            SleepInhibitor inhibitor;
            QSignalSpy spy(&inhibitor, &SleepInhibitor::answered);
            inhibitor.take(QStringLiteral("Upgrading"));
            inhibitor.take(QStringLiteral("Upgrading"));  // asked for already: no second one
            QVERIFY(answered(spy, true));
            QVERIFY(inhibitor.held());
            QCOMPARE(logindInhibitors(logind),
                     QStringList{QStringLiteral("sleep:shutdown:idle:handle-lid-switch|Quorvane|Upgrading|block")});
            // Never inherited by a child: the child would hold the computer awake.
            const int flags = ::fcntl(inhibitor.fd(), F_GETFD);
            QVERIFY(flags >= 0 && (flags & FD_CLOEXEC));

            // Let go: logind hears the descriptor close (the reply's copies are gone too).
            inhibitor.release();
            QVERIFY(!inhibitor.held());
            QTRY_COMPARE_WITH_TIMEOUT(logindInhibitors(logind), QStringList(), 10000);

            // Taken again; the object's end lets it go.
            spy.clear();
            inhibitor.take(QStringLiteral("again"));
            QVERIFY(answered(spy, true));
            QCOMPARE(logindInhibitors(logind).size(), 1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(logindInhibitors(logind), QStringList(), 10000);

        // Let go before logind answered: the descriptor that comes later is closed on
        // arrival, and a new request is held on its own.
        SleepInhibitor inhibitor;
        QSignalSpy spy(&inhibitor, &SleepInhibitor::answered);
        inhibitor.take(QStringLiteral("late"));
        inhibitor.release();
        inhibitor.take(QStringLiteral("second"));
        QVERIFY(spy.wait(10000));
        QCOMPARE(spy.size(), 1);  // the first answer is dropped without a word
        QVERIFY(inhibitor.held());
        QTRY_COMPARE_WITH_TIMEOUT(logindInhibitors(logind),
                                  QStringList{QStringLiteral("sleep:shutdown:idle:handle-lid-switch|Quorvane|second|block")},
                                  10000);
        inhibitor.release();
        QTRY_COMPARE_WITH_TIMEOUT(logindInhibitors(logind), QStringList(), 10000);
    }

    void powerIsUnknownWithoutUPower()
    {
        const PowerStatus s = readPowerStatus();
        QVERIFY(!s.known);
        QVERIFY(!s.low());
    }

    void powerTable_data()
    {
        QTest::addColumn<bool>("onBattery");
        QTest::addColumn<uint>("type");
        QTest::addColumn<uint>("state");
        QTest::addColumn<double>("percent");
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("low");
        QTest::addColumn<int>("shown");
        // UpDeviceKind: 0 unknown, 1 line power, 2 battery. UpDeviceState: 1 charging,
        // 2 discharging, 3 empty, 4 fully charged.
        QTest::newRow("desktop, no battery") << false << 0u << 0u << 0.0 << false << false << 0;
        QTest::newRow("battery not present") << true << 2u << 2u << 10.0 << false << false << 10;
        QTest::newRow("on mains, charging at 18 %") << false << 2u << 1u << 18.0 << true << false << 18;
        QTest::newRow("on mains, full") << false << 2u << 4u << 100.0 << true << false << 100;
        QTest::newRow("on mains, battery still reads discharging") << false << 2u << 2u << 18.0 << true << false << 18;
        QTest::newRow("on battery at 80 %") << true << 2u << 2u << 80.0 << true << false << 80;
        QTest::newRow("on battery at 30 %") << true << 2u << 2u << 30.0 << true << false << 30;
        QTest::newRow("on battery at 29.6 %") << true << 2u << 2u << 29.6 << true << true << 29;
        QTest::newRow("on battery at 18 %") << true << 2u << 2u << 18.0 << true << true << 18;
        QTest::newRow("battery empty at 2 %") << true << 2u << 3u << 2.0 << true << true << 2;
    }

    void powerTable()
    {
        QFETCH(bool, onBattery);
        QFETCH(uint, type);
        QFETCH(uint, state);
        QFETCH(double, percent);
        QFETCH(bool, present);
        QFETCH(bool, low);
        QFETCH(int, shown);
        if (!m_upower)
            m_upower = std::make_unique<DbusMock>(QStringLiteral("upower"), kUPower);
        QVERIFY(m_upower->ready());
        const QDBusMessage set = m_upower->call(
            QStringLiteral("/org/freedesktop/UPower"), QStringLiteral("org.freedesktop.DBus.Mock"),
            QStringLiteral("SetupDisplayDevice"),
            {type, state, percent, percent, 100.0, 0.0, qint64(3600), qint64(0), present, QString(), 1u});
        QVERIFY2(set.type() == QDBusMessage::ReplyMessage, qPrintable(set.errorMessage()));
        const QDBusMessage setOnBattery = m_upower->call(
            QStringLiteral("/org/freedesktop/UPower"), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Set"),
            {kUPower, QStringLiteral("OnBattery"), QVariant::fromValue(QDBusVariant(onBattery))});
        QVERIFY2(setOnBattery.type() == QDBusMessage::ReplyMessage, qPrintable(setOnBattery.errorMessage()));

        const PowerStatus s = readPowerStatus();
        QVERIFY(s.known);
        QCOMPARE(s.low(), low);
        if (s.battery)
            QCOMPARE(s.wholePercent(), shown);
    }

    void cleanupTestCase() { m_upower.reset(); }
};

QTEST_GUILESS_MAIN(TstPowerServices)
#include "tst_power_services.moc"
