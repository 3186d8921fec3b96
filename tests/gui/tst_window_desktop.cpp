// The upgrade on the desktop, against the simulated kit and, on a private bus,
// python3-dbusmock's notification_daemon template and a listener for the dock's
// LauncherEntry signal: a notification when the finished box waits and at the end,
// only while the window is not the active one, critical on a failure; a click on it
// brings the window to the front; the dock's progress rises over the whole upgrade
// and is hidden at its end.
#include "gui/app/launcher_progress.h"
#include "gui/app/quorvane_dlg.h"
#include "gui/app/upgrade_desktop.h"
#include "gui/controls/image_button.h"
#include "gui/controls/message_box.h"
#include "gui/pages/device_page.h"
#include "core/protocol/device_table.h"
#include "core/protocol/upgrade_flow.h"
#include "gui/pages/upgrade_boxes.h"
#include "platform/desktop_notifier.h"
#include "support/dbus_mock.h"
#include "support/sim_process.h"
#include "support/wifi_sim.h"
#include "kit_window.h"
#include "window_test_util.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QtTest>

#include <memory>

using namespace qv;
using qvtest::KitWindow;
using qv::test::DbusMock;

namespace {

// A Notify call as the notification service got it.
struct Notification {
    QString app, icon, summary, body;
    uint replaces = 0;
    QStringList actions;
    QVariantMap hints;
};

QList<Notification> notifications(DbusMock &daemon)
{
    const QDBusMessage reply = daemon.call(DesktopNotifier::kPath, QStringLiteral("org.freedesktop.DBus.Mock"),
                                           QStringLiteral("GetMethodCalls"), {QStringLiteral("Notify")});
    QList<Notification> out;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return out;
    const QDBusArgument calls = reply.arguments().constFirst().value<QDBusArgument>();
    calls.beginArray();
    while (!calls.atEnd()) {
        qulonglong when = 0;
        QVariantList args;
        calls.beginStructure();
        calls >> when;
        calls.beginArray();
        while (!calls.atEnd()) {
            QDBusVariant v;
            calls >> v;
            args << v.variant();
        }
        calls.endArray();
        calls.endStructure();
        if (args.size() != 8)
            continue;
        Notification n;
        n.app = args[0].toString();
        n.replaces = args[1].toUInt();
        n.icon = args[2].toString();
        n.summary = args[3].toString();
        n.body = args[4].toString();
        n.actions = qdbus_cast<QStringList>(args[5]);
        n.hints = qdbus_cast<QVariantMap>(args[6]);
        out << n;
    }
    calls.endArray();
    return out;
}

// The LauncherEntry signals, heard on a connection of its own as a dock hears them.
class DockListener : public QObject {
    Q_OBJECT
public:
    DockListener() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("dock")))
    {
        m_bus.connect(QString(), LauncherProgress::kPath, LauncherProgress::kInterface, QStringLiteral("Update"), this,
                      SLOT(update(QString, QVariantMap)));
    }
    ~DockListener() override { QDBusConnection::disconnectFromBus(QStringLiteral("dock")); }
    QList<QVariantMap> updates;
    QStringList uris;
    // The progress values shown, in order.
    QList<double> progress() const
    {
        QList<double> out;
        for (const QVariantMap &u : updates)
            if (u.contains(QStringLiteral("progress")))
                out << u.value(QStringLiteral("progress")).toDouble();
        return out;
    }
    bool lastHidden() const
    {
        for (auto it = updates.crbegin(); it != updates.crend(); ++it)
            if (it->contains(QStringLiteral("progress-visible")))
                return !it->value(QStringLiteral("progress-visible")).toBool();
        return false;
    }
    bool everUrgent() const
    {
        for (const QVariantMap &u : updates)
            if (u.value(QStringLiteral("urgent")).toBool())
                return true;
        return false;
    }

public Q_SLOTS:
    void update(const QString &uri, const QVariantMap &properties)
    {
        uris << uri;
        updates << properties;
    }

private:
    QDBusConnection m_bus;
};


// YES to the question, OK to every notice; the texts of the boxes in order, and what
// the window's foot line said while each was open.
class BoxAnswers {
public:
    explicit BoxAnswers(CQuorvaneDlg *dlg)
    {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, [this, dlg] {
            MessageNewBoxWindow *w = SharedMessageBox.window();
            if (!w || !w->isVisible())
                return;
            texts << SharedMessageBox.item.text;
            footLines << (dlg->noteLine()->isVisible() ? dlg->noteLine()->text() : QString());
            if (w->okButton() && w->okButton()->isVisible())
                w->okButton()->click();
            else
                w->yesButton()->click();
        });
        m_timer.start();
    }
    QStringList texts;
    QStringList footLines;

private:
    QTimer m_timer;
};

} // namespace

class TstWindowDesktop : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DbusMock> m_daemon;

    // Another program's window takes the front (a window of this process stands in),
    // and takes it again once the upgrade runs: the question's box gave the front back
    // to the window, and the user went elsewhere after YES.
    static void putInBackground(QWidget &other, UpgradeFlow *flow)
    {
        other.show();
        other.activateWindow();
        connect(flow, &UpgradeFlow::upgradeStarted, &other, [&other] { other.activateWindow(); });
    }

private slots:
    void initTestCase()
    {
        if (!test::WifiSim::onPrivateBus())
            QSKIP("needs a private bus (private-bus.sh)");
        m_daemon = std::make_unique<DbusMock>(QStringLiteral("notification_daemon"), DesktopNotifier::kService);
        QVERIFY(m_daemon->ready());
    }
    void cleanupTestCase() { m_daemon.reset(); }
    void init()
    {
        m_daemon->call(DesktopNotifier::kPath, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("ClearCalls"));
    }

    // The whole road with the units back on their new build: in the background a
    // notification when the finished box waits for OK and one at the end, each with a
    // line per unit; in front none. The dock's progress rises from 0 through the
    // images, burns and the units' check, and is hidden at the end.
    void upgradeToTheEnd_data()
    {
        QTest::addColumn<bool>("background");
        QTest::newRow("window in the background") << true;
        QTest::newRow("window in front") << false;
    }
    void upgradeToTheEnd()
    {
        QFETCH(bool, background);
        KitWindow w({"--units", "2", "--reboot-ms", "2000", "--burn-ms", "3000"});
        QVERIFY(w.dlg);
        QTRY_VERIFY_WITH_TIMEOUT(w.unitsConnected(), 8000);
        QWidget other;
        other.setWindowTitle(QStringLiteral("another program"));
        UpgradeFlow *flow = w.dlg->upgradeFlow();
        if (background) {
            putInBackground(other, flow);
            QTRY_VERIFY(other.isActiveWindow());
            // The finished box took the front while it was open; the user is elsewhere again.
            connect(flow, &UpgradeFlow::upgradeCompleted, &other, [&other] { other.activateWindow(); });
        } else {
            w.dlg->activateWindow();
            QTRY_VERIFY(w.dlg->isActiveWindow());
        }
        DockListener dock;
        QSignalSpy verified(flow, &UpgradeFlow::verificationEnded);
        BoxAnswers answers(w.dlg.get());
        QTest::mouseClick(w.dlg->devicePage()->updateButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(verified.size(), 1, 60000);
        QVERIFY(verified.at(0).at(0).toBool());
        QCOMPARE(answers.texts, (QStringList{UpgradeBoxes::kConfirmText, UpgradeBoxes::kFinishedText}));
        // While the finished box waits, the foot line no longer says the upgrade runs.
        QVERIFY2(!answers.footLines.value(1).startsWith(CQuorvaneDlg::kUpgradingText), qPrintable(answers.footLines.value(1)));

        QTRY_VERIFY(dock.lastHidden());
        const QList<double> progress = dock.progress();
        QVERIFY2(progress.size() >= 4, qPrintable(QString::number(progress.size())));
        QCOMPARE(progress.first(), 0.0);
        for (int i = 1; i < progress.size(); ++i)
            QVERIFY2(progress[i] > progress[i - 1], qPrintable(QStringLiteral("step %1 goes back").arg(i)));
        QCOMPARE(progress.last(), 1.0);
        // Some step between the start and the finished box: the images and burns show.
        QVERIFY(std::any_of(progress.cbegin(), progress.cend(),
                            [](double p) { return p > 0.0 && p < UpgradeDesktop::kRunShare; }));
        QVERIFY(!dock.everUrgent());
        for (const QString &uri : dock.uris)
            QCOMPARE(uri, QStringLiteral("application://org.quorvane.quorvane.desktop"));

        if (!background) {
            QTest::qWait(300);
            QCOMPARE(notifications(*m_daemon).size(), 0);
            return;
        }
        QTRY_COMPARE(notifications(*m_daemon).size(), 2);
        const QList<Notification> sent = notifications(*m_daemon);
        QCOMPARE(sent[0].summary, UpgradeDesktop::kWaitingSummary);
        QCOMPARE(sent[1].summary, UpgradeDesktop::kVerifiedSummary);
        for (const Notification &n : sent) {
            QCOMPARE(n.app, QStringLiteral("Quorvane"));
            QCOMPARE(n.icon, QStringLiteral("org.quorvane.quorvane"));
            QCOMPARE(n.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.quorvane.quorvane"));
            QCOMPARE(n.hints.value(QStringLiteral("urgency")).toInt(), 1);
            QVERIFY(n.actions.contains(QStringLiteral("default")));
        }
        // The second replaces the first.
        QCOMPARE(sent[0].replaces, 0u);
        QCOMPARE(sent[1].replaces, w.dlg->upgradeDesktop()->notifier().lastId());
        const QStringList waiting = sent[0].body.split(QLatin1Char('\n'));
        QCOMPARE(waiting.size(), 3);
        QVERIFY(waiting.contains(QStringLiteral("Receiver KZT407-RX: new firmware burnt")));
        QVERIFY(waiting.contains(QStringLiteral("Transmitter KZT407-TX: new firmware burnt")));
        const QStringList done = sent[1].body.split(QLatin1Char('\n'));
        QCOMPARE(done.size(), 2);
        for (const QString &line : done)
            QVERIFY2(line.contains(QStringLiteral(": back on ")), qPrintable(line));

        // A click on it brings the window to the front.
        QVERIFY(!w.dlg->isActiveWindow());
        const QDBusMessage click = m_daemon->call(
            DesktopNotifier::kPath, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"),
            {DesktopNotifier::kService, QStringLiteral("ActionInvoked"), QStringLiteral("us"),
             QVariantList{QVariant::fromValue(w.dlg->upgradeDesktop()->notifier().lastId()), QStringLiteral("default")}});
        QCOMPARE(click.type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY(w.dlg->isActiveWindow());
    }

    // A unit that stops in its burn ends the upgrade: in the background the
    // notification is critical and names the unit, the dock asks for attention and
    // hides the progress, and the foot line no longer says the upgrade runs.
    void failureInTheBackground()
    {
        KitWindow w({"--units", "2", "--reboot-ms", "2000", "--burn-ms", "30000"});
        QVERIFY(w.dlg);
        QTRY_VERIFY_WITH_TIMEOUT(w.unitsConnected(), 8000);
        UpgradeFlow *flow = w.dlg->upgradeFlow();
        flow->setStageDeadlineMs(1000);
        QWidget other;
        putInBackground(other, flow);
        QTRY_VERIFY(other.isActiveWindow());
        DockListener dock;
        QSignalSpy failed(flow, &UpgradeFlow::upgradeFailed);
        bool footLineAtBox = true;
        BoxAnswers answers(w.dlg.get());
        // While the failure box is open, the foot line says nothing of a running upgrade.
        QTimer look;
        connect(&look, &QTimer::timeout, &look, [&] {
            if (SharedMessageBox.window() && SharedMessageBox.item.text.contains(QStringLiteral("stopped while")))
                footLineAtBox = footLineAtBox && !(w.dlg->noteLine()->isVisible()
                                                  && w.dlg->noteLine()->text().startsWith(CQuorvaneDlg::kUpgradingText));
        });
        look.start(10);
        QTest::mouseClick(w.dlg->devicePage()->updateButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 30000);
        QVERIFY(footLineAtBox);
        QVERIFY(!w.dlg->noteLine()->isVisible());

        QTRY_COMPARE(notifications(*m_daemon).size(), 1);
        const Notification n = notifications(*m_daemon).constFirst();
        QCOMPARE(n.summary, UpgradeDesktop::kFailedSummary);
        QCOMPARE(n.hints.value(QStringLiteral("urgency")).toInt(), 2);
        QVERIFY2(n.body.contains(QStringLiteral("stopped while")) && !n.body.contains(QLatin1Char('\n')), qPrintable(n.body));
        QTRY_VERIFY(dock.lastHidden());
        QVERIFY(dock.everUrgent());
        // Back at the window, the dock stops asking.
        w.dlg->activateWindow();
        QTRY_VERIFY(!dock.updates.isEmpty() && dock.updates.last().value(QStringLiteral("urgent"), true).toBool() == false);
    }
};

QTEST_MAIN(TstWindowDesktop)
#include "tst_window_desktop.moc"
